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
    bool version = false;    // "--version": end at once
    std::string files;       // "--files": the client's list of the staged files
    std::string filesSha256; // "--files-sha256": the SHA-256 of that list
    std::string token;       // "--token": written into the result
    bool recover = false;    // "--recover": only finish an interrupted run
};

// Exit codes of "--recover": nothing was interrupted; an interrupted run was
// rolled back (the files are the old version's again); it was completed (the
// new version's files stay); another run of the updater holds the folder; the
// journal named a file outside the program folder and was refused (nothing
// touched, said in the log and the result).
inline constexpr int kRecoverNothing = 0;
inline constexpr int kRecoverRolledBack = 1;
inline constexpr int kRecoverBusy = 3;
inline constexpr int kRecoverCompleted = 4;
inline constexpr int kRecoverRefused = 5;

// The arguments after the program path, taken in order; an option's value is
// the next argument (empty at the end); "--version" stops the reading.
Options parseCommandLine(const std::vector<std::string>& arguments);

// The whole run; the exit code: 0 success (and "--version"), 1 the wait
// failed, the stage was refused or the update was rolled back, 2 the
// arguments cannot be used. With "--recover" one of the codes above.
int runUpdate(const std::vector<std::string>& arguments);

} // namespace brevanta::updater
