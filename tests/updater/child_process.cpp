/*
 * Starts real programs for the updater's tests, follows them to their end, and reads the files
 * they leave. The constructor spawns the child and stores its pid; alive, stopped and signal act
 * on that pid until wait or the destructor collects the child. Until then the kernel keeps the pid
 * reserved, even for an ended child; afterwards it may belong to a stranger, which is why reaped_
 * blocks those calls. Programs that are not children cannot be waited for by pid, so they are
 * looked up through /proc, which ties this code to Linux.
 */
#include "tests/updater/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace edo::testing {

// argv must hold at least the program: args[0] is used as a path, without a PATH search. After a
// failed spawn pid_ is -1, and the other methods treat that as no child.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::string& outputPath, bool ownSession) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // Splits at the first sign only: "A=b=c" gives the name "A" and the value "b=c".
        const size_t eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // A change without a value removes the variable, which differs from setting it to an empty
    // string.
    for (const auto& [k, v] : env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars)
        envStrings.push_back(k + "=" + v);
    std::vector<std::string> args = argv;
    // These pointers lead into args and envStrings, so both must stay alive and unchanged until
    // the spawn returns.
    std::vector<char*> argvPtr, envPtr;
    for (std::string& a : args)
        argvPtr.push_back(a.data());
    argvPtr.push_back(nullptr);
    for (std::string& e : envStrings)
        envPtr.push_back(e.data());
    envPtr.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = outputPath.empty() ? std::string("/dev/null") : outputPath;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicating descriptor 1, instead of opening the file twice, gives both streams one file
    // offset, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownSession)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (::posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argvPtr.data(), envPtr.data()) != 0)
        pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    // SIGKILL also ends a stopped child, so the blocking wait that follows does not hang on one.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

int ChildProcess::wait(int timeoutSeconds) {
    if (pid_ <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid_, &status, WNOHANG);
        if (w == pid_)
            break;
        // The child is polled before the clock is read, so one that has already ended yields its
        // code even with a timeout of 0.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reaped_ = true;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137.
    return 128 + WTERMSIG(status);
}

bool ChildProcess::alive() const {
    if (pid_ <= 0 || reaped_)
        return false;
    // With WNOHANG a running child leaves si_pid at 0, while WNOWAIT leaves an ended one for wait
    // to collect.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

bool ChildProcess::stopped() const {
    if (pid_ <= 0 || reaped_)
        return false;
    // The state is the first field after the name in parentheses.
    const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
    // The name may itself contain parentheses, hence the last one. In "42 (sh) T 1" it is at index
    // 6 and the state at 8.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

void ChildProcess::signal(int number) const {
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, number);
}

// A file that cannot be opened gives an empty string, just like an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data, unsigned mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // The inner scope closes the stream before the chmod, so a script is no longer open for
        // writing when it is run. The chmod gives the exact mode whatever the umask.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
    }
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
    // lstat looks at the link itself, so a dangling link exists too.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string makeTempFolder(const std::string& prefix, const std::string& base) {
    const std::filesystem::path folder =
        base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
    std::string pattern = (folder / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X in place; an empty result means failure.
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

bool waitUntil(const std::function<bool()>& done, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The condition is tested before the clock, so it runs at least once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool waitForProgramsIn(const std::string& folder, int timeoutSeconds) {
    // The links in /proc hold resolved paths, so the folder is resolved too. The final slash keeps
    // "/tmp/ab" from matching "/tmp/a".
    const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/";
    const auto anyRunning = [&prefix] {
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return false;
        bool found = false;
        while (dirent* e = ::readdir(proc)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            char target[4096];
            const std::string link = std::string("/proc/") + e->d_name + "/exe";
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            // Kernel threads, processes that have just ended and those of other users may give no
            // path.
            if (n <= 0)
                continue;
            target[n] = '\0';
            std::string exe = target;
            // A shell script runs as its interpreter: look at its command line.
            if (exe.rfind(prefix, 0) != 0) {
                // The arguments are separated by zero bytes, which the string keeps, so the search
                // covers them all.
                const std::string cmd = readFile(std::string("/proc/") + e->d_name + "/cmdline");
                if (cmd.find(prefix) == std::string::npos)
                    continue;
            }
            std::string stat = readFile(std::string("/proc/") + e->d_name + "/stat");
            const size_t paren = stat.rfind(')');
            if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
                continue; // ended, waiting for its parent
            found = true;
            break;
        }
        ::closedir(proc);
        return found;
    };
    return waitUntil([&] { return !anyRunning(); }, timeoutSeconds);
}

std::vector<std::string> logTexts(const std::string& path) {
    static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d  ");
    std::vector<std::string> texts;
    const std::string all = readFile(path);
    size_t start = 0;
    while (start < all.size()) {
        // Only "\r\n" ends an entry; a lone "\n" stays inside its text, so a program's output of
        // several lines can remain one entry. For "old line\r\n" end is 8 and next is 10, the
        // size, so no empty entry follows.
        size_t end = all.find("\r\n", start);
        size_t next = end == std::string::npos ? all.size() : end + 2;
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        std::smatch m;
        if (std::regex_search(line, m, stamp))
            line = line.substr(static_cast<size_t>(m.length(0)));
        texts.push_back(line);
        start = next;
    }
    return texts;
}

} // namespace edo::testing
