/*
 * Moves whole files between disk and memory; a read follows symbolic links, while a write fails
 * when the final name is one.
 */
#include "services/update/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "edo/core/files.h"

namespace brevanta::services::update {

bool readWholeFile(const std::string& path, std::string& bytes) {
    return edo::readRegularFile(path, bytes, std::string().max_size(), edo::Links::Follow);
}

bool writeWholeFile(const std::string& path, const std::string& bytes, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    if (!edo::writeAll(fd, bytes)) {
        // close may overwrite errno, so the write's own code is put back before returning.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    // The mode exactly, whatever the process's umask.
    const bool moded = ::fchmod(fd, mode) == 0;
    // The code of a failed fchmod is kept across close; when close itself fails, its own errno
    // stands.
    const int error = errno;
    if (::close(fd) != 0)
        return false;
    errno = error;
    return moded;
}

std::string systemText(int code) {
    return std::strerror(code);
}

} // namespace brevanta::services::update
