#pragma once
// Linux stand-in for an unhandled-exception filter: a signal handler for
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT running on an alternate stack.
// It appends two "[CRASH] " lines to the start-up log files with
// async-signal-safe calls only, then lets the signal's default action end
// the process (so the exit status still shows the signal).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brevanta::platform {

// Installs the handler for the five signals. The log file paths are taken
// now, already encoded for the file system; the handler only reads them.
// The executable's load address and the local time offset are taken now too.
void installCrashHandler(const std::vector<std::string>& logFiles);

// Load address of the running executable (its first program header entry).
std::uint64_t executableBase();

// "yyyy-MM-ddTHH:mm:ss" of a Unix time shifted by a fixed offset from UTC;
// out receives 19 characters and a terminating zero. Async-signal-safe.
void formatTimestamp(char* out, std::int64_t unixSeconds, long utcOffsetSeconds);

// Writes the two report lines, each "<stamp>  [CRASH] ...\n", into buf and
// returns their length (0 when buf is too small). The offset is address
// minus base as an unsigned 64-bit number. Async-signal-safe.
std::size_t formatCrashReport(char* buf, std::size_t size, const char* stamp, std::uint64_t base,
                              std::uint64_t address, unsigned code);

} // namespace brevanta::platform
