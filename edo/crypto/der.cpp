/*
 * Builds ASN.1 elements from the inside out and reads element headers back. The element encoders
 * all end in derTlv, which needs finished content because the length is written before it. Reading
 * goes the other way: readTlv describes one element, and a caller reads again at its offset to go
 * inside, or at offset plus length to reach the next sibling. No state is kept between calls.
 */
#include "edo/crypto/der.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace edo {

// Lengths below 128 take one byte; longer ones take a count byte and then the big-endian value
// without leading zeros. 200 gives 81 C8 and 300 gives 82 01 2C.
void derLength(Bytes& out, size_t size) {
    if (size < 128) {
        out.push_back(static_cast<uint8_t>(size));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    int count = 0;
    for (size_t v = size; v != 0; v >>= 8)
        bytes[count++] = static_cast<uint8_t>(v & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 + count));
    for (int i = count - 1; i >= 0; --i)
        out.push_back(bytes[i]);
}

Bytes derTlv(uint8_t tag, const Bytes& content) {
    Bytes out;
    // Six spare bytes cover the tag, the count byte and up to four length bytes.
    out.reserve(content.size() + 6);
    out.push_back(tag);
    derLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes derConcat(const std::vector<Bytes>& parts) {
    size_t total = 0;
    for (const auto& p : parts)
        total += p.size();
    Bytes out;
    out.reserve(total);
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes derSequence(const std::vector<Bytes>& parts) {
    return derTlv(0x30, derConcat(parts));
}

Bytes derSetOf(const std::vector<Bytes>& parts) {
    // DER orders SET OF elements by their encodings, compared as unsigned bytes;
    // a prefix sorts first (std::vector<uint8_t>'s lexicographic order).
    std::vector<Bytes> sorted = parts;
    // The caller's order is therefore not kept; signed attributes come out in the same order
    // however they were listed.
    std::stable_sort(sorted.begin(), sorted.end());
    return derTlv(0x31, derConcat(sorted));
}

Bytes derInteger(uint64_t value) {
    Bytes content;
    if (value == 0) {
        content.push_back(0);
    } else {
        for (uint64_t v = value; v != 0; v >>= 8)
            content.insert(content.begin(), static_cast<uint8_t>(v & 0xFF));
        // INTEGER is signed, so a set top bit needs a zero byte in front: 128 is encoded as 02 02
        // 00 80, while 127 is 02 01 7F.
        if (content.front() & 0x80)
            content.insert(content.begin(), 0);
    }
    return derTlv(0x02, content);
}

Bytes derOid(const std::string& dotted) {
    std::vector<uint64_t> arcs;
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        // Empty pieces between dots are skipped and add no arc.
        if (dot > start) {
            uint64_t v = 0;
            for (size_t i = start; i < dot && dotted[i] >= '0' && dotted[i] <= '9'; ++i)
                v = v * 10 + static_cast<uint64_t>(dotted[i] - '0');
            arcs.push_back(v);
        }
        start = dot + 1;
    }
    Bytes content;
    // Fewer than two arcs give an OID element with empty content.
    if (arcs.size() >= 2) {
        // The first two arcs share one byte: 1.2 becomes 1 * 40 + 2 = 42, or 2A.
        content.push_back(static_cast<uint8_t>(arcs[0] * 40 + arcs[1]));
        for (size_t i = 2; i < arcs.size(); ++i) {
            uint8_t groups[10];
            int count = 0;
            uint64_t v = arcs[i];
            // Splits the arc into 7-bit groups, lowest first, and then writes them in reverse with
            // the top bit set on all but the last. 643 is 5 * 128 + 3, hence 85 03. The do loop
            // makes a zero arc still yield one byte.
            do {
                groups[count++] = static_cast<uint8_t>(v & 0x7F);
                v >>= 7;
            } while (v != 0);
            for (int g = count - 1; g >= 0; --g)
                content.push_back(static_cast<uint8_t>(groups[g] | (g > 0 ? 0x80 : 0x00)));
        }
    }
    return derTlv(0x06, content);
}

Bytes derOctetString(const Bytes& bytes) {
    return derTlv(0x04, bytes);
}

Bytes derBitString(const Bytes& bytes) {
    Bytes content;
    content.reserve(bytes.size() + 1);
    // The leading byte is the number of unused bits in the last octet, zero for whole bytes.
    content.push_back(0);
    content.insert(content.end(), bytes.begin(), bytes.end());
    return derTlv(0x03, content);
}

Bytes derUtf8String(const std::string& text) {
    return derTlv(0x0C, Bytes(text.begin(), text.end()));
}

Bytes derUtcTime(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", (parts.tm_year + 1900) % 100,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // Thirteen characters: six two-digit fields and Z, as in 240305070809Z.
    return derTlv(0x17, Bytes(text, text + 13));
}

Bytes derContext(int tagNumber, const Bytes& content, bool constructed) {
    // Tag 0 gives A0 when constructed and 80 when primitive.
    const uint8_t tag = static_cast<uint8_t>(0x80 | (constructed ? 0x20 : 0x00) | (tagNumber & 0x1F));
    return derTlv(tag, content);
}

Bytes derAttribute(const std::string& oid, const Bytes& value) {
    return derSequence({derOid(oid), derSetOf({value})});
}

bool readTlv(const Bytes& data, size_t pos, Tlv& tlv) {
    const uint64_t n = data.size();
    if (static_cast<uint64_t>(pos) + 2 > n)
        return false;
    tlv.tag = data[pos];
    const uint8_t first = data[pos + 1];
    uint64_t length = 0;
    uint64_t header = 2;
    if (first < 0x80) {
        length = first;
    } else {
        const uint64_t k = first - 0x80;
        // Refuses 0x80, the indefinite form, and lengths of more than four bytes. The four-byte
        // limit also keeps the 64-bit sum of offset and length below from wrapping.
        if (k < 1 || k > 4)
            return false;
        if (static_cast<uint64_t>(pos) + 2 + k > n)
            return false;
        for (uint64_t i = 0; i < k; ++i)
            length = (length << 8) | data[pos + 2 + i];
        header = 2 + k;
    }
    tlv.headerLength = header;
    tlv.length = length;
    tlv.offset = pos + header;
    return tlv.offset + tlv.length <= n;
}

std::string oidToText(const Bytes& data, const Tlv& tlv) {
    if (tlv.length == 0 || tlv.offset >= data.size())
        return {};
    const uint64_t end = std::min<uint64_t>(tlv.offset + tlv.length, data.size());
    const uint8_t first = data[tlv.offset];
    std::string text = std::to_string(first / 40) + "." + std::to_string(first % 40);
    uint64_t v = 0;
    for (uint64_t i = tlv.offset + 1; i < end; ++i) {
        // Collects 7 bits per byte until one has a clear top bit: 86 F7 0D gives 6, then 6 * 128 +
        // 119 = 887, then 887 * 128 + 13 = 113549.
        v = v * 128 + (data[i] & 0x7F);
        if ((data[i] & 0x80) == 0) {
            text += '.';
            text += std::to_string(v);
            v = 0;
        }
    }
    return text;
}

} // namespace edo
