#pragma once
// Random bytes from the system's source, for names and separators that
// nobody may guess or collide with.
#include <cstddef>
#include <functional>
#include <string>

namespace edo {

// `count` random bytes written as 2 * count lower-case hexadecimal digits.
std::string randomHex(size_t count);

// Test seam: a source that stands in for the system's (it returns the
// 2 * count digits itself); an empty function restores the system's source.
void setRandomHexSource(std::function<std::string(size_t count)> source);

} // namespace edo
