#pragma once
// Random bytes from the system's source, for names and separators that
// nobody may guess or collide with.
#include <cstddef>
#include <string>

namespace edo {

// `count` random bytes written as 2 * count lower-case hexadecimal digits.
std::string randomHex(size_t count);

} // namespace edo
