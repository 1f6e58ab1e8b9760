#include "platform/mutex/named_mutex.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brevanta::platform {

std::string lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] != '\0')
        return runtime;
    return "/tmp";
}

std::string lockFilePath(const std::string& name) {
    std::string path = lockFolder() + "/" + name;
    // /tmp is shared by every user: keep one lock per user there.
    if (!std::getenv("XDG_RUNTIME_DIR") || std::getenv("XDG_RUNTIME_DIR")[0] == '\0')
        path += "-" + std::to_string(static_cast<unsigned long>(getuid()));
    return path + ".lock";
}

NamedMutex createNamedMutex(const std::string& name) {
    NamedMutex m;
    const std::string path = lockFilePath(name);
    // O_NOFOLLOW: a symbolic link planted under the lock's name is not followed.
    m.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m.fd < 0)
        return m;
    if (::flock(m.fd, LOCK_EX | LOCK_NB) == 0) {
        m.acquired = true;
    } else if (errno == EWOULDBLOCK) {
        m.existed = true;
    }
    return m;
}

} // namespace brevanta::platform
