/*
 * Builds ZIP archives in memory or straight into a file, and reads them back whole or piece by
 * piece. Both writers share the header builders: members go first, the central directory and the
 * end record last. ZipFileWriter takes begin, write calls and end for each member, then finish,
 * which gives the temporary file its real name; the first error is the one kept. Both readers
 * start from placeMembers, which checks the layout and the declared total, and then compare the
 * members they unpack with the directory's size and CRC-32. Sizes and offsets are the plain
 * format's 32-bit fields, without ZIP64.
 */
#include "edo/core/zip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <zlib.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "edo/core/random.h"

namespace edo {

namespace {

// Slicing-by-8 tables of the reflected CRC-32 polynomial.
struct CrcTables {
    // t[s][b] is what byte b adds to the CRC once s zero bytes have followed it, so eight lookups
    // can stand for eight steps.
    std::array<std::array<uint32_t, 256>, 8> t{};
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            // Eight shifts, one per bit, low bit first. For i = 0x80 the set bit reaches the
            // bottom after seven of them, and the eighth leaves the polynomial itself, so
            // t[0][0x80] is 0xEDB88320.
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Each further table pushes one zero byte through the table before it, so t[0] must be
        // complete first.
        for (uint32_t i = 0; i < 256; ++i) {
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
        }
    }
};

const CrcTables& crcTables() {
    // Built once, on the first call; C++ makes the initialisation of a local static thread-safe.
    static const CrcTables tables;
    return tables;
}

// Low byte first, as ZIP wants on every host: 0x0800 is written as 00 08. Bits above the low 16
// are dropped.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Reads s[at] and s[at + 1] without a bounds check; the caller must have checked the range. The
// casts to unsigned char keep bytes above 0x7F from being sign-extended.
uint32_t get16(const std::string& s, uint64_t at) {
    return static_cast<unsigned char>(s[at]) | (uint32_t(static_cast<unsigned char>(s[at + 1])) << 8);
}

uint32_t get32(const std::string& s, uint64_t at) {
    return get16(s, at) | (get16(s, at + 2) << 16);
}

// False near the end of the string too, so a caller may probe an offset without checking it first.
bool signatureAt(const std::string& s, uint64_t at, const char* sig) {
    return at + 4 <= s.size() && std::memcmp(s.data() + at, sig, 4) == 0;
}

const char kLocalSig[] = "PK\x03\x04";
const char kCentralSig[] = "PK\x01\x02";
const char kEndSig[] = "PK\x05\x06";

// Deflate cannot expand data by more than about 1032:1, so a declared size
// beyond that is never allocated up front.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Inflates at most limit bytes; more output than that is refused.
bool inflateBounded(const char* in, size_t inSize, uint64_t limit, uint64_t initial, std::string& out,
                    std::string& error) {
    out.clear();
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits mean a raw deflate stream, as ZIP stores it, without zlib's header and
    // checksum; 15 allows the full 32 KiB window.
    if (inflateInit2(&zs, -15) != Z_OK) {
        error = "zlib: inflateInit2";
        return false;
    }
    // The stream is ended on every way out, a failed allocation included.
    struct StreamEnd {
        z_stream& zs;
        ~StreamEnd() { inflateEnd(&zs); }
    } streamEnd{zs};
    // For 100 input bytes this is 104224, so a claim of 4 GiB for them reserves about 100 KB. It
    // only limits the first allocation; the buffer can still grow up to limit.
    const uint64_t bound = kMaxDeflateRatio * inSize + 1024;
    out.resize(static_cast<size_t>(std::min({initial, limit, bound})));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    size_t produced = 0;
    size_t inLeft = inSize;
    int ret = Z_OK;
    bool tooLong = false;
    while (ret == Z_OK) {
        // A full buffer does not mean the stream is over: zlib may still have the end mark to
        // read. Below the limit the buffer grows; at the limit one spare byte shows whether more
        // data follows. With limit 0 the probe is the very first step.
        if (produced == out.size()) {
            if (out.size() >= limit) {
                // The output is full at the limit: only the end of the stream may follow.
                unsigned char probe[1];
                zs.next_out = probe;
                zs.avail_out = 1;
                zs.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
                const uInt before = zs.avail_in;
                ret = inflate(&zs, Z_NO_FLUSH);
                inLeft -= before - zs.avail_in;
                // The spare byte was filled, so the stream holds at least limit + 1 bytes.
                if (zs.avail_out == 0) {
                    tooLong = true;
                    break;
                }
                // No extra output: ret now decides. Z_STREAM_END ends the loop with success, Z_OK
                // probes again, anything else is reported as damage below.
                continue;
            }
            // Doubling keeps copying low, and the 64 KiB floor gets a tiny or empty buffer going:
            // 1000 bytes grow to 65536, 100000 to 200000, each cut to limit.
            const uint64_t grown = std::max<uint64_t>(uint64_t(out.size()) * 2, 65536);
            out.resize(static_cast<size_t>(std::min<uint64_t>(grown, limit)));
        }
        // zlib counts in 32-bit uInt, so room and input are offered in portions of at most 1 GiB.
        // next_in moves on by itself; only avail_in is set anew each round.
        const size_t room = std::min<size_t>(out.size() - produced, 1u << 30);
        zs.next_out = reinterpret_cast<Bytef*>(&out[produced]);
        zs.avail_out = static_cast<uInt>(room);
        zs.avail_in = static_cast<uInt>(std::min<size_t>(inLeft, 1u << 30));
        const uInt inBefore = zs.avail_in;
        ret = inflate(&zs, Z_NO_FLUSH);
        inLeft -= inBefore - zs.avail_in;
        produced += room - zs.avail_out;
    }
    // Cuts off the unused tail, so that out.size() is the real length.
    out.resize(produced);
    if (tooLong) {
        error = "zlib: распакованные данные длиннее заявленных " + std::to_string(limit) + " байт";
        return false;
    }
    // Input that runs out before the end mark comes here as well: inflate can make no progress and
    // returns Z_BUF_ERROR.
    if (ret != Z_STREAM_END) {
        error = "zlib: поток deflate повреждён (" + std::to_string(ret) + ")";
        return false;
    }
    return true;
}

} // namespace

// Passing the result for one piece as crc continues the sum over the next piece: the inversions on
// entry and exit cancel out between calls. An empty piece returns crc unchanged.
uint32_t zipCrc32(const void* data, size_t size, uint32_t crc) {
    const auto& t = crcTables().t;
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t c = ~crc;
    while (size >= 8) {
        uint32_t lo;
        uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c; // little-endian hosts only, as is every platform we build for
        // The first of the eight bytes has seven more after it and so uses t[7]; the last uses
        // t[0]. The running CRC was mixed into lo alone, as it covers only four bytes.
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    // The remaining 0 to 7 bytes, one at a time.
    while (size--)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

namespace {

// One member as the headers describe it.
struct MemberHeader {
    std::string name;
    // ZIP's method number: 0 is stored as is, 8 is deflate. writeZip leaves the 0, ZipFileWriter
    // sets 8.
    uint32_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t offset = 0; // of the local header
};

// Local header of a member; its CRC and sizes sit at bytes 14 to 25.
void appendLocalHeader(std::string& out, const MemberHeader& m) {
    out.append(kLocalSig, 4);
    // The version needed to extract, 2.0 in tenths.
    put16(out, 20);
    put16(out, 0x0800); // names in UTF-8
    put16(out, m.method);
    // Time and date in DOS form. 0x0021 is day 1, month 1 (1 << 5), year 0 counted from 1980: a
    // fixed date, so the clock does not affect the archive's bytes.
    put16(out, 0x0000);
    put16(out, 0x0021);
    put32(out, m.crc);
    put32(out, m.compressedSize);
    put32(out, m.size);
    put16(out, static_cast<uint32_t>(m.name.size()));
    // No extra field, so the data starts 30 + name length bytes after the header's start.
    put16(out, 0);
    out += m.name;
}

// The directory's copy of the header: 46 fixed bytes and the name. Name, method, CRC and sizes
// must agree with the local header; here the offset that leads back to it is added.
void appendCentralEntry(std::string& central, const MemberHeader& m) {
    central.append(kCentralSig, 4);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, m.method);
    put16(central, 0x0000);
    put16(central, 0x0021);
    put32(central, m.crc);
    put32(central, m.compressedSize);
    put32(central, m.size);
    put16(central, static_cast<uint32_t>(m.name.size()));
    // No extra field, no comment, disk 0, no internal or external attributes.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, m.offset);
    central += m.name;
}

// The closing 22 bytes. The count appears twice, for this disk and for the whole archive, which
// are the same in a one-disk archive; the last field says that no comment follows.
void appendEndRecord(std::string& out, size_t count, size_t centralSize, uint32_t centralOffset) {
    out.append(kEndSig, 4);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(count));
    put16(out, static_cast<uint32_t>(count));
    put32(out, static_cast<uint32_t>(centralSize));
    put32(out, centralOffset);
    put16(out, 0);
}

} // namespace

std::string writeZip(const std::vector<ZipEntry>& entries) {
    // The exact final size, so that the string is allocated once: an entry costs a local header, a
    // directory entry, its name twice and its data. For "a.txt" with 10 bytes this is 22 + 30 + 46
    // + 10 + 10 = 118.
    size_t total = 22;
    for (const ZipEntry& e : entries)
        total += 30 + 46 + 2 * e.name.size() + e.data.size();
    std::string out;
    out.reserve(total);
    std::string central;
    for (const ZipEntry& e : entries) {
        MemberHeader m;
        m.name = e.name;
        m.crc = zipCrc32(e.data);
        // Entries are stored uncompressed, so both sizes are equal.
        m.size = m.compressedSize = static_cast<uint32_t>(e.data.size());
        // Taken before the header is appended: the directory must point at the header's first
        // byte.
        m.offset = static_cast<uint32_t>(out.size());
        appendLocalHeader(out, m);
        out += e.data;
        appendCentralEntry(central, m);
    }
    const auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    appendEndRecord(out, entries.size(), central.size(), centralOffset);
    return out;
}

struct ZipFileWriter::State {
    // -1 when no file is open, which tells the destructor not to close it.
    int fd = -1;
    // Bytes appended so far, which is also the offset of whatever is written next.
    uint64_t written = 0;
    // In the order written; while inMember is set, the last one is the member being written.
    std::vector<MemberHeader> members;
    bool inMember = false;
    // Both counts are 64 bits wide, so that passing 4 GiB can be noticed before they are narrowed
    // for the headers.
    uint64_t memberSize = 0;
    uint64_t memberCompressed = 0;
    z_stream zs{};
    // zs holds memory of zlib's that deflateEnd has to free.
    bool deflating = false;
};

ZipFileWriter::ZipFileWriter(std::string path) : path_(std::move(path)), state_(std::make_unique<State>()) {
    // The temporary file lies beside the target, so that the rename in finish stays within one
    // directory. O_EXCL makes the open fail rather than reuse an existing file.
    temporary_ = path_ + ".part-" + randomHex(6);
    state_->fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (state_->fd < 0)
        fail("не создать файл " + path_ + ": " + std::strerror(errno));
}

// Also the way to abandon an archive: without a successful finish the partial file is removed and
// path_ is left as it was.
ZipFileWriter::~ZipFileWriter() {
    if (state_->deflating)
        deflateEnd(&state_->zs);
    if (state_->fd >= 0)
        ::close(state_->fd);
    if (!finished_)
        ::unlink(temporary_.c_str());
}

// Keeps the first error, since later ones are usually its consequences. Returns false so that
// callers can report and leave in one statement.
bool ZipFileWriter::fail(const std::string& error) {
    if (error_.empty())
        error_ = error;
    return false;
}

// write may take only part of the data, so the loop goes on from done. A call interrupted by a
// signal is repeated; a result of 0 sets no errno and is reported as a full disk.
bool ZipFileWriter::writeRaw(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(state_->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("не записать файл " + path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
    // Counted only once the whole piece is out; header offsets are taken from this number.
    state_->written += size;
    return true;
}

bool ZipFileWriter::begin(const std::string& name) {
    if (!ok() || state_->inMember)
        return fail("ZIP: файл " + name + " начат не вовремя");
    // The member's offset has to fit the header's 32-bit field.
    if (state_->written > 0xFFFFFFFFu)
        return fail("ZIP: архив больше 4 ГиБ");
    MemberHeader m;
    m.name = name;
    // The CRC and sizes are still zero in the header written here; end fills them in.
    m.method = 8;
    m.offset = static_cast<uint32_t>(state_->written);
    std::string header;
    appendLocalHeader(header, m);
    if (!writeRaw(header.data(), header.size()))
        return false;
    state_->members.push_back(m);
    state_->inMember = true;
    state_->memberSize = 0;
    state_->memberCompressed = 0;
    // A zeroed stream makes zlib use its default allocator. Each member gets a fresh stream, so
    // its data can be inflated independently of the others.
    std::memset(&state_->zs, 0, sizeof state_->zs);
    if (deflateInit2(&state_->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("zlib: deflateInit2");
    // Set only after a successful init, so that the destructor does not end a stream that was not
    // set up.
    state_->deflating = true;
    return true;
}

// Compresses one piece and writes out whatever deflate gives. size must fit zlib's 32-bit counter:
// write passes at most 1 GiB, end passes none.
bool ZipFileWriter::pump(const char* data, size_t size, int flush) {
    z_stream& zs = state_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    char out[1 << 16];
    int ret = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(out);
        zs.avail_out = sizeof out;
        ret = deflate(&zs, flush);
        // Z_BUF_ERROR is not a failure here: it only says that a call had nothing left to do, as
        // happens when the previous one filled out exactly.
        if (ret == Z_STREAM_ERROR)
            return fail("zlib: deflate");
        const size_t produced = sizeof out - zs.avail_out;
        state_->memberCompressed += produced;
        // Deflate collects input before it emits, so small pieces often produce nothing.
        if (produced > 0 && !writeRaw(out, produced))
            return false;
    } while (zs.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    return true;
}

bool ZipFileWriter::write(const char* data, size_t size) {
    if (!ok() || !state_->inMember)
        return fail("ZIP: запись вне файла архива");
    MemberHeader& m = state_->members.back();
    // Pieces of at most 1 GiB, so that zlib's 32-bit counters never overflow.
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, size_t(1) << 30);
        // The CRC covers the data before compression and is carried in the member from piece to
        // piece, starting at 0.
        m.crc = zipCrc32(data, piece, m.crc);
        state_->memberSize += piece;
        if (!pump(data, piece, Z_NO_FLUSH))
            return false;
        data += piece;
        size -= piece;
    }
    if (state_->memberSize > 0xFFFFFFFFu)
        return fail("ZIP: файл " + m.name + " больше 4 ГиБ");
    return true;
}

bool ZipFileWriter::end() {
    if (!ok() || !state_->inMember)
        return fail("ZIP: нет начатого файла");
    // Flushes what deflate still holds and writes the end mark; a member without any data gets a
    // valid empty stream this way.
    if (!pump(nullptr, 0, Z_FINISH))
        return false;
    // Ended here rather than in the destructor, so that the next begin can set the stream up
    // again.
    deflateEnd(&state_->zs);
    state_->deflating = false;
    state_->inMember = false;
    MemberHeader& m = state_->members.back();
    // Checked before the narrowing below, which would otherwise wrap silently.
    if (state_->memberCompressed > 0xFFFFFFFFu || state_->written > 0xFFFFFFFFu)
        return fail("ZIP: архив больше 4 ГиБ");
    m.size = static_cast<uint32_t>(state_->memberSize);
    m.compressedSize = static_cast<uint32_t>(state_->memberCompressed);
    // The local header learns the CRC and the sizes now that they are known.
    std::string fields;
    put32(fields, m.crc);
    put32(fields, m.compressedSize);
    put32(fields, m.size);
    // pwrite leaves the file position alone, so the next member is still appended at the end.
    if (::pwrite(state_->fd, fields.data(), fields.size(), off_t(m.offset) + 14) != ssize_t(fields.size()))
        return fail("не записать файл " + path_ + ": " + std::strerror(errno));
    return true;
}

// Stops at the first step that fails; the reason is kept by fail.
bool ZipFileWriter::add(const std::string& name, const std::string& data) {
    return begin(name) && write(data.data(), data.size()) && end();
}

bool ZipFileWriter::finish() {
    if (!ok() || state_->inMember)
        return fail(error_.empty() ? "ZIP: архив не закончен" : error_);
    std::string central;
    for (const MemberHeader& m : state_->members)
        appendCentralEntry(central, m);
    const auto centralOffset = static_cast<uint32_t>(state_->written);
    // central.size() is passed by value before anything is appended, so the recorded directory
    // size excludes the end record itself.
    appendEndRecord(central, state_->members.size(), central.size(), centralOffset);
    if (!writeRaw(central.data(), central.size()))
        return false;
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (::fsync(state_->fd) != 0)
        return fail("не записать файл " + path_ + ": " + std::strerror(errno));
    const int fd = state_->fd;
    // Forgotten before close, so that the destructor does not close the same number again, even if
    // close reports an error.
    state_->fd = -1;
    if (::close(fd) != 0)
        return fail("не записать файл " + path_ + ": " + std::strerror(errno));
    // Replaces an existing file at path_ in one step: a reader sees the old archive or the whole
    // new one.
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        return fail("не записать файл " + path_ + ": " + std::strerror(errno));
    // From here on the temporary name is gone, and the destructor has nothing to remove.
    finished_ = true;
    return true;
}

namespace {

// One member as the central directory describes it, checked against the
// archive's bounds.
struct MemberPlace {
    std::string name;
    uint32_t method = 0;
    uint32_t crc = 0;
    // Offsets and sizes are 64 bits wide, so that sums of the archive's 32-bit fields cannot wrap
    // past the bounds checks.
    uint64_t size = 0;      // declared uncompressed size
    uint64_t local = 0;     // offset of the local header
    uint64_t dataStart = 0; // first byte of the member's data
    uint64_t dataEnd = 0;   // one past its last byte
};

// Rounds down: 1572864 bytes give "1 МиБ".
std::string mebibytes(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " МиБ";
}

// Reads the central directory and checks that the members lie side by side
// in front of it, without overlapping, and that the archive does not claim
// more than the total cap. Nothing is inflated before this has passed, so a
// crafted archive is refused before it costs any memory.
bool placeMembers(const std::string& archive, std::vector<MemberPlace>& places, uint64_t totalCap,
                  std::string& error) {
    const uint64_t L = archive.size();
    // 22 bytes is the end record alone, the smallest archive there is.
    if (L < 22) {
        error = "не ZIP: слишком короткий";
        return false;
    }
    // The end record may be followed by a comment of up to 65535 bytes, so it starts within the
    // last 22 + 65535 = 65557. The search runs backwards and takes the last signature: with L =
    // 100000 it goes from 99978 down to 34443.
    const uint64_t lowest = L > 65557 ? L - 65557 : 0;
    uint64_t end = L - 22;
    bool found = false;
    while (true) {
        if (signatureAt(archive, end, kEndSig)) {
            found = true;
            break;
        }
        if (end == lowest)
            break;
        --end;
    }
    if (!found) {
        error = "не ZIP: нет оглавления";
        return false;
    }
    const uint32_t count = get16(archive, end + 10);
    const uint64_t centralStart = get32(archive, end + 16);
    uint64_t o = centralStart;
    uint64_t declared = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // The 46 fixed bytes must be inside the archive before the fields below are read from
        // them.
        if (o + 46 > L || !signatureAt(archive, o, kCentralSig)) {
            error = "ZIP: битое оглавление";
            return false;
        }
        MemberPlace place;
        place.method = get16(archive, o + 10);
        place.crc = get32(archive, o + 16);
        const uint64_t compressedSize = get32(archive, o + 20);
        place.size = get32(archive, o + 24);
        const uint64_t nameLen = get16(archive, o + 28);
        const uint64_t extraLen = get16(archive, o + 30);
        const uint64_t commentLen = get16(archive, o + 32);
        place.local = get32(archive, o + 42);
        place.name = archive.substr(o + 46, std::min<uint64_t>(nameLen, L - (o + 46)));

        if (place.local + 30 > L || !signatureAt(archive, place.local, kLocalSig)) {
            error = "ZIP: битый заголовок " + place.name;
            return false;
        }
        // The name and extra lengths come from the local header, as they may differ from the
        // directory's. The sizes come from the directory, since an archive written as a stream can
        // have zeros in its local headers.
        place.dataStart =
            place.local + 30 + get16(archive, place.local + 26) + get16(archive, place.local + 28);
        place.dataEnd = place.dataStart + compressedSize;
        if (place.dataEnd > L) {
            error = "ZIP: обрезан файл " + place.name;
            return false;
        }
        // Ending exactly where the directory begins is allowed.
        if (place.dataEnd > centralStart) {
            error = "ZIP: файл " + place.name + " заходит в оглавление архива";
            return false;
        }
        // Folders count too. At most 65535 members of under 4 GiB each keep the sum below 2^48.
        declared += place.size;
        places.push_back(std::move(place));
        o += 46 + nameLen + extraLen + commentLen;
    }
    // Each member, from its local header to the end of its data, has bytes of
    // its own: members that share data would let a few kilobytes of stream
    // stand for any number of large files.
    std::vector<const MemberPlace*> byOffset;
    // places no longer grows, so pointers into it stay valid. Sorting them leaves places itself in
    // directory order, which is the order readers deliver.
    byOffset.reserve(places.size());
    for (const MemberPlace& place : places)
        byOffset.push_back(&place);
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const MemberPlace* a, const MemberPlace* b) { return a->local < b->local; });
    // Once sorted, comparing neighbours is enough. If one member ends at 45, the next may start at
    // 45 but not at 44. Two entries with the same local header fail as well, since that header
    // alone takes 30 bytes.
    for (size_t i = 1; i < byOffset.size(); ++i) {
        if (byOffset[i]->local < byOffset[i - 1]->dataEnd) {
            error = "ZIP: данные файла " + byOffset[i]->name + " пересекаются с другим файлом архива";
            return false;
        }
    }
    if (declared > totalCap) {
        error = "ZIP: распакованный архив больше " + mebibytes(totalCap);
        return false;
    }
    return true;
}

bool readMembers(const std::string& archive, std::vector<ZipEntry>& entries, uint64_t totalCap,
                 std::string& error) {
    std::vector<MemberPlace> places;
    if (!placeMembers(archive, places, totalCap, error))
        return false;
    for (const MemberPlace& place : places) {
        // The empty name is tested first because back() needs at least one character.
        if (!place.name.empty() && place.name.back() == '/')
            continue; // a folder
        ZipEntry entry;
        entry.name = place.name;
        const uint64_t compressedSize = place.dataEnd - place.dataStart;
        if (place.method == 0) {
            // Takes the stored bytes as they are; if their number differs from the declared size,
            // the check below refuses the member.
            entry.data = archive.substr(place.dataStart, compressedSize);
        } else if (place.method == 8) {
            std::string inflateError;
            // The declared size bounds the output: a member may not grow past it.
            if (!inflateBounded(archive.data() + place.dataStart, compressedSize, place.size, place.size,
                                entry.data, inflateError)) {
                error = inflateError + " (" + place.name + ")";
                return false;
            }
        } else {
            error =
                "ZIP: метод сжатия " + std::to_string(place.method) + " не поддержан (" + place.name + ")";
            return false;
        }
        // The inflate limit stops only output that is too long; this also catches a stream that
        // ended early.
        if (entry.data.size() != place.size) {
            error = "ZIP: размер файла не совпадает с оглавлением (" + place.name + ")";
            return false;
        }
        if (zipCrc32(entry.data) != place.crc) {
            error = "ZIP: контрольная сумма CRC-32 не совпадает (" + place.name + ")";
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

} // namespace

bool readZip(const std::string& archive, std::vector<ZipEntry>& entries, std::string& error) {
    return readZip(archive, entries, error, kZipTotalSizeCap);
}

bool readZip(const std::string& archive, std::vector<ZipEntry>& entries, std::string& error,
             uint64_t totalSizeCap) {
    // Results of an earlier call do not mix with this one, even when the archive is refused.
    entries.clear();
    // A poll or an answer that reads an archive gets a status, never an exception.
    try {
        return readMembers(archive, entries, totalSizeCap, error);
    } catch (const std::bad_alloc&) {
        // Gives the unpacked data back first, so that there is memory for the error text.
        entries.clear();
        entries.shrink_to_fit();
        error = "ZIP: не хватает памяти для распаковки";
        return false;
    }
}

namespace {

// 1 MiB: the size of the output buffer for a deflated member, however large the member is.
constexpr size_t kStreamPiece = size_t(1) << 20;

// One member inflated into pieces of kStreamPiece bytes; false with the error
// readMembers would give, or false with an empty error when a callback ends
// the reading.
bool streamMember(const std::string& archive, const MemberPlace& place, const ZipStreamSink& sink,
                  std::string& error) {
    const uint64_t compressedSize = place.dataEnd - place.dataStart;
    uint64_t produced = 0;
    uint32_t crc = 0;
    // Counts and sums each piece, then hands it on. The sink sees data before the member's size
    // and CRC have been checked, so it should treat it as provisional until ended is called.
    auto deliver = [&](const char* data, size_t size) {
        crc = zipCrc32(data, size, crc);
        produced += size;
        return sink.piece(data, size);
    };
    if (place.method == 0) {
        // A stored member of 2.5 MiB arrives as 1, 1 and 0.5 MiB, straight from the archive; an
        // empty one gives no piece at all.
        for (uint64_t at = 0; at < compressedSize; at += kStreamPiece) {
            const size_t size = static_cast<size_t>(std::min<uint64_t>(kStreamPiece, compressedSize - at));
            if (!deliver(archive.data() + place.dataStart + at, size))
                return false;
        }
    } else if (place.method == 8) {
        z_stream zs;
        std::memset(&zs, 0, sizeof zs);
        if (inflateInit2(&zs, -15) != Z_OK) {
            error = "zlib: inflateInit2 (" + place.name + ")";
            return false;
        }
        struct StreamEnd {
            z_stream& zs;
            ~StreamEnd() { inflateEnd(&zs); }
        } streamEnd{zs};
        // One buffer is reused for every round: the sink must copy what it wants to keep beyond
        // the call.
        std::string out(kStreamPiece, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + place.dataStart));
        uint64_t inLeft = compressedSize;
        int ret = Z_OK;
        while (ret == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            zs.avail_in = static_cast<uInt>(std::min<uint64_t>(inLeft, 1u << 30));
            const uInt inBefore = zs.avail_in;
            ret = inflate(&zs, Z_NO_FLUSH);
            inLeft -= inBefore - zs.avail_in;
            const size_t made = out.size() - zs.avail_out;
            // The declared size bounds the output: a member may not grow past it.
            if (produced + made > place.size) {
                error = "zlib: распакованные данные длиннее заявленных " + std::to_string(place.size) +
                        " байт (" + place.name + ")";
                return false;
            }
            // The last call can return Z_STREAM_END together with data, so output is delivered
            // before ret is looked at.
            if (made > 0 && !deliver(out.data(), made))
                return false;
        }
        // Data that breaks off early ends here too, with Z_BUF_ERROR.
        if (ret != Z_STREAM_END) {
            error = "zlib: поток deflate повреждён (" + std::to_string(ret) + ") (" + place.name + ")";
            return false;
        }
    } else {
        error = "ZIP: метод сжатия " + std::to_string(place.method) + " не поддержан (" + place.name + ")";
        return false;
    }
    if (produced != place.size) {
        error = "ZIP: размер файла не совпадает с оглавлением (" + place.name + ")";
        return false;
    }
    if (crc != place.crc) {
        error = "ZIP: контрольная сумма CRC-32 не совпадает (" + place.name + ")";
        return false;
    }
    return true;
}

} // namespace

bool streamZip(const std::string& archive, uint64_t totalSizeCap, const ZipStreamSink& sink,
               std::string& error) {
    // Must start empty: below, an empty error is what tells a stop by the sink from a failure.
    error.clear();
    std::vector<MemberPlace> places;
    if (!placeMembers(archive, places, totalSizeCap, error))
        return false;
    for (const MemberPlace& place : places) {
        if (!place.name.empty() && place.name.back() == '/')
            continue; // a folder
        // A declined member is not inflated, so its contents and CRC stay unchecked.
        if (!sink.member(place.name))
            continue;
        // A sink that stops within a piece ends the whole reading with true; damage gives false
        // and the error.
        if (!streamMember(archive, place, sink, error))
            return error.empty();
        // Called only after size and CRC have matched; false ends the reading early, as a success.
        if (!sink.ended())
            return true;
    }
    return true;
}

bool inflateRaw(const std::string& compressed, size_t expectedSize, std::string& out, std::string& error) {
    // An expectedSize of 0 means unknown: the general cap is the limit, and the buffer starts from
    // a guess, 5024 bytes for 1000 compressed ones, and grows as needed.
    const uint64_t limit = expectedSize > 0 ? expectedSize : kInflateUnknownSizeCap;
    const uint64_t initial = expectedSize > 0 ? expectedSize : 4 * uint64_t(compressed.size()) + 1024;
    try {
        return inflateBounded(compressed.data(), compressed.size(), limit, initial, out, error);
    } catch (const std::bad_alloc&) {
        out.clear();
        out.shrink_to_fit();
        error = "zlib: не хватает памяти для распаковки";
        return false;
    }
}

} // namespace edo
