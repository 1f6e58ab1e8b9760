/*
 * Checks a staging folder against a list of paths and digests. readStageList compares the digest
 * of the whole list text before it parses a line, so entries come only from a text that matched.
 * proveStage takes those entries, gathers what is on disk with walk, and compares both ways: first
 * for entries that are not listed, then for listed files that are absent or differ by fileSha256.
 * The first mismatch ends either step with its reason in the error text.
 */
#include "updater/stage_proof.h"

#include "edo/core/files.h"
#include "edo/core/sha256.h"
#include "updater/updater_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::updater {

namespace {

bool isHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Walks the folder without following links: every entry that is not a
// folder goes to `found` with its kind.
void walk(const std::string& root, const std::string& relative, std::map<std::string, mode_t>& found) {
    std::vector<std::string> files;
    listFiles(root, relative, files);
    for (const std::string& rel : files) {
        struct stat st {};
        // lstat reports a link as a link, which proveStage relies on to refuse it. An entry that
        // cannot be examined is left out and, if listed, counts as missing there.
        if (::lstat((root + "/" + rel).c_str(), &st) == 0)
            found[rel] = st.st_mode;
    }
}

} // namespace

bool isInsidePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/')
        return false;
    for (const char c : path) {
        // Without the cast, bytes above 0x7f would be negative where char is signed, and every
        // Cyrillic name would be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        // "a/../b" stops at its second part, and "a//b" yields an empty one.
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string fileSha256(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    // The type is asked of the open descriptor, so it describes the very file whose bytes are read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    edo::Sha256 digest;
    const bool read = edo::readAll(fd, [&](const char* piece, size_t size) { digest.update(piece, size); });
    ::close(fd);
    // A failed read gives the empty text, which never equals a digest from readStageList, so
    // proveStage refuses the file.
    return read ? digest.finishHex() : std::string();
}

bool readStageList(const std::string& listPath, const std::string& listSha256, std::vector<StagedFile>& files,
                   std::string& error) {
    std::string text;
    if (listPath.empty() || !edo::readRegularFile(listPath, text, 16 << 20)) {
        error = "нет списка проверенных файлов обновления";
        return false;
    }
    if (edo::sha256(text) != listSha256) {
        error = "список проверенных файлов обновления изменён";
        return false;
    }
    // Collected aside, so the caller's list stays unchanged when a later line is refused.
    std::vector<StagedFile> read;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // 67 is 64 digits, two blanks and at least one byte of path. The length is tested first
        // because compare throws when the line is shorter than its start position. An empty line
        // is refused too.
        if (line.size() < 67 || line.compare(64, 2, "  ") != 0 || !isHexDigest(line.substr(0, 64)) ||
            !isInsidePath(line.substr(66))) {
            error = "список проверенных файлов обновления не читается";
            return false;
        }
        read.push_back({line.substr(66), line.substr(0, 64)});
    }
    files = std::move(read);
    return true;
}

bool proveStage(const std::string& stage, const std::vector<StagedFile>& files, std::string& error) {
    struct stat st {};
    if (::lstat(stage.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "папка подготовки подменена: " + stage + " не папка";
        return false;
    }
    std::map<std::string, mode_t> found;
    walk(stage, {}, found);
    std::map<std::string, std::string> listed;
    // Should a path be listed twice, the later digest is the one compared.
    for (const StagedFile& file : files)
        listed[file.path] = file.sha256;
    for (const auto& [path, mode] : found) {
        if (S_ISLNK(mode)) {
            error = "в папке подготовки ссылка " + path;
            return false;
        }
        if (!S_ISREG(mode)) {
            error = "в папке подготовки недопустимый файл " + path;
            return false;
        }
        if (listed.find(path) == listed.end()) {
            error = "в папке подготовки лишний файл " + path;
            return false;
        }
    }
    for (const auto& [path, sha256] : listed) {
        if (found.find(path) == found.end()) {
            error = "в папке подготовки нет файла " + path;
            return false;
        }
        if (fileSha256(stage + "/" + path) != sha256) {
            error = "файл " + path + " не совпадает с проверенным пакетом";
            return false;
        }
    }
    return true;
}

} // namespace brevanta::updater
