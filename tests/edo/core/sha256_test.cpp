/*
 * Checks the SHA-256 code against known digests, the system's sha256sum and itself. Random data of
 * chosen lengths is hashed whole, in pieces and with the portable engine, and the results must
 * agree. The file written for sha256sum holds the same bytes as the string hashed in memory.
 */
#include "edo/core/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

// The tool prints the digest first, then the file name, so the first 64 characters are the hex
// digest. If the command cannot start, the result is empty and the comparison fails.
std::string sha256sumOf(const std::string& path) {
    std::string out;
    FILE* p = popen(("sha256sum " + path).c_str(), "r");
    if (!p)
        return out;
    char buf[128];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out.substr(0, 64);
}

} // namespace

TEST(Sha256, PublishedVectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [in, digest] : cases)
        EXPECT_EQ(edo::sha256(in), digest);
}

// Padding adds at least 9 bytes to a message cut into 64-byte blocks: 55 bytes still fit in one
// block, 56 need a second. 119 and 120 are the same edge one block later.
TEST(Sha256, MatchesSha256sumOnFiles) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "sha256";
    std::filesystem::create_directories(dir);
    // The fixed seed gives the same data on every run.
    std::mt19937_64 rng(11);
    // Empty, "abc", lengths around the padding boundaries, and a 50 MB file.
    for (size_t size : {size_t(0), size_t(3), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65),
                        size_t(119), size_t(120), size_t(50) << 20}) {
        std::string data(size, '\0');
        // Each draw fills eight bytes, and the last copy is cut to what is left: 7 bytes at offset
        // 48 for size 55.
        for (size_t i = 0; i < size; i += 8) {
            const uint64_t r = rng();
            std::memcpy(&data[i], &r, std::min<size_t>(8, size - i));
        }
        if (size == 3)
            data = "abc";
        const std::string path = (dir / ("f" + std::to_string(size))).string();
        // The temporary stream closes at the end of this statement, so the file is complete before
        // sha256sum reads it.
        std::ofstream(path, std::ios::binary) << data;
        EXPECT_EQ(edo::sha256(data), sha256sumOf(path)) << size;

        // Fed in uneven pieces, the digest stays the same.
        edo::Sha256 h;
        // Steps run 1, 4, 13, 40, 121, 364, 93 and so on. The added 1 keeps the step above zero,
        // without which the loop could stall.
        for (size_t at = 0, step = 1; at < size; at += step, step = step * 3 % 1000 + 1)
            h.update(data.data() + at, std::min(step, size - at));
        EXPECT_EQ(h.finishHex(), edo::sha256(data)) << size;
        // The plain code and the processor's SHA instructions agree.
        edo::Sha256 portable(edo::Sha256::Engine::Portable);
        portable.update(data.data(), data.size());
        EXPECT_EQ(portable.finishHex(), edo::sha256(data)) << size;
        std::filesystem::remove(path);
    }
}
