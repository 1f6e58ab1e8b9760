#pragma once
// The processes of an update run: waiting for the client to end, the new
// version's self-check with its output captured, and the restart. Programs
// are started directly (posix_spawn), never through a shell.
#include <string>
#include <vector>

#include <sys/types.h>

namespace brevanta::updater {

// True when the process is gone within the limit, or was never there (an
// ended process that its parent has not reaped yet counts as gone).
bool waitForExit(pid_t pid, int limitMs);

// Runs program with the arguments in workDir, its standard output and error
// captured together through one pipe (drained between 200 ms waits). True
// with the exit code when it ends within the limit; otherwise it is killed,
// false, and exitCode keeps what the caller put there. A child ended by a
// signal reports 128 + the signal number.
bool runSelfCheck(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workDir, int limitMs, int& exitCode, std::string& output);

// Starts program without arguments in workDir, in a session of its own, and
// does not wait for it. A failure is logged ("касса не запустилась: …").
bool restartProgram(const std::string& program, const std::string& workDir);

} // namespace brevanta::updater
