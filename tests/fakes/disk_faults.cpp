#include "tests/fakes/disk_faults.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace edo::testing {

namespace {

bool runInChild(const std::function<void()>& prepare, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        prepare();
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool runWithFileSizeLimit(size_t bytes, const std::function<bool()>& body) {
    return runInChild(
        [bytes] {
            // A write past the limit then fails with EFBIG instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        body);
}

namespace {

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

} // namespace

int runOnSmallDisk(const std::string& folder, size_t bytes, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        // Exit code 3: no small disk here.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(3);
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
            ::_exit(3);
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 0;
    if (WEXITSTATUS(status) == 3)
        return -1;
    return WEXITSTATUS(status) == 0 ? 1 : 0;
}

bool fillDisk(const std::string& folder) {
    const std::string path = folder + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    for (size_t size = sizeof block; size > 0; size /= 2) {
        while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
        }
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool runWithoutWriteAccess(const std::string& folder, const std::function<bool()>& body) {
    struct stat before {};
    if (::stat(folder.c_str(), &before) != 0)
        return false;
    ::chmod(folder.c_str(), 0555);
    const bool result = runInChild(
        [] {
            // Root writes into any folder: the child gives up root first.
            if (::geteuid() == 0) {
                ::setgroups(0, nullptr);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(2);
            }
        },
        body);
    ::chmod(folder.c_str(), before.st_mode & 07777);
    return result;
}

} // namespace edo::testing
