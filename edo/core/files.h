#pragma once
// Whole files: reading one as raw bytes, and the program's one way of
// replacing a file on disk. A replaced file is written to a temporary file
// beside it (created exclusively under a random name, never through a
// link), synced, renamed over the old one, and the folder is synced, so a
// reader sees the old content or the new one and never a mix; a failure at
// any step leaves the old file whole and is returned.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace edo {

// The whole file as raw bytes; empty when it cannot be opened or read.
std::vector<uint8_t> readFile(const std::string& path);

// Reads the open descriptor to its end, again after an interruption, and
// hands every piece to `take` in order; false (errno set) when a read fails.
bool readAll(int fd, const std::function<void(const char*, size_t)>& take);

// Whether a path's last component may be a symbolic link.
enum class Links { Follow, Refuse };

// A regular file read whole through one descriptor (so what is checked is
// what is read), by default never through a link. False when it cannot be
// opened, is not a regular file, is larger than maxBytes or a read fails;
// `bytes` is then left as it was.
bool readRegularFile(const std::string& path, std::string& bytes, size_t maxBytes,
                     Links links = Links::Refuse);

// Writes every byte to the open descriptor, again after an interruption;
// false (errno set) when the system refuses the rest.
bool writeAll(int fd, std::string_view content);

// Replaces one or more files. Every file is staged first; commit() then
// puts them in place in the order they were staged. What is staged but not
// committed is removed when the object goes.
//
//     AtomicFileWrite write;
//     if (!write.stage(titlePath, title) || !write.stage(signaturePath, signature) || !write.commit())
//         report(write.error());
class AtomicFileWrite {
public:
    AtomicFileWrite() = default;
    ~AtomicFileWrite();
    AtomicFileWrite(const AtomicFileWrite&) = delete;
    AtomicFileWrite& operator=(const AtomicFileWrite&) = delete;

    // Writes and syncs the content beside path; the target is not touched.
    // The new file gets `mode` (less the umask); inside the data folder
    // (edo::setPrivateFolder) without any right of group or others.
    // False (reason in error()) when the temporary file cannot be made or
    // written whole: a full disk, a file-size limit, a folder without write
    // access.
    bool stage(const std::string& path, std::string_view content, mode_t mode = 0644);
    bool stage(const std::string& path, const std::vector<uint8_t>& content, mode_t mode = 0644);
    // Keeps room on the disk for a file staged later: its temporary file is
    // made now with `bytes` allocated, and stage() of the same path writes
    // into that room, so a disk that fills up in between cannot cut or stop
    // it (up to `bytes`). False (reason in error()) when the room is not
    // there now.
    bool reserve(const std::string& path, size_t bytes, mode_t mode = 0644);
    // Renames every staged file over its target, then syncs the folders.
    // False at the first rename that fails (the files staged after it are
    // removed, the ones before it are in place) or when a folder does not
    // sync (the new files are in place but may not survive a power cut).
    bool commit();
    // What failed, with the file and the system's reason, and that file.
    const std::string& error() const { return error_; }
    const std::string& failedPath() const { return failedPath_; }

private:
    struct Staged {
        std::string target;
        std::string temporary;
    };
    struct Reserved {
        std::string target;
        std::string temporary;
        int fd = -1;
    };
    // A new temporary file beside path, opened for writing; -1 with error().
    int createTemporary(const std::string& path, mode_t mode, std::string& temporary);
    void discard();

    std::vector<Staged> staged_;
    std::vector<Reserved> reserved_;
    std::string error_;
    std::string failedPath_;
};

// Stage and commit of one file. False with the reason in *error (when
// given); the old file is left as it was.
bool writeFileAtomic(const std::string& path, std::string_view content, std::string* error = nullptr);
bool writeFileAtomic(const std::string& path, const std::vector<uint8_t>& content,
                     std::string* error = nullptr);

} // namespace edo
