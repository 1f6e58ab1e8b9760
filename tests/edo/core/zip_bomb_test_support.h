#pragma once
// Archive bombs built in memory, and a run of a check in a child process
// whose address space is capped, as on a small office machine: a reader that
// allocates what a crafted archive claims ends that child, not the test.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "edo/core/zip.h"

namespace edo::testing {

// A raw deflate stream of `size` zero bytes; deflate packs zeros at about
// 1030:1, so 256 MiB take some 260 KB. Each MiB is compressed once and its
// bytes repeated: a full flush resets the compressor, so every MiB of zeros
// compresses to the same bytes.
inline std::string deflatedZeros(uint64_t size) {
    static const std::vector<unsigned char> zeros(1 << 20, 0);
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> buffer(1 << 16);
    auto pack = [&](uint64_t length, int flush) {
        std::string out;
        zs.next_in = const_cast<unsigned char*>(zeros.data());
        zs.avail_in = static_cast<uInt>(length);
        do {
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zs, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zs.avail_out);
        } while (zs.avail_out == 0);
        return out;
    };
    const std::string mebibyte = pack(zeros.size(), Z_FULL_FLUSH);
    std::string out;
    for (uint64_t i = 0; i < size / zeros.size(); ++i)
        out += mebibyte;
    out += pack(size % zeros.size(), Z_FULL_FLUSH);
    out += pack(0, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

inline uint32_t crcOfZeros(uint64_t size) {
    static const std::vector<unsigned char> zeros(1 << 20, 0);
    const uLong mebibyte = crc32(0, zeros.data(), static_cast<uInt>(zeros.size()));
    uLong crc = crc32(0, zeros.data(), static_cast<uInt>(size % zeros.size()));
    for (uint64_t i = 0; i < size / zeros.size(); ++i)
        crc = crc32_combine(crc, mebibyte, static_cast<z_off_t>(zeros.size()));
    return static_cast<uint32_t>(crc);
}

// `members` deflated members of `memberSize` zero bytes each, with correct
// sizes and CRC-32. Overlapping: one local member whose data every central
// entry points at (the archive stays as small as one stream); otherwise each
// member has its own local header and copy of the stream.
inline std::string zipBomb(int members, uint64_t memberSize, bool overlapping) {
    const std::string stream = deflatedZeros(memberSize);
    const uint32_t crc = crcOfZeros(memberSize);
    auto put16 = [](std::string& s, uint32_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    auto put32 = [&](std::string& s, uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    auto header = [&](std::string& s, const std::string& name) {
        put16(s, 20);
        put16(s, 0);
        put16(s, 8);
        put32(s, 0);
        put32(s, crc);
        put32(s, uint32_t(stream.size()));
        put32(s, uint32_t(memberSize));
        put16(s, uint16_t(name.size()));
    };
    std::string out, central;
    uint32_t offset = 0;
    for (int i = 0; i < members; ++i) {
        const std::string name = "part" + std::to_string(i) + ".xml";
        if (!overlapping || i == 0) {
            offset = uint32_t(out.size());
            out += "PK\x03\x04";
            header(out, name);
            put16(out, 0);
            out += name + stream;
        }
        central += "PK\x01\x02";
        put16(central, 20);
        header(central, name);
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central += name;
    }
    const auto centralOffset = uint32_t(out.size());
    out += central;
    out += "PK\x05\x06";
    put32(out, 0);
    put16(out, uint16_t(members));
    put16(out, uint16_t(members));
    put32(out, uint32_t(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// The bomb: 40 members of 256 MiB over one stream.
inline constexpr int kBombMembers = 40;
inline constexpr uint64_t kBombMemberSize = uint64_t(256) << 20;
// The address space a reader gets for the bombs.
inline constexpr uint64_t kBombAddressLimit = uint64_t(2) << 30;

// Runs check in a forked child whose address space is capped at limitBytes.
// The result is the child's exit code: 98 when an exception escaped check
// (std::bad_alloc, say), or 128 + the signal that ended the child.
inline int runWithAddressLimit(uint64_t limitBytes, const std::function<int()>& check) {
    const pid_t pid = fork();
    if (pid == 0) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        // A sanitizer's runtime reserves its shadow memory up front, far
        // beyond any cap: the cap is then on what the check adds to it.
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        limitBytes += uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
#endif
        rlimit limit{limitBytes, limitBytes};
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(99);
        try {
            _exit(check());
        } catch (...) {
            _exit(98);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace edo::testing
