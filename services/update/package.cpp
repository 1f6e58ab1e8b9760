/*
 * Gets a package onto disk, proves it against the manifest and unpacks it into a staging folder.
 * downloadPackage reuses or fetches the file and relies on verifyPackage for the proof; staging is
 * a separate later step that reads the file again. stagePackage and stageProvenPackage both end in
 * internal::stageArchive, which checks all member names and the total size before it touches the
 * folder. They differ in the proof, which only stageProvenPackage makes, and in what happens to an
 * existing folder. The files that stageProvenPackage reports can then be turned into text by
 * stageListText.
 */
#include "services/update/package.h"

#include "edo/core/private_files.h"
#include "edo/core/sha256.h"
#include "edo/core/zip.h"
#include "services/update/file_io.h"
#include "services/update/member_path.h"
#include "services/update/package_internal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace brevanta::services::update {

namespace {

// An archive without a member of exactly this name is refused; the updater's name below only
// decides the file mode.
const char* const kMainProgram = "ulmar_edo";
const char* const kUpdaterProgram = "ulmar_edo_update";

std::string sizeMismatch(int64_t actual, int64_t expected) {
    return "размер пакета " + std::to_string(actual) + " вместо " + std::to_string(expected);
}

const char* const kDigestMismatch = "SHA-256 пакета не сходится с манифестом";

// A member name as it may stand in a message: a NUL byte written out.
std::string shownName(const std::string& name) {
    // std::string keeps a NUL, but a message handed on as a C string would be cut off at it.
    std::string shown;
    for (const char c : name) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

} // namespace

bool verifyPackage(const std::string& path, const Manifest& manifest, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "пакета нет";
        return false;
    }
    // The cheap check comes first: a file of the wrong length is turned down without being hashed.
    if (static_cast<int64_t>(st.st_size) != manifest.size) {
        error = sizeMismatch(static_cast<int64_t>(st.st_size), manifest.size);
        return false;
    }
    // Read in blocks: the digest needs no copy of the whole package in memory.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "пакет не читается";
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    edo::Sha256 digest;
    std::vector<char> buffer(size_t(1) << 20);
    int64_t total = 0;
    bool readable = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any byte came; the same read is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readable = false;
            break;
        }
        if (n == 0)
            break;
        digest.update(buffer.data(), static_cast<size_t>(n));
        total += n;
    }
    ::close(fd);
    if (!readable) {
        error = "пакет не читается";
        return false;
    }
    // The file changed its size while it was read.
    if (total != manifest.size) {
        error = sizeMismatch(total, manifest.size);
        return false;
    }
    // A comparison of texts, which works because parseManifest has lowered the manifest's digest.
    if (digest.finishHex() != manifest.sha256) {
        error = kDigestMismatch;
        return false;
    }
    return true;
}

bool downloadPackage(const std::string& feedText, const Manifest& manifest, const std::string& destDir,
                     const ProgressCallback& progress, std::string& path, std::string& error,
                     TransferStop* stop) {
    // Set before any check, so the caller has the intended path even when the call fails.
    path = destDir + "/" + manifest.file;
    std::string ignored;
    // A missing or outdated file is the normal case here, so its reason is dropped and the
    // download follows.
    if (verifyPackage(path, manifest, ignored))
        return true;
    const Feed feed(feedText);
    if (!feed.download(manifest.file, path, progress, error, manifest.size, stop))
        return false;
    // The finished download is read back from disk and proven, and removed on a mismatch so that a
    // bad package does not stay under the final name.
    if (!verifyPackage(path, manifest, error)) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

namespace internal {

bool stageArchive(const std::string& archive, const std::string& stageDir, int64_t maxUnpacked,
                  std::string& error, StageFolder folder, std::vector<StagedFile>* files) {
    std::vector<edo::ZipEntry> entries;
    std::string zipError;
    if (!edo::readZip(archive, entries, zipError)) {
        error = "пакет не распаковывается: " + zipError;
        return false;
    }
    // Every member is examined before anything is written.
    std::vector<std::string> paths;
    // Runs parallel to entries: paths[i] is the checked destination of entries[i], which the
    // writing loop below depends on.
    paths.reserve(entries.size());
    bool hasMain = false;
    int64_t unpacked = 0;
    for (const edo::ZipEntry& entry : entries) {
        std::string relative;
        if (!memberRelativePath(entry.name, relative)) {
            error = "в пакете недопустимый путь: " + shownName(entry.name);
            return false;
        }
        hasMain = hasMain || entry.name == kMainProgram;
        // Counts the bytes really unpacked; folder entries and repeated names add their data too.
        unpacked += static_cast<int64_t>(entry.data.size());
        paths.push_back(std::move(relative));
    }
    if (!hasMain) {
        error = std::string("в пакете нет ") + kMainProgram;
        return false;
    }
    if (unpacked > maxUnpacked) {
        error = "пакет после распаковки больше " + std::to_string(maxUnpacked) + " байт";
        return false;
    }
    // Carries the first failure of either branch down to the common check after the folder is
    // made.
    std::error_code ec;
    if (folder == StageFolder::MustBeEmpty) {
        // A folder the user named: nothing in it is ever deleted.
        if (fs::is_directory(stageDir, ec)) {
            const bool empty = fs::is_empty(stageDir, ec);
            if (ec) {
                error = "папка подготовки не создаётся: " + ec.message();
                return false;
            }
            if (!empty) {
                error = "папка не пуста";
                return false;
            }
        }
        // Asking about a folder that does not exist may leave a "not found" code in ec; here that
        // is no failure, since the folder is created next.
        ec.clear();
    } else {
        fs::remove_all(stageDir, ec);
        // The program's own staging folder is its user's alone.
        if (!ec && !edo::makePrivateFolder(stageDir))
            ec = std::error_code(errno, std::generic_category());
    }
    // Makes the folder and its missing parents for MustBeEmpty; after Replace it already exists
    // and this changes nothing.
    if (!ec)
        fs::create_directories(stageDir, ec);
    if (ec || !fs::is_directory(stageDir)) {
        error = "папка подготовки не создаётся: " + (ec ? ec.message() : systemText(ENOTDIR));
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& relative = paths[i];
        // Folder entries keep their final '/' from memberRelativePath and are passed over; a
        // folder appears only when a file inside it is written, so empty ones are not made.
        if (relative.back() == '/')
            continue;
        const std::string target = stageDir + "/" + relative;
        // The result in ec is not examined here: when the parent folder could not be made, opening
        // the target fails and the member is reported as not written.
        fs::create_directories(fs::path(target).parent_path(), ec);
        // ZIP members carry no modes: the two programs must be runnable.
        const bool program = relative == kMainProgram || relative == kUpdaterProgram;
        if (!writeWholeFile(target, entries[i].data, program ? 0755 : 0644)) {
            error = "файл " + shownName(entries[i].name) + " не записан";
            return false;
        }
        if (files) {
            // A later member of the same path replaced the earlier one.
            const std::string digest = edo::sha256(entries[i].data);
            auto same = std::find_if(files->begin(), files->end(),
                                     [&relative](const StagedFile& f) { return f.path == relative; });
            // Names that differ in the archive can share a path: "a/b" and "a\b" both become
            // "a/b". The second write empties and refills the file, so the digest is replaced in
            // place and the list keeps one line for it.
            if (same != files->end())
                same->sha256 = digest;
            else
                files->push_back({relative, digest});
        }
    }
    return true;
}

} // namespace internal

bool stagePackage(const std::string& packagePath, const std::string& stageDir, std::string& error) {
    std::string archive;
    if (!readWholeFile(packagePath, archive)) {
        error = "пакет не читается";
        return false;
    }
    // No manifest is at hand here, so the archive is unpacked without a proof of its size or
    // digest.
    return internal::stageArchive(archive, stageDir, kMaxUnpackedPackageSize, error,
                                  internal::StageFolder::MustBeEmpty);
}

bool stageProvenPackage(const std::string& packagePath, const Manifest& manifest, const std::string& stageDir,
                        std::string& error, std::vector<StagedFile>* files) {
    // Asked first only to tell a missing package from one that exists but cannot be read.
    struct stat st {};
    if (::stat(packagePath.c_str(), &st) != 0) {
        error = "пакета нет";
        return false;
    }
    std::string archive;
    if (!readWholeFile(packagePath, archive)) {
        error = "пакет не читается";
        return false;
    }
    // Size and digest are taken from the bytes in memory, and the same string is unpacked below.
    // Proving the file on disk instead would leave a gap in which it could change before
    // unpacking.
    if (static_cast<int64_t>(archive.size()) != manifest.size) {
        error = sizeMismatch(static_cast<int64_t>(archive.size()), manifest.size);
        return false;
    }
    if (edo::sha256(archive) != manifest.sha256) {
        error = kDigestMismatch;
        return false;
    }
    // Collected apart and handed over only on success, so a failed staging leaves the caller's
    // list as it was.
    std::vector<StagedFile> written;
    if (!internal::stageArchive(archive, stageDir, kMaxUnpackedPackageSize, error,
                                internal::StageFolder::Replace, &written))
        return false;
    if (files)
        *files = std::move(written);
    return true;
}

// One line can stand for one file because memberRelativePath refuses control bytes, line breaks
// among them. The order of the input is kept, and an empty list gives an empty text.
std::string stageListText(const std::vector<StagedFile>& files) {
    std::string text;
    for (const StagedFile& file : files)
        text += file.sha256 + "  " + file.path + "\n";
    return text;
}

} // namespace brevanta::services::update
