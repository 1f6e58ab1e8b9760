#include "tests/fakes/disk_faults.h"

#include <csignal>
#include <grp.h>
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
