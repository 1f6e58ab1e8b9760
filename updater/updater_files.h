#pragma once
// What the updater does with files: the result file the client reads at its
// next start, the update log, system error texts, folder creation, a move
// that waits for busy files, recursive listing and deletion. Paths are UTF-8
// with '/' separators. Nothing throws; failures the procedure does not ask
// about are ignored.
#include <string>
#include <sys/stat.h>
#include <vector>

namespace edo {
class AtomicFileWrite;
}

namespace brevanta::updater {

// A text as the inside of a JSON string: line feed as \n, carriage return
// dropped, quote and backslash escaped, other control bytes as \u00XX, every
// other byte unchanged.
std::string escapeJson(const std::string& text);

// {"ok":…,"version":"…","from":"…","error":"…"} and a line feed; with a
// token, ,"token":"…" before the closing brace: the client trusts a result
// only when it carries the token of the update it started.
std::string resultLine(bool ok, const std::string& version, const std::string& from, const std::string& error,
                       const std::string& token = {});

// Writes the result file whole or not at all (the core's atomic write, into
// the room `room` reserved for it when it holds some), never through a
// link; an empty path writes nothing. False when it was not written.
bool writeResult(const std::string& path, bool ok, const std::string& version, const std::string& from,
                 const std::string& error, const std::string& token = {},
                 edo::AtomicFileWrite* room = nullptr);

// The update log: set once; before that, lines go nowhere. Each line opens,
// appends and closes the file (never through a link); a missing folder
// loses the line.
void setLogPath(const std::string& path);
void logLine(const std::string& text);

// The system's text for an error code, without trailing line breaks and full
// stops, + " (код N)". lastErrorText() uses errno.
std::string errorText(int code);
std::string lastErrorText();

// Creates a folder and its missing parents (each one it makes with `mode`);
// failures show at the next step.
void makeDirs(const std::string& path, unsigned mode = 0755);

// The folder made 0700, or narrowed to 0700 when it is this user's; false
// when it is not a folder of this user (a link included) or stays open to
// others.
bool makePrivateDir(const std::string& path);

// Whether anything (a link included) stands at the path.
bool pathExists(const std::string& path);

// Moves a file over the destination, creating its folder; across file
// systems by copy, sync and delete. Only a busy file (EBUSY, ETXTBSY) is
// tried again, kMoveAttempts times with kMovePauseMs between. On false errno
// holds the last attempt's error.
bool moveWithRetry(const std::string& source, const std::string& destination);

// A folder held by its descriptor, opened without following a link. The
// files below it are reached one folder at a time, each opened without
// following a link, so that a relative path that passed isInsidePath cannot
// lead out of it, whatever was planted on the way. Paths are relative to
// the folder, '/' separators; on false errno holds the reason.
class FolderAt {
public:
    explicit FolderAt(const std::string& path);
    ~FolderAt();
    FolderAt(const FolderAt&) = delete;
    FolderAt& operator=(const FolderAt&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // What stands at rel, a link not followed; false when it, or a folder
    // on the way, is missing or a link.
    bool stat(const std::string& rel, struct ::stat& st) const;
    // Deletes the entry at rel unless it is a folder.
    bool remove(const std::string& rel) const;
    // moveWithRetry from rel below this folder to toRel below `to` (this
    // one or another); the destination's missing folders are made with
    // folderMode.
    bool move(const std::string& from, const FolderAt& to, const std::string& toRel,
              unsigned folderMode = 0755) const;
    bool move(const std::string& from, const std::string& to) const { return move(from, *this, to); }
    // Keeps a copy of the file at rel without touching it, at toRel below
    // `to`: a hard link (no room needed on the disk), or a synced copy
    // where links cannot be made. Its missing folders are made 0700.
    bool keep(const std::string& from, const FolderAt& to, const std::string& toRel) const;

private:
    // The folder that holds rel, as a descriptor the caller closes (-1 when
    // a folder on the way is missing, a link or no folder), and rel's last
    // part in `name`. With `make`, missing folders are made with that mode.
    int parentOf(const std::string& rel, std::string& name, bool make, unsigned mode = 0755) const;

    int fd_ = -1;
};

// Deletes a folder and everything in it; links are removed, never followed.
void removeTree(const std::string& path);

// Appends the relative paths ('/' separators) of every file below
// root/relative, subfolders at the point where they are met.
void listFiles(const std::string& root, const std::string& relative, std::vector<std::string>& list);

} // namespace brevanta::updater
