#pragma once
// Whole ZIP archives in memory: a writer that stores members uncompressed and
// a reader of stored and deflated members. Inflating is bounded by the
// member's declared size and every member's CRC-32 is checked; the whole
// archive is bounded too, so a small crafted archive cannot claim gigabytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Writes an archive to a file member by member, deflating as it goes, so
// that a large member never has to be held whole. The archive is written
// beside the path under a temporary name and appears under its own name only
// when finish() succeeds; anything less removes the temporary file. Sizes
// stay within the 4 GiB of a ZIP without extensions.
//
//     ZipFileWriter zip(path);
//     zip.add("a.txt", text);
//     zip.begin("big.xml"); while (more) zip.write(piece); zip.end();
//     if (!zip.finish()) report(zip.error());
class ZipFileWriter {
public:
    explicit ZipFileWriter(std::string path);
    ~ZipFileWriter();
    ZipFileWriter(const ZipFileWriter&) = delete;
    ZipFileWriter& operator=(const ZipFileWriter&) = delete;

    bool begin(const std::string& name);
    bool write(const char* data, size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool end();
    bool add(const std::string& name, const std::string& data);
    bool finish();
    // False after the first failure; every later call then fails too.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    struct State;
    bool fail(const std::string& error);
    bool writeRaw(const char* data, size_t size);
    bool pump(const char* data, size_t size, int flush);

    std::string path_;
    std::string temporary_;
    std::unique_ptr<State> state_;
    std::string error_;
    bool finished_ = false;
};

// Fills entries (emptied first) in archive order; false with a Russian error
// text. Members whose data overlap another member's or reach into the central
// directory are refused, and so is an archive whose declared sizes add up to
// more than kZipTotalSizeCap. Never throws.
bool readZip(const std::string& archive, std::vector<ZipEntry>& entries, std::string& error);
// The same with another bound on the sum of the declared sizes, for a reader
// whose archives are known to be larger (a report of a million codes).
bool readZip(const std::string& archive, std::vector<ZipEntry>& entries, std::string& error,
             uint64_t totalSizeCap);

// Reads an archive member by member without holding a member whole. Every
// member but a folder is offered to `member` by its name; when it answers
// true, the member's bytes go to `piece` in pieces of at most 1 MiB, and
// `ended` is called once its size and CRC-32 have been checked. A false from
// any of them ends the reading early, which is no failure. The archive is
// checked as readZip checks it, with the same error texts, before the first
// member is offered. Exceptions thrown by the callbacks pass through.
struct ZipStreamSink {
    std::function<bool(const std::string& name)> member;
    std::function<bool(const char* data, size_t size)> piece;
    std::function<bool()> ended;
};
bool streamZip(const std::string& archive, uint64_t totalSizeCap, const ZipStreamSink& sink,
               std::string& error);

// Inflates a raw deflate stream. Output beyond expectedSize (or beyond
// kInflateUnknownSizeCap when expectedSize is 0) is refused.
bool inflateRaw(const std::string& compressed, size_t expectedSize, std::string& out, std::string& error);

} // namespace edo
