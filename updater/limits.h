#pragma once
// The three limits of one update run, kept in one unit: how long the client
// may take to close, how long the new version's self-check may run, and how
// often a busy file is tried before a move gives up. The program's build
// uses the real values; the test build of the updater sets them small.
namespace brevanta::updater {

extern const int kClientWaitMs;
extern const int kSelfCheckMs;
extern const int kMoveAttempts;
extern const int kMovePauseMs;

} // namespace brevanta::updater
