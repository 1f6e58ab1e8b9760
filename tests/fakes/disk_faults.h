#pragma once
// A disk that fails for real: the code under test runs in a child process
// whose files may not grow beyond a limit (a full disk), on a small file
// system of its own that really fills up, or which may not write into a
// folder (a read-only folder; root drops to "nobody" for it, so the test
// holds when the suite runs as root too).
#include <cstddef>
#include <functional>
#include <string>

namespace edo::testing {

// The child is a copy of the process with only the calling thread in it: a
// lock another thread holds at that moment stays held in the child for
// ever. A caller whose process runs threads of its own lets them come to
// rest before, or the body may wait on such a lock and never end.

// What the body returned; false also when the child did not end normally.
bool runWithFileSizeLimit(size_t bytes, const std::function<bool()>& body);
// The folder becomes, for the child's run, an empty file system of `bytes`
// (a tmpfs in mount and user namespaces of the child's own: no root needed
// where the system allows user namespaces), gone when the child ends. The
// body runs there; every program it starts sees the same disk. Returns -1
// when this system cannot make such a disk, else 1 or 0 for the body.
int runOnSmallDisk(const std::string& folder, size_t bytes, const std::function<bool()>& body);
// Fills the file system holding the folder up to its last byte (the file
// "filler" in it); false when it could not be written.
bool fillDisk(const std::string& folder);
// The folder is made read-only for the child's run and given back its mode
// afterwards; the folders above it must be searchable by everyone.
bool runWithoutWriteAccess(const std::string& folder, const std::function<bool()>& body);

} // namespace edo::testing
