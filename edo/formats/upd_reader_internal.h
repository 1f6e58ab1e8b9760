#pragma once
// The seller-title reader's own workings, for its tests.
#include <cstdint>
#include <string>
#include <vector>

namespace edo::detail {

// The marking entries parseUpd would read straight from the received bytes
// rather than from the parsed tree, in document order, each value as read:
// its references replaced, in the title's own encoding. The entries of
// blocks left to the parser are not among them; none when the whole title
// is converted first (cp1251: a title in windows-1251).
std::vector<std::string> entriesReadAhead(const std::vector<uint8_t>& bytes, bool cp1251);

} // namespace edo::detail
