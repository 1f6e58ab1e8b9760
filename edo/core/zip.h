#pragma once
// Whole ZIP archives in memory: a writer that stores members uncompressed and
// a reader of stored and deflated members. Inflating is bounded by the
// member's declared size and every member's CRC-32 is checked; the whole
// archive is bounded too, so a small crafted archive cannot claim gigabytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace edo {

struct ZipEntry {
    std::string name; // path inside the archive, UTF-8
    std::string data; // uncompressed contents
};

// Largest output inflateRaw produces when the expected size is not known.
inline constexpr size_t kInflateUnknownSizeCap = size_t(512) << 20;

// Largest sum of the declared sizes of an archive's members; a real document
// package or program update is a small fraction of it.
inline constexpr uint64_t kZipTotalSizeCap = uint64_t(512) << 20;

// CRC-32 of ZIP and zlib (reflected EDB88320, initial all ones, complemented).
uint32_t zipCrc32(const void* data, size_t size, uint32_t crc = 0);
inline uint32_t zipCrc32(const std::string& data) {
    return zipCrc32(data.data(), data.size());
}

std::string writeZip(const std::vector<ZipEntry>& entries);

// Fills entries (emptied first) in archive order; false with a Russian error
// text. Members whose data overlap another member's or reach into the central
// directory are refused, and so is an archive whose declared sizes add up to
// more than kZipTotalSizeCap. Never throws.
bool readZip(const std::string& archive, std::vector<ZipEntry>& entries, std::string& error);
// The same with another bound on the sum of the declared sizes, for a reader
// whose archives are known to be larger (a report of a million codes).
bool readZip(const std::string& archive, std::vector<ZipEntry>& entries, std::string& error,
             uint64_t totalSizeCap);

// Inflates a raw deflate stream. Output beyond expectedSize (or beyond
// kInflateUnknownSizeCap when expectedSize is 0) is refused.
bool inflateRaw(const std::string& compressed, size_t expectedSize, std::string& out, std::string& error);

} // namespace edo
