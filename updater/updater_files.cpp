/*
 * Moves, copies, deletes and lists files for the updater, and writes its result and log. A move
 * takes whole paths (moveWithRetry) or descriptors that FolderAt reaches folder by folder; both
 * routes meet in moveRetrying, which repeats moveOnce, which falls back to copySynced when a
 * rename cannot cross file systems. Errors travel in errno, so cleanup on these paths saves it
 * before closing descriptors and puts it back. The log path is the one piece of shared changing
 * data besides the rename pointer, and setLogPath has to run before logLine has any effect.
 */
#include "updater/updater_files.h"

#include "updater/limits.h"
#include "updater/updater_files_internal.h"

#include "edo/core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::updater {

namespace internal {
// Only moveOnce goes through this pointer, so a replacement can make a move fail with a chosen
// errno; the final rename in copySynced calls the system directly.
RenameCall renameCall = &::renameat;
} // namespace internal

namespace {

// Built on first use, so it is ready even for a call made while other static objects are being set
// up. There is no lock around it.
std::string& logPath() {
    static std::string path;
    return path;
}

// The folder part of a path: up to its last '/', or empty.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. On false, part
// of the data may already be in the file.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void pause(int ms) {
    // The nanosecond field must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in t, so the next call sleeps only the rest.
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Copies a regular file over the destination through a temporary file beside
// it (synced, then renamed), keeping the mode bits: the destination is
// whole or as it was. Each name is taken in its folder's descriptor
// (AT_FDCWD: as a path); no link is followed at either name.
bool copySynced(int fromDir, const std::string& source, int toDir, const std::string& destination) {
    const int in = ::openat(fromDir, source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A source that is no regular file ends with EXDEV, which moveRetrying does not try again.
        const int error = S_ISREG(st.st_mode) ? errno : EXDEV;
        ::close(in);
        errno = error;
        return false;
    }
    // The temporary name lies in the destination's folder, so the last rename stays within one
    // file system. A leftover from an interrupted copy is deleted first, because O_EXCL would fail
    // on it.
    const std::string temp = destination + ".update-copy";
    ::unlinkat(toDir, temp.c_str(), 0);
    // Readable by this user only while it is being filled; the source's mode bits come at the end.
    const int out = ::openat(toDir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the file, a negative count a read error.
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // The mode is set before the sync so that both reach the disk before the rename shows the file
    // under its real name. After an earlier failure neither call runs, which leaves errno as the
    // failed read or write set it.
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
    int error = errno;
    // A late write error can show up only at close; it counts only if nothing failed before, so
    // the first error is the one reported.
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    ::close(in);
    if (ok) {
        if (::renameat(toDir, temp.c_str(), toDir, destination.c_str()) == 0)
            return true;
        error = errno;
    }
    ::unlinkat(toDir, temp.c_str(), 0);
    errno = error;
    return false;
}

// One attempt: a rename, or across file systems a synced copy and then the
// source deleted.
bool moveOnce(int fromDir, const std::string& source, int toDir, const std::string& destination) {
    // The rename replaces an existing destination in one step. Errors other than EXDEV go back to
    // the caller unchanged, and the source is deleted only after the copy stands whole at the
    // destination.
    if (internal::renameCall(fromDir, source.c_str(), toDir, destination.c_str()) == 0)
        return true;
    if (errno != EXDEV || !copySynced(fromDir, source, toDir, destination))
        return false;
    ::unlinkat(fromDir, source.c_str(), 0);
    return true;
}

// Only a busy file (EBUSY, ETXTBSY) is tried again, kMoveAttempts times.
bool moveRetrying(int fromDir, const std::string& source, int toDir, const std::string& destination) {
    for (int attempt = 1;; ++attempt) {
        if (moveOnce(fromDir, source, toDir, destination))
            return true;
        const int error = errno;
        if (error != EBUSY && error != ETXTBSY)
            return false;
        pause(kMovePauseMs);
        // The sleep may have changed errno, and callers read the last attempt's error from it.
        errno = error;
        if (attempt >= kMoveAttempts)
            return false;
    }
}

// Removes the entries of an open folder, then the folder's descriptor is closed
// by the caller. Never follows a link: entries are examined without following.
void removeEntries(int dirFd) {
    // fdopendir takes over the descriptor and closedir at the end closes it; if it fails, the
    // descriptor is closed here. Either way it is gone on return, so callers must not close it
    // again.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    // The names are collected before anything is deleted, so the folder does not change while it
    // is being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    const int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // A read-only folder must become writable before its entries go.
            ::fchmodat(fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
            // If a link has taken the folder's place since the check above, this open fails
            // instead of leading elsewhere. Whatever could not be deleted inside also makes the
            // removal of the folder itself fail, and it stays.
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                removeEntries(sub);
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

} // namespace

std::string escapeJson(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // char may be signed: without the cast, the bytes of UTF-8 letters (0x80 and up) could
            // be negative and be escaped as control bytes.
            if (static_cast<unsigned char>(c) < 0x20) {
                // A raw control byte would make the whole file unreadable JSON.
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string resultLine(bool ok, const std::string& version, const std::string& from, const std::string& error,
                       const std::string& token) {
    // For example {"ok":true,"version":"2.0","from":"1.9","error":""}; an empty error is still
    // written, while an empty token leaves its key out.
    std::string line = std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"version\":\"" +
                       escapeJson(version) + "\",\"from\":\"" + escapeJson(from) + "\",\"error\":\"" +
                       escapeJson(error) + "\"";
    if (!token.empty())
        line += ",\"token\":\"" + escapeJson(token) + "\"";
    return line + "}\n";
}

bool writeResult(const std::string& path, bool ok, const std::string& version, const std::string& from,
                 const std::string& error, const std::string& token, edo::AtomicFileWrite* room) {
    if (path.empty())
        return false;
    makeDirs(parentOf(path), 0700);
    edo::AtomicFileWrite own;
    // With a room given, its reserved space is used; otherwise a local writer serves this one
    // call. commit runs only if stage succeeded.
    edo::AtomicFileWrite& write = room ? *room : own;
    return write.stage(path, resultLine(ok, version, from, error, token), 0600) && write.commit();
}

void setLogPath(const std::string& path) {
    logPath() = path;
}

// The calls in here can change errno, so a caller that needs the error text must take
// lastErrorText() before logging.
void logLine(const std::string& text) {
    const std::string& path = logPath();
    if (path.empty())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "%04d-%02d-%02dT%02d:%02d:%02d  ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Built as one string so that the line normally goes out in a single appending write, not in
    // pieces.
    const std::string line = prefix + text + "\r\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    writeAll(fd, line.data(), line.size());
    ::close(fd);
}

std::string errorText(int code) {
    char buffer[256];
    // This strerror_r returns the text's address, which may be a fixed string and not buffer, so
    // the returned pointer is what counts. Code 2 gives, in the C locale, "No such file or
    // directory (код 2)".
    std::string text = ::strerror_r(code, buffer, sizeof buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text + " (код " + std::to_string(code) + ")";
}

std::string lastErrorText() {
    return errorText(errno);
}

void makeDirs(const std::string& path, unsigned mode) {
    // Ends the recursion: for "/a/b/c" with only "/a" there, the calls go up to "/a", find it,
    // then make "b" and "c" on the way back. For a name without a slash the parent is empty, which
    // stops it too.
    if (path.empty() || pathExists(path))
        return;
    makeDirs(parentOf(path), mode);
    ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}

bool makePrivateDir(const std::string& path) {
    makeDirs(path, 0700);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // makeDirs leaves an existing folder's mode alone, so owner and mode are checked here. Both
    // the check and the change go through the descriptor and therefore concern the same folder,
    // even if the path is swapped meanwhile.
    const bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                    ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    // lstat lets a link with a missing target count as present. Any failure, such as a folder
    // above that may not be searched, reads as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

// Unlike FolderAt::move, this resolves the folders in both paths the usual way, links included.
bool moveWithRetry(const std::string& source, const std::string& destination) {
    makeDirs(parentOf(destination));
    return moveRetrying(AT_FDCWD, source, AT_FDCWD, destination);
}

// O_NOFOLLOW covers only the last part of the path; links further up are followed. If the open
// fails, the object still exists, and its methods return false with EBADF.
FolderAt::FolderAt(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

FolderAt::~FolderAt() {
    if (fd_ >= 0)
        ::close(fd_);
}

// For "bin/lib/a.so" it opens "bin", then "lib" below it, returns that descriptor and sets name to
// "a.so". The path must have passed isInsidePath, since a ".." part is opened like any other. A
// leading or doubled slash gives an empty part, which fails with ENOENT.
int FolderAt::parentOf(const std::string& rel, std::string& name, bool make, unsigned mode) const {
    if (fd_ < 0 || rel.empty()) {
        errno = fd_ < 0 ? EBADF : ENOENT;
        return -1;
    }
    // A duplicate, so that the loop and the caller can close what they hold while fd_ stays open
    // for later calls.
    int at = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    size_t start = 0;
    for (size_t slash = rel.find('/'); at >= 0 && slash != std::string::npos; slash = rel.find('/', start)) {
        const std::string part = rel.substr(start, slash - start);
        start = slash + 1;
        int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make &&
            ::mkdirat(at, part.c_str(), static_cast<mode_t>(mode)) == 0)
            next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Closing the upper folder could overwrite the reason for a failed open. A failure makes
        // at -1, which ends the loop, and name then means nothing.
        const int error = errno;
        ::close(at);
        at = next;
        errno = error;
    }
    name = rel.substr(start);
    return at;
}

namespace {

// A descriptor closed when it goes, errno kept as it was.
struct OwnedFd {
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    ~OwnedFd() {
        if (fd >= 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    const int fd;
};

} // namespace

bool FolderAt::stat(const std::string& rel, struct ::stat& st) const {
    std::string name;
    const OwnedFd at(parentOf(rel, name, false));
    return at.fd >= 0 && ::fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderAt::remove(const std::string& rel) const {
    std::string name;
    const OwnedFd at(parentOf(rel, name, false));
    return at.fd >= 0 && ::unlinkat(at.fd, name.c_str(), 0) == 0;
}

bool FolderAt::move(const std::string& from, const FolderAt& to, const std::string& toRel,
                    unsigned folderMode) const {
    std::string fromName;
    std::string toName;
    const OwnedFd fromAt(parentOf(from, fromName, false));
    // Checked before the destination is touched, so a missing source folder does not leave new
    // empty folders there.
    if (fromAt.fd < 0)
        return false;
    const OwnedFd toAt(to.parentOf(toRel, toName, true, folderMode));
    // Both folders stay open through all attempts, so a retry works on the same two folders even
    // if one is renamed meanwhile.
    return toAt.fd >= 0 && moveRetrying(fromAt.fd, fromName, toAt.fd, toName);
}

bool FolderAt::keep(const std::string& from, const FolderAt& to, const std::string& toRel) const {
    std::string fromName;
    std::string toName;
    const OwnedFd fromAt(parentOf(from, fromName, false));
    if (fromAt.fd < 0)
        return false;
    const OwnedFd toAt(to.parentOf(toRel, toName, true, 0700));
    if (toAt.fd < 0)
        return false;
    ::unlinkat(toAt.fd, toName.c_str(), 0);
    // linkat does not replace an existing name, hence the removal just before. The link shares its
    // data with the original: replacing the original by a rename leaves the kept file intact, but
    // writing into it in place would change both.
    if (::linkat(fromAt.fd, fromName.c_str(), toAt.fd, toName.c_str(), 0) == 0)
        return true;
    // Where links cannot be made: a synced copy, whole or absent.
    return copySynced(fromAt.fd, fromName, toAt.fd, toName);
}

void removeTree(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return;
    // A link to a folder also lands here, so the link goes and its target stays.
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // removeEntries closes fd. No result is reported, so a caller who must know asks pathExists
    // afterwards.
    if (fd >= 0)
        removeEntries(fd);
    ::rmdir(path.c_str());
}

// Entries come in the order the system returns them, unsorted, and are added to what list already
// holds. With relative "bin", a file "a" is listed as "bin/a", still counted from root. Empty
// folders leave no trace, and one that cannot be opened is skipped silently.
void listFiles(const std::string& root, const std::string& relative, std::vector<std::string>& list) {
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const std::string rel = relative.empty() ? std::string(e->d_name) : relative + "/" + e->d_name;
        struct stat st {};
        if (::lstat((root + "/" + rel).c_str(), &st) != 0)
            continue;
        // lstat reports a link as a link, so one that points to a folder is listed as an entry and
        // not entered, which also rules out loops.
        if (S_ISDIR(st.st_mode))
            listFiles(root, rel, list);
        else
            list.push_back(rel);
    }
    ::closedir(dir);
}

} // namespace brevanta::updater
