#pragma once
// Linux stand-in for a process-wide named mutex: a lock file in the user's
// runtime folder, locked with flock() and held until the process ends.
#include <string>

namespace brevanta::platform {

struct NamedMutex {
    int fd = -1;           // open lock file, -1 when it could not be opened
    bool acquired = false; // true when this process holds the lock
    bool existed = false;  // true when another process already held it
};

// Folder of the lock files: $XDG_RUNTIME_DIR, or /tmp when it is unset.
std::string lockFolder();

// Full path of the lock file of the given name.
std::string lockFilePath(const std::string& name);

// Creates or opens the lock of the given name and tries to take it without
// waiting. The descriptor stays open (close-on-exec) for the rest of the
// process, so the lock lasts until the process ends. Never fails loudly.
NamedMutex createNamedMutex(const std::string& name);

} // namespace brevanta::platform
