#pragma once
// Test support for runs of real programs: starting a child with a changed
// environment and its output in a file, waiting for it with a deadline,
// small file helpers, and waiting until no process runs from a folder (the
// programs an updater restarts are not the test's children).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace edo::testing {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
public:
    // argv[0] is the program path. Standard output and error go to
    // outputPath (or /dev/null); standard input is /dev/null. With
    // ownSession the child starts a session (and process group) of its own,
    // as the program starts the updater: a signal meant for the test
    // runner's process group does not reach it.
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                 const std::string& outputPath = {}, bool ownSession = false);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess(); // kills and reaps a child still running

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // The exit code, 128 + the signal of a child ended by one, or -1 when it
    // did not end in time (it is then killed).
    int wait(int timeoutSeconds = 60);
    // True while the child has not ended (it is not reaped here).
    bool alive() const;
    // True while the child is stopped (by SIGSTOP, also one it sent itself).
    bool stopped() const;
    void signal(int number) const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data, unsigned mode = 0644);
bool exists(const std::string& path);

// A fresh folder under base (the system's temporary folder when empty),
// removed by the caller.
std::string makeTempFolder(const std::string& prefix, const std::string& base = {});

// Polls every 50 ms; false when the deadline passed first.
bool waitUntil(const std::function<bool()>& done, int timeoutSeconds);

// Waits until no process runs an executable that lies below the folder.
bool waitForProgramsIn(const std::string& folder, int timeoutSeconds);

// The texts of the log lines (prefix "yyyy-mm-ddThh:mm:ss  " and the line
// end "\r\n" or "\n" removed); a line without the prefix is kept whole and
// marks a format fault.
std::vector<std::string> logTexts(const std::string& path);

} // namespace edo::testing
