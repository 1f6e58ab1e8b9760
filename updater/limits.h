#pragma once
// The limits of one update run, kept in one unit: how long the client may
// take to close, how long the new version's self-check may run, and how
// often a busy file is tried before a move gives up; and the point before
// each move of files. The program's build uses the real values and does
// nothing before a move; the test build of the updater sets the limits
// small and can stop itself before a chosen move.
namespace brevanta::updater {

extern const int kClientWaitMs;
extern const int kSelfCheckMs;
extern const int kMoveAttempts;
extern const int kMovePauseMs;

// Called before move number `move` (counted from 1) of a run, every backup
// and every placing of a file alike. The test build stops the process there
// (SIGSTOP) when EDO_UPDATER_STOP_AT_MOVE names that number, so that a test
// can kill it at exactly that point or change its disk.
void beforeMove(int move);

} // namespace brevanta::updater
