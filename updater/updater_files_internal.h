#pragma once
// The one rename attempt of moveWithRetry, replaceable by tests: a busy file
// (EBUSY) cannot be made on demand on this system.
namespace brevanta::updater::internal {

using RenameCall = int (*)(const char* from, const char* to);
extern RenameCall renameCall;

} // namespace brevanta::updater::internal
