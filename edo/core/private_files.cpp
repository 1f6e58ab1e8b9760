#include "edo/core/private_files.h"

#include "edo/core/files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace edo {

namespace {

namespace fs = std::filesystem;

std::mutex& folderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& folderSlot() {
    static std::string folder;
    return folder;
}

// The path with its existing part resolved, for comparing folders.
std::string resolved(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    if (error)
        return fs::path(path).lexically_normal().string();
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : canonical).string();
}

bool narrow(int fd, mode_t wanted) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    if ((info.st_mode & 07777) == wanted)
        return true;
    return ::fchmod(fd, wanted) == 0;
}

} // namespace

bool makePrivateFolder(const std::string& path, std::string* error) {
    std::error_code ignored;
    const fs::path folder = fs::absolute(fs::path(path), ignored);
    // Every missing parent, from the top down, is made 0700 as well.
    fs::path built;
    for (const fs::path& piece : folder) {
        built /= piece;
        if (::mkdir(built.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
            if (error)
                *error = "не создать папку " + built.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    // The folder itself may be a link the user made; its target is narrowed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = "не открыть папку " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = narrow(fd, kPrivateFolderMode);
    if (!ok && error)
        *error = "не закрыть доступ к папке " + folder.string() + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

bool makeFilePrivate(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A file its owner may not read is narrowed by name: it was a
        // regular file a moment ago, in a folder nobody else may change.
        return errno == EACCES && ::chmod(path.c_str(), kPrivateFileMode) == 0;
    }
    const bool ok = narrow(fd, kPrivateFileMode);
    ::close(fd);
    return ok;
}

void makeOwnFilesPrivate(const std::string& folder, const std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        bool exact = false;
        bool continued = false;
        for (const std::string& own : names) {
            exact = exact || name == own;
            continued = continued || (name.size() > own.size() && name.compare(0, own.size(), own) == 0 &&
                                      (name[own.size()] == '-' || name[own.size()] == '.'));
        }
        if (!exact && !continued)
            continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            makeFilePrivate(path);
        } else if (S_ISDIR(info.st_mode) && exact) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                narrow(fd, kPrivateFolderMode);
                ::close(fd);
            }
        }
    }
    ::closedir(dir);
}

void setPrivateFolder(const std::string& folder) {
    const std::string value = folder.empty() ? std::string() : resolved(folder);
    std::lock_guard<std::mutex> lock(folderMutex());
    folderSlot() = value;
}

bool isInPrivateFolder(const std::string& path) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(folderMutex());
        folder = folderSlot();
    }
    if (folder.empty())
        return false;
    const std::string parent = resolved(fs::path(path).parent_path().string());
    if (parent == folder)
        return true;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return parent.compare(0, prefix.size(), prefix) == 0;
}

bool appendToPrivateFile(const std::string& path, std::string_view bytes) {
    // A link planted at a log's name (beside the program, where others may
    // have put it) is never written through, and nothing but a regular file
    // is written: a pipe planted there never holds the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          kPrivateFileMode);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    const bool ok = writeAll(fd, bytes);
    return ::close(fd) == 0 && ok;
}

} // namespace edo
