#pragma once
// The one rename attempt of every move (renameat), replaceable by tests: a busy file
// (EBUSY) cannot be made on demand on this system.
namespace brevanta::updater::internal {

using RenameCall = int (*)(int fromDir, const char* from, int toDir, const char* to);
extern RenameCall renameCall;

} // namespace brevanta::updater::internal
