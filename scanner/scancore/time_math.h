#pragma once
// Millisecond times are unsigned; differences and the profile's limits
// (which a file may make negative or huge) are compared in signed 64-bit
// arithmetic, so that nothing wraps.
#include <cstdint>
#include <limits>

namespace scancore {

inline int64_t signedMs(uint64_t ms) {
    return ms > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                              : int64_t(ms);
}

// to - from, negative when to is earlier.
inline int64_t elapsedMs(uint64_t from, uint64_t to) {
    return signedMs(to) - signedMs(from);
}

} // namespace scancore
