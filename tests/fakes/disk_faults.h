#pragma once
// A disk that fails for real: the code under test runs in a child process
// whose files may not grow beyond a limit (a full disk), or which may not
// write into a folder (a read-only folder; root drops to "nobody" for it, so
// the test holds when the suite runs as root too).
#include <cstddef>
#include <functional>
#include <string>

namespace edo::testing {

// What the body returned; false also when the child did not end normally.
bool runWithFileSizeLimit(size_t bytes, const std::function<bool()>& body);
// The folder is made read-only for the child's run and given back its mode
// afterwards; the folders above it must be searchable by everyone.
bool runWithoutWriteAccess(const std::string& folder, const std::function<bool()>& body);

} // namespace edo::testing
