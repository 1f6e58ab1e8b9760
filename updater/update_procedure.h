#pragma once
// One run of the updater: wait for the client to end, move the old files
// into a backup and the staged ones into place, run the new version's
// self-check, roll back on any failure, write the result and the log, and
// restart the client.
#include <string>
#include <vector>

namespace brevanta::updater {

struct Options {
    std::string stage;
    std::string dir;
    long long waitPid = 0; // 0: no wait
    std::string expect;
    std::string from;
    std::string result;
    bool restart = false;
    bool version = false; // "--version": end at once
};

// The arguments after the program path, taken in order; an option's value is
// the next argument (empty at the end); "--version" stops the reading.
Options parseCommandLine(const std::vector<std::string>& arguments);

// The whole run; the exit code: 0 success (and "--version"), 1 the wait
// failed or the update was rolled back, 2 the arguments cannot be used.
int runUpdate(const std::vector<std::string>& arguments);

} // namespace brevanta::updater
