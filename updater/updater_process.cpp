/*
 * Runs the process steps of an update on Linux primitives: process descriptors with poll, pipes
 * and posix_spawn. Waiting on a foreign pid and running the captured check both open a process
 * descriptor to wake at once on exit, and fall back to short sleeps when none is available. Time
 * limits are measured on one monotonic millisecond clock, and both launches share the same argv
 * building and environment.
 */
#include "updater/updater_process.h"

#include "updater/updater_files.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brevanta::updater {

namespace {

// Monotonic, so a change of the wall clock during an update neither shortens nor extends a limit.
long long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into t, so a signal resumes the wait instead of
    // restarting it; 200 ms starts as 0 s and 200000000 ns.
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The result points into the strings of words, which must therefore outlive the spawn call and
// stay unmodified until then.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// Reads what the pipe holds now (non-blocking); false once it reports its end.
bool drain(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end; EAGAIN means nothing more for now.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// A descriptor that becomes readable when the process ends; -1 with errno
// (ESRCH: no such process, ENOSYS: a kernel without them).
int openProcess(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Exit code 3 gives 3, death by SIGKILL (9) gives 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

bool waitForExit(pid_t pid, int limitMs) {
    // kill gives 0 and negative pids a group meaning, so they must not reach the fallback below.
    if (pid <= 0)
        return true;
    const int fd = openProcess(pid);
    if (fd >= 0) {
        const long long deadline = nowMs() + limitMs;
        bool gone = false;
        for (;;) {
            const long long left = deadline - nowMs();
            pollfd p{fd, POLLIN, 0};
            // Clamped to 0 because a negative timeout would make poll wait without end; with a
            // limit of 0 the state is still checked once.
            const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (r > 0) {
                gone = true;
                break;
            }
            // An interrupted poll goes round again with the time recomputed from the deadline.
            if ((r < 0 && errno != EINTR) || left <= 0)
                break;
        }
        ::close(fd);
        return gone;
    }
    if (errno == ESRCH)
        return true;
    // No process descriptors on this kernel: look for the process every 100 ms.
    const long long deadline = nowMs() + limitMs;
    for (;;) {
        // Signal 0 delivers nothing and only tests existence; a failure such as EPERM still means
        // the process is there.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        if (nowMs() >= deadline)
            return false;
        pause(100);
    }
}

bool runSelfCheck(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workDir, int limitMs, int& exitCode, std::string& output) {
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on stdout and
    // stderr do not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argvOf(words);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        // posix_spawn returns its error instead of setting errno; it is stored after close, which
        // could overwrite it.
        errno = spawned;
        return false;
    }
    const int readEnd = fds[0];
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    const int childFd = openProcess(pid);

    const long long start = nowMs();
    bool pipeOpen = true;
    int status = 0;
    bool ended = false;
    for (;;) {
        // Emptying the pipe each round keeps a talkative child from blocking on a full pipe. Once
        // the end is seen, the pipe leaves the poll set, where its hang-up would wake every round
        // immediately.
        if (pipeOpen)
            pipeOpen = drain(readEnd, output);
        // Tested before the limit, so a child that has already ended counts as ended even when
        // time is up.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (nowMs() - start > limitMs)
            break;
        // Wake at new output or at the child's end, at the latest after 200 ms.
        pollfd p[2];
        nfds_t count = 0;
        if (pipeOpen)
            p[count++] = pollfd{readEnd, POLLIN, 0};
        if (childFd >= 0)
            p[count++] = pollfd{childFd, POLLIN, 0};
        if (count > 0)
            ::poll(p, count, 200);
        else
            pause(200);
    }
    if (ended) {
        // What the child left in the pipe; a grandchild holding it open does
        // not keep the updater waiting.
        if (pipeOpen)
            drain(readEnd, output);
        exitCode = exitCodeOf(status);
    } else {
        ::kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, so no zombie remains.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (childFd >= 0)
        ::close(childFd);
    ::close(readEnd);
    return ended;
}

bool restartProgram(const std::string& program, const std::string& workDir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session detaches the program from the updater's session and controlling terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> words{program};
    std::vector<char*> argv = argvOf(words);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        logLine("касса не запустилась: " + errorText(spawned));
        return false;
    }
    // Means only that the program was started; how it fares afterwards is not observed.
    return true;
}

} // namespace brevanta::updater
