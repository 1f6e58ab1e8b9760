#pragma once
// Linux crash report: a signal handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and
// SIGABRT running on an alternate stack. It appends two "[CRASH] " lines to
// the log files the program names, with async-signal-safe writes: the
// signal by its name, and the module that holds the faulting address with
// the address's offset in it. Then the signal's default action ends the
// process, so the exit status still shows the signal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brevanta::platform {

// Installs the handler for the five signals. The log file paths are taken
// now, already encoded for the file system; a missing file is created with
// fileMode. A link or a pipe planted at a log's name gets nothing. The local
// time offset is taken now too.
void installCrashHandler(const std::vector<std::string>& logFiles, mode_t fileMode);

// "yyyy-MM-ddTHH:mm:ss" of a Unix time shifted by a fixed offset from UTC;
// out receives 19 characters and a terminating zero. Async-signal-safe.
void formatTimestamp(char* out, std::int64_t unixSeconds, long utcOffsetSeconds);

// The signal's name ("SIGSEGV"), null for a signal that is not reported.
const char* crashSignalName(int sig);

// Where a faulting address lies: the module holding it (null when none
// does), the module's load address and the nearest symbol (null when
// unknown).
struct CrashPlace {
    const char* module = nullptr;
    std::uint64_t base = 0;
    const char* symbol = nullptr;
};

// The place of an address in the loaded modules (dladdr).
CrashPlace crashPlaceOf(std::uint64_t address);

// Writes the two report lines, each "<stamp>  [CRASH] ...\n", into buf and
// returns their length (0 when buf is too small). Async-signal-safe.
std::size_t formatCrashReport(char* buf, std::size_t size, const char* stamp, int sig, std::uint64_t address,
                              const CrashPlace& place);

} // namespace brevanta::platform
