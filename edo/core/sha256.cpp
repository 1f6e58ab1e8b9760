/*
 * Computes SHA-256 over data fed in pieces and returns the digest as hex. The constructor picks a
 * compression routine, portable or built on the x86 SHA instructions, and both take the same state
 * layout and whole 64-byte blocks, so they are interchangeable. update() compresses full blocks
 * and keeps the remainder in the object's buffer; finishHex() sends the padding through update()
 * as well, which changes the state, so it comes last and once per object.
 */
#include "edo/core/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define EDO_SHA256_X86 1
#endif

namespace edo {

namespace {

// Round constants shared by both routines; the SHA-extension code loads them four at a time, so
// their order and 32-bit width matter.
const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Assembles the word byte by byte, so the result depends neither on host byte order nor on the
// alignment of p.
inline uint32_t loadBe32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Portable compression of whole 64-byte blocks.
void compressPortable(uint32_t state[8], const unsigned char* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = loadBe32(data + 4 * i);
        // Expands the 16 message words to 64; each new word needs only the previous 16, which is
        // what lets the SHA-extension code keep just four groups of four. Sums wrap modulo 2^32 as
        // the algorithm requires.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from h down to a so that each variable receives its neighbour's old
            // value; reversing the order would smear one value over several.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adds the working variables to the state the block started with, chaining this block to
        // the ones before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef EDO_SHA256_X86
// The same compression with the SHA extensions of x86 processors, chosen at
// run time when the processor has them.
__attribute__((target("sha,sse4.1"))) void compressShaNi(uint32_t state[8], const unsigned char* data,
                                                         size_t blocks) {
    // Reverses the bytes inside each 32-bit lane, since message words are big-endian and x86 loads
    // are little-endian.
    const __m128i shufMask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // The SHA instructions want the eight state words grouped as ABEF and CDGH, so the plain
    // a-to-h order is rearranged once before the loop and restored once after it, not per block.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);               // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);         // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);      // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        // msgs holds the last four groups of four schedule words, indexed by group mod 4.
        __m128i msgs[4];
        for (int i = 0; i < 4; ++i)
            msgs[i] =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), shufMask);
#pragma GCC unroll 16
        for (int r = 0; r < 16; ++r) {
            if (r >= 4) {
                // Builds the next four schedule words. msgs[r & 3] is the oldest group, 16 words
                // back, and is overwritten at the end; msg1 adds the s0 terms to it, the alignr
                // supplies the words 7 back, and msg2 adds the s1 terms. For r = 4 this makes
                // words 16 to 19 from groups 0 to 3.
                const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(msgs[r & 3], msgs[(r + 1) & 3]),
                                                _mm_alignr_epi8(msgs[(r + 3) & 3], msgs[(r + 2) & 3], 4));
                msgs[r & 3] = _mm_sha256msg2_epu32(t, msgs[(r + 3) & 3]);
            }
            __m128i msg =
                _mm_add_epi32(msgs[r & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK[4 * r])));
            // Each call runs two rounds with the two low words of msg and returns the new ABEF,
            // while the old ABEF serves as the new CDGH. The two variables therefore swap roles,
            // and the second call swaps them back, completing four rounds.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Moves the upper two words down for the second pair of rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// Checks every extension compressShaNi relies on: SHA, SSE4.1 for the blend, and SSSE3 for the
// byte shuffle and alignr. The sha bit is saved before the second query because that reuses the
// same four variables.
bool haveShaNi() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = (b >> 29) & 1;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool sse41 = (c >> 19) & 1;
    const bool ssse3 = (c >> 9) & 1;
    return sha && sse41 && ssse3;
}
#endif

using CompressFn = void (*)(uint32_t*, const unsigned char*, size_t);

CompressFn compressFunction() {
#ifdef EDO_SHA256_X86
    // The processor is probed once, on first use; initialisation of a local static is thread-safe.
    static const CompressFn fn = haveShaNi() ? compressShaNi : compressPortable;
    return fn;
#else
    return compressPortable;
#endif
}

} // namespace

Sha256::Sha256(Engine engine)
    : compress_(engine == Engine::Portable ? compressPortable : compressFunction()),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {
}

void Sha256::update(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += size;
    const CompressFn compress = compress_;
    if (buffered_ > 0) {
        // Tops up a partial block first. With 10 bytes buffered and 150 arriving, 54 complete the
        // block, 64 are compressed directly and 32 stay buffered.
        const size_t take = std::min(size, 64 - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        // Without this return the code below would set buffered_ to 0 and lose the bytes gathered
        // so far.
        if (buffered_ < 64)
            return;
        compress(state_, buffer_, 1);
        buffered_ = 0;
    }
    if (size >= 64) {
        // Whole blocks are compressed straight from the caller's memory, without passing through
        // the buffer.
        compress(state_, p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    std::memcpy(buffer_, p, size);
    // On return buffered_ is below 64, which the padding arithmetic in finishHex relies on.
    buffered_ = size;
}

std::string Sha256::finishHex() {
    // Taken before the padding goes through update(), which would add the padding to length_.
    const uint64_t bits = length_ * 8;
    unsigned char pad[72] = {0x80};
    // Leaves room for the 8-byte length at the end of a block. With 3 bytes buffered padLen is 53,
    // and 3 + 53 + 8 = 64; with 56 the length no longer fits, so padLen is 64 and the padding runs
    // to 128. That is the longest case and fills all 72 bytes of pad.
    const size_t padLen = (buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    for (int i = 0; i < 8; ++i)
        pad[padLen + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(pad, padLen + 8);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint32_t w : state_) {
        // Highest four bits first, which gives the usual big-endian digest text.
        for (int shift = 28; shift >= 0; shift -= 4)
            out.push_back(kHex[(w >> shift) & 0xF]);
    }
    return out;
}

std::string sha256(const std::string& data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.finishHex();
}

} // namespace edo
