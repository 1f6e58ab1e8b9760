#include "edo/core/text.h"

#include <array>
#include <bit>
#include <cstring>

namespace edo {

namespace {

// Code points of the bytes 0x80-0xFF of Windows-1251; 0x98 is unassigned (0).
constexpr uint16_t kCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// UTF-8 form of every Windows-1251 byte, "?" for the unassigned 0x98.
struct Utf8Sequence {
    char bytes[3];
    uint8_t size;
};

constexpr std::array<Utf8Sequence, 256> makeCp1251Utf8() {
    std::array<Utf8Sequence, 256> table{};
    for (int b = 0; b < 256; ++b) {
        Utf8Sequence& out = table[b];
        const uint32_t c = b < 0x80 ? uint32_t(b) : kCp1251[b - 0x80];
        if (b >= 0x80 && c == 0) {
            out.bytes[0] = '?';
            out.size = 1;
        } else if (c < 0x80) {
            out.bytes[0] = static_cast<char>(c);
            out.size = 1;
        } else if (c < 0x800) {
            out.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            out.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            out.size = 2;
        } else {
            out.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            out.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            out.size = 3;
        }
    }
    return table;
}

constexpr std::array<Utf8Sequence, 256> kCp1251Utf8 = makeCp1251Utf8();

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t loadWord(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Index of the first byte (in memory order) whose high bit is set in
// highBits, a non-zero word masked with kHighBits.
size_t firstHighByte(uint64_t highBits) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(highBits)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(highBits)) / 8;
}

// Length of the UTF-8 form of size bytes of Windows-1251 text. The bytes
// 0xC0-0xFF, the letters А-я, take two bytes each; a byte with both high
// bits set is found for a whole word at once by shifting bit 6 onto bit 7.
size_t utf8LengthOfCp1251(const unsigned char* in, size_t size) {
    size_t total = size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t word = loadWord(in + i);
        const uint64_t high = word & kHighBits;
        if (high == 0)
            continue;
        const uint64_t letters = word & (word << 1) & kHighBits;
        // Each marked byte holds one bit; the product adds them up in the top byte.
        total += static_cast<size_t>(((letters >> 7) * 0x0101010101010101ULL) >> 56);
        for (uint64_t other = high & ~letters; other != 0; other &= other - 1)
            total += kCp1251Utf8[in[i + firstHighByte(other)]].size - 1u;
    }
    for (; i < size; ++i)
        total += kCp1251Utf8[in[i]].size - 1u;
    return total;
}

// ASCII is written alike in Windows-1251 and UTF-8, so the text is taken
// eight bytes at a time: the ASCII bytes of a word up to its first other byte
// are copied with one store, then that byte and the non-ASCII bytes right
// after it go through the table.
std::string cp1251BytesToUtf8(const unsigned char* in, size_t size) {
    const size_t total = utf8LengthOfCp1251(in, size);
    // Stores run up to eight bytes past the text written so far; the spare
    // bytes at the end take that overhang and are cut off afterwards.
    std::string out(total + 8, '\0');
    char* to = out.data();
    size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            const uint64_t word = loadWord(in + i);
            const uint64_t high = word & kHighBits;
            const size_t ascii = high == 0 ? 8 : firstHighByte(high);
            std::memcpy(to, &word, 8);
            to += ascii;
            i += ascii;
            if (ascii == 8)
                continue;
        }
        do {
            const Utf8Sequence& sequence = kCp1251Utf8[in[i++]];
            std::memcpy(to, sequence.bytes, 3);
            to += sequence.size;
        } while (i < size && in[i] >= 0x80);
    }
    out.resize(total);
    return out;
}

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The windows-1251 byte of every character of the Basic Multilingual Plane,
// 0 where it has none: a table look-up per character instead of a search
// through the 128 upper bytes (the reader of a windows-1251 title turns every
// name it looks for into that spelling).
const std::array<unsigned char, 0x10000>& cp1251Bytes() {
    static const auto* table = [] {
        auto* bytes = new std::array<unsigned char, 0x10000>{};
        for (int i = 0; i < 128; ++i) {
            unsigned char& slot = (*bytes)[kCp1251[i]];
            if (kCp1251[i] >= 0x80 && slot == 0)
                slot = static_cast<unsigned char>(0x80 + i);
        }
        return bytes;
    }();
    return *table;
}

char toCp1251(uint32_t c) {
    if (c < 0x80)
        return static_cast<char>(c);
    const unsigned char byte = c < 0x10000 ? cp1251Bytes()[c] : 0;
    return byte != 0 ? static_cast<char>(byte) : '?';
}

} // namespace

std::string cp1251ToUtf8(std::string_view text) {
    return cp1251BytesToUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string cp1251ToUtf8(const std::vector<uint8_t>& bytes) {
    return cp1251BytesToUtf8(bytes.data(), bytes.size());
}

std::string utf8ToCp1251(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        // Only well-formed two- and three-byte sequences are characters; an
        // overlong form, a surrogate or a broken sequence is one "?" per byte,
        // so it can never turn into an ASCII character such as '"' or '<'.
        if ((b0 & 0xE0) == 0xC0 && i + 1 < n && isContinuation(p[i + 1])) {
            const uint32_t c = (uint32_t(b0 & 0x1F) << 6) | (p[i + 1] & 0x3F);
            if (c >= 0x80) {
                out.push_back(toCp1251(c));
                i += 2;
                continue;
            }
        } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n && isContinuation(p[i + 1]) && isContinuation(p[i + 2])) {
            const uint32_t c =
                (uint32_t(b0 & 0x0F) << 12) | (uint32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                out.push_back(toCp1251(c));
                i += 3;
                continue;
            }
        }
        out.push_back('?');
        ++i;
    }
    return out;
}

std::string xmlEncodingOf(const std::vector<uint8_t>& xml) {
    const std::string head(xml.begin(),
                           xml.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(xml.size(), 200)));
    if (head.size() <= 8)
        return "utf-8";
    const size_t at = head.find("encoding=");
    if (at == std::string::npos)
        return "utf-8";
    const size_t open = head.find_first_of("\"'", at);
    if (open == std::string::npos || open + 1 >= head.size())
        return "utf-8";
    const size_t close = head.find(head[open], open + 1);
    if (close == std::string::npos)
        return "utf-8";
    std::string name = head.substr(open + 1, close - open - 1);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

bool isAllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::vector<uint8_t> toBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string bytesToString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+' || c == '-')
            value = 62;
        else if (c == '/' || c == '_')
            value = 63;
        else
            continue;
        bits = (bits << 6) | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string partyLabel(const PartyInfo& party) {
    std::string label = party.name.empty() ? std::string("(без наименования)") : party.name;
    if (!party.inn.empty())
        label += " · ИНН " + party.inn;
    if (!party.kpp.empty())
        label += " / КПП " + party.kpp;
    return label;
}

} // namespace edo
