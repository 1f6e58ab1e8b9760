#pragma once
// Data readable by its owner only: the program's data folder is 0700 and
// every file the program keeps there (databases with their journals,
// settings, logs) is 0600, whatever the umask, and also when it exists
// already with a wider mode. This is the one place of that rule; start-up,
// the database, the logs and the core's atomic write apply it through here.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace edo {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// Creates the folder with its missing parents, each one it creates 0700,
// and narrows the folder itself to 0700. False with the reason in *error
// (when given) when it cannot be created or narrowed.
bool makePrivateFolder(const std::string& path, std::string* error = nullptr);

// Narrows an existing regular file to 0600; a link is never followed and a
// missing file is no failure. False when the mode could not be set.
bool makeFilePrivate(const std::string& path);

// Narrows the program's own entries directly inside the folder: each file
// of one of the names, or whose name continues one of them with '-' or '.'
// (a database's "-wal" and "-shm", a settings file's ".damaged-…" copy), to
// 0600, and each folder of one of the names to 0700. Nothing else in the
// folder is touched (it may be the program's folder too), and links are
// left alone.
void makeOwnFilesPrivate(const std::string& folder, const std::vector<std::string>& names);

// The folder whose files the core's atomic write creates without any right
// of group or others, 0600 for data (the data folder, set once at start-up;
// empty: none). Its subfolders count too.
void setPrivateFolder(const std::string& folder);
bool isInPrivateFolder(const std::string& path);

// Appends the bytes to the file, created 0600 when it is missing, never
// through a link. False when it cannot be opened or written whole.
bool appendToPrivateFile(const std::string& path, std::string_view bytes);

} // namespace edo
