/*
 * Reads whole files and replaces files through temporaries, so that a reader of the target finds
 * the old content or the new, not a half-written one. An AtomicFileWrite may first reserve room,
 * then stages each file under a hidden name, and commit renames them into place. Until then the
 * targets stay untouched, and discard, which the destructor also runs, removes what was not
 * committed. A failure leaves its text in error_ and its path in failedPath_.
 */
#include "edo/core/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "edo/core/private_files.h"
#include "edo/core/random.h"

namespace edo {

namespace {

std::string reason(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened as
// a folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rename is an entry in the folder, so the folder itself has to be flushed for the new name to
// survive a power loss.
bool syncFolder(const std::string& folder, std::string& error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = reason("не открыть папку", folder, errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        error = reason("не сбросить на диск папку", folder, errno);
    ::close(fd);
    return ok;
}

} // namespace

// write may take only part of the content, so the loop goes on from what was taken. On false errno
// holds the reason; a write of 0 bytes sets none, hence EIO.
bool writeAll(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The pointer given to take is good only during that call, as the buffer is used again. Pieces
// delivered before a read error are not taken back.
bool readAll(int fd, const std::function<void(const char*, size_t)>& take) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        take(buffer, static_cast<size_t>(n));
    }
}

// bytes changes only on success; a caller keeps its old content after any failure.
bool readRegularFile(const std::string& path, std::string& bytes, size_t maxBytes, Links links) {
    // Opened without waiting, so a fifo put in the file's place cannot hold
    // the reader; regular files ignore the flag.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return false;
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        return false;
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    bool fits = true;
    const bool read = readAll(fd, [&](const char* piece, size_t size) {
        // The file may grow after the check above.
        if (!fits || out.size() + size > maxBytes) {
            fits = false;
            return;
        }
        out.append(piece, size);
    });
    ::close(fd);
    if (!read || !fits)
        return false;
    bytes = std::move(out);
    return true;
}

// A file that cannot be opened and an empty file both give an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

AtomicFileWrite::~AtomicFileWrite() {
    discard();
}

// Staged files are already closed and only need their names removed; reserved ones still hold an
// open descriptor.
void AtomicFileWrite::discard() {
    for (const Staged& file : staged_)
        ::unlink(file.temporary.c_str());
    staged_.clear();
    for (const Reserved& room : reserved_) {
        ::close(room.fd);
        ::unlink(room.temporary.c_str());
    }
    reserved_.clear();
}

// The temporary lies in the target's own folder because rename cannot cross file systems. Returns
// an open descriptor that the caller must close, or -1 with error_ set.
int AtomicFileWrite::createTemporary(const std::string& path, mode_t mode, std::string& temporary) {
    // What goes into the data folder is readable by its owner only.
    if (isInPrivateFolder(path))
        mode &= kPrivateFolderMode;
    // A hidden name that no reader of the folder takes for the file itself.
    const std::string stem = folderOf(path) + "/." + nameOf(path) + ".";
    int fd = -1;
    // Only a name already in use is worth another try, up to 8 times; other errors would come back
    // with a new name too.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // A random name nobody can guess or take first.
        temporary = stem + randomHex(8) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error_ = reason("не создать временный файл для", path, errno);
        failedPath_ = path;
    }
    return fd;
}

bool AtomicFileWrite::stage(const std::string& path, const std::vector<uint8_t>& content, mode_t mode) {
    return stage(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), mode);
}

bool AtomicFileWrite::reserve(const std::string& path, size_t bytes, mode_t mode) {
    std::string temporary;
    const int fd = createTemporary(path, mode, temporary);
    if (fd < 0)
        return false;
    // posix_fallocate returns the error number and does not set errno, so its result goes into the
    // message.
    const int failure = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    if (failure != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        error_ = reason("нет места для", path, failure);
        failedPath_ = path;
        return false;
    }
    // The descriptor stays open until stage takes it over for the same path or discard closes it.
    reserved_.push_back({path, temporary, fd});
    return true;
}

bool AtomicFileWrite::stage(const std::string& path, std::string_view content, mode_t mode) {
    std::string temporary;
    int fd = -1;
    bool ok = true;
    int failure = 0;
    // Matched by the exact text of the path: room reserved for "a/b" is not found for "a//b".
    const auto room = std::find_if(reserved_.begin(), reserved_.end(),
                                   [&path](const Reserved& r) { return r.target == path; });
    if (room != reserved_.end()) {
        // Written into the room kept for it, then cut to its length.
        temporary = room->temporary;
        fd = room->fd;
        // From here this call owns the descriptor and the name. Left in the list, they would be
        // closed and removed a second time by discard.
        reserved_.erase(room);
        // Reserving gave the file its full size, so 40 bytes written into 100 reserved need the
        // cut, or 60 zero bytes would follow them.
        ok = ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, content) &&
             ::ftruncate(fd, static_cast<off_t>(content.size())) == 0;
        failure = ok ? 0 : errno;
    } else {
        fd = createTemporary(path, mode, temporary);
        if (fd < 0)
            return false;
        ok = writeAll(fd, content);
        failure = ok ? 0 : errno;
    }
    // Flushed before any rename; otherwise the new name could reach the disk ahead of the content
    // and show an empty file after a crash.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = errno;
    }
    // Closes after a failed write too, but keeps the first error as the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error_ = reason("не записать", path, failure);
        failedPath_ = path;
        return false;
    }
    staged_.push_back({path, temporary});
    return true;
}

// Each rename is atomic, the group is not. False may also mean that only a folder flush failed,
// with all the files already replaced.
bool AtomicFileWrite::commit() {
    std::set<std::string> folders;
    for (size_t i = 0; i < staged_.size(); ++i) {
        const Staged& file = staged_[i];
        if (std::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
            error_ = reason("не заменить", file.target, errno);
            failedPath_ = file.target;
            // Entries before i are renamed and have no temporary any more. If the second of three
            // fails, the first stays replaced and the temporaries of the other two are removed.
            staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            return false;
        }
        folders.insert(folderOf(file.target));
    }
    staged_.clear();
    bool ok = true;
    // The set holds a folder once, however many files went into it. A failure does not stop the
    // others from being flushed.
    for (const std::string& folder : folders) {
        if (!syncFolder(folder, error_)) {
            failedPath_ = folder;
            ok = false;
        }
    }
    return ok;
}

bool writeFileAtomic(const std::string& path, std::string_view content, std::string* error) {
    AtomicFileWrite write;
    // commit runs only after a successful stage; after a failure the destructor removes whatever
    // temporary is left.
    const bool ok = write.stage(path, content) && write.commit();
    if (error)
        *error = ok ? std::string() : write.error();
    return ok;
}

bool writeFileAtomic(const std::string& path, const std::vector<uint8_t>& content, std::string* error) {
    return writeFileAtomic(
        path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()), error);
}

} // namespace edo
