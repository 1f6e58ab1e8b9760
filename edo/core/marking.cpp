#include "edo/core/marking.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "edo/core/text.h"

namespace edo {

namespace {

constexpr char kGs = 0x1D;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text, size_t from, size_t count) {
    return count != 0 && from + count <= text.size() && isAllDigits(text.substr(from, count));
}

// Drops a scanner's symbology identifier, leading GS bytes and, when
// something is left, trailing CR/LF. A view into code: codes are read
// without copying.
std::string_view cleanCode(std::string_view s) {
    if (s.size() > 3 && s[0] == ']')
        s.remove_prefix(3);
    size_t lead = 0;
    while (lead < s.size() && s[lead] == kGs)
        ++lead;
    s.remove_prefix(lead);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// True when "91", "92" or "93" stands at that place of the serial.
bool isMarkerAt(std::string_view serial, size_t at) {
    return at + 1 < serial.size() && serial[at] == '9' &&
           (serial[at + 1] == '1' || serial[at + 1] == '2' || serial[at + 1] == '3');
}

// Where a serial glued to the elements after it ends: the first place of
// "91", else of "93", else of "92", when that place is 6, 7 or 13; npos when
// none is. Only the first place of each marker counts, so one look at the
// places 0-13 finds all three.
size_t gluedSerialEnd(std::string_view serial) {
    constexpr size_t kNone = std::string_view::npos;
    // The answer is a place where a marker stands; most serials have none at
    // those places.
    if (!isMarkerAt(serial, 6) && !isMarkerAt(serial, 7) && !isMarkerAt(serial, 13))
        return kNone;
    size_t first91 = kNone, first93 = kNone, first92 = kNone;
    const std::string_view head = serial.substr(0, 15); // places 0-13 and the byte after
    for (size_t i = 0; i + 1 < head.size(); ++i) {
        if (head[i] != '9')
            continue;
        size_t* first = nullptr;
        switch (head[i + 1]) {
        case '1':
            first = &first91;
            break;
        case '3':
            first = &first93;
            break;
        case '2':
            first = &first92;
            break;
        default:
            continue;
        }
        if (*first == kNone)
            *first = i;
    }
    for (const size_t at : {first91, first93, first92}) {
        if (at == 6 || at == 7 || at == 13)
            return at;
    }
    return kNone;
}

size_t fixedLength(std::string_view ai) {
    if (ai.size() == 2) {
        if (ai[0] == '0')
            return ai[1] == '1' ? 14 : ai[1] == '0' ? 18 : 0;
        return ai[0] == '1' && (ai[1] == '7' || ai[1] == '1') ? 6 : 0;
    }
    return ai == "8005" ? 6 : 0;
}

// The serial of the usual shape of a code in a document: "01", 14 bytes of
// GTIN, "21" and a non-empty serial up to the first GS or the end. The
// general reading below gives the same GTIN and serial for such a code; an
// empty view for any other shape.
std::string_view usualSerial(std::string_view s) {
    if (s.size() < 19 || std::memcmp(s.data(), "01", 2) != 0 || std::memcmp(s.data() + 16, "21", 2) != 0 ||
        s[18] == kGs)
        return {};
    // Serials are a few bytes long: eight bytes at a time in a register find
    // the GS sooner than a library call set up for long buffers.
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    size_t end = 19;
    if constexpr (std::endian::native == std::endian::little) {
        // The GS bytes of the eight bytes at place, each marked by its top
        // bit. The lowest marked byte is the first GS: a false mark can only
        // stand above a true one.
        const auto gsMarks = [&s](size_t place) {
            uint64_t word;
            std::memcpy(&word, s.data() + place, sizeof word);
            const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(kGs));
            return (x - kOnes) & ~x & (kOnes << 7);
        };
        for (; end + 8 <= s.size(); end += 8) {
            if (const uint64_t marks = gsMarks(end))
                return s.substr(18, end + static_cast<size_t>(std::countr_zero(marks)) / 8 - 18);
        }
        // The last bytes, as the last eight of the code: those before end
        // hold no GS, so a GS found stands at end or after.
        if (end < s.size()) {
            const size_t last = s.size() - 8;
            if (const uint64_t marks = gsMarks(last))
                return s.substr(18, last + static_cast<size_t>(std::countr_zero(marks)) / 8 - 18);
        }
        return s.substr(18);
    }
    while (end < s.size() && s[end] != kGs)
        ++end;
    return s.substr(18, end - 18);
}

// The GTIN and serial of a cleaned code of the usual shape (see
// usualSerial), glued elements cut off; false for any other shape.
bool usualParts(std::string_view s, std::string_view& gtin, std::string_view& serial) {
    serial = usualSerial(s);
    if (serial.empty())
        return false;
    gtin = s.substr(2, 14);
    if (const size_t cut = gluedSerialEnd(serial); cut != std::string_view::npos)
        serial = serial.substr(0, cut);
    return true;
}

} // namespace

bool readUsualMarkingCode(std::string_view code, std::string_view& gtin, std::string_view& serial) {
    // Codes in documents seldom carry what cleanCode drops: a symbology
    // identifier, leading GS bytes, a closing line break.
    if (code.empty() || code[0] == ']' || code[0] == kGs || code.back() == '\r' || code.back() == '\n')
        code = cleanCode(code);
    return usualParts(code, gtin, serial);
}

bool readMarkingCode(std::string_view code, MarkCode& out, const std::string& separator) {
    if (code.empty())
        return false;
    std::string_view s = cleanCode(code);
    // Only a code that holds the scanner's separator needs a copy to turn it
    // into GS.
    std::string withGs;
    if (separator.size() == 1 && s.find(separator[0]) != std::string_view::npos) {
        withGs.assign(s);
        for (char& c : withGs) {
            if (c == separator[0])
                c = kGs;
        }
        s = withGs;
    }
    if (s.size() < 2)
        return false;

    if (std::string_view gtin, serial; usualParts(s, gtin, serial)) {
        out.gtin.assign(gtin);
        out.serial.assign(serial);
        return true;
    }

    out.gtin.clear();
    out.serial.clear();
    size_t pos = 0;
    bool first = true;
    while (true) {
        if (!(isDigit(s[pos]) && isDigit(s[pos + 1]))) {
            if (first)
                return false;
            break;
        }
        std::string_view ai = s.substr(pos, 2);
        if (ai[0] == '8' && allDigits(s, pos, 4))
            ai = s.substr(pos, 4);
        const size_t start = pos + ai.size();
        size_t end;
        if (size_t fixed = fixedLength(ai)) {
            end = std::min(start + fixed, s.size());
        } else {
            end = s.find(kGs, start);
            if (end == std::string_view::npos)
                end = s.size();
        }
        if (end <= start) {
            if (first)
                return false;
            break;
        }
        if (ai == "01")
            out.gtin.assign(s.substr(start, end - start));
        else if (ai == "21")
            out.serial.assign(s.substr(start, end - start));
        pos = end;
        if (pos < s.size() && s[pos] == kGs)
            ++pos;
        first = false;
        if ((!out.gtin.empty() && !out.serial.empty()) || s.size() - pos < 2)
            break;
    }

    // A scanner that lost the group separators leaves the following elements
    // glued to the serial; cut them off at the usual serial lengths.
    const size_t cut = gluedSerialEnd(out.serial);
    if (cut != std::string::npos)
        out.serial.resize(cut);
    if (!out.gtin.empty() && out.gtin.size() < 14 && allDigits(out.gtin, 0, out.gtin.size()))
        out.gtin.insert(0, 14 - out.gtin.size(), '0');
    return !out.gtin.empty() || !out.serial.empty();
}

std::optional<MarkCode> parseMarkingCode(const std::string& code, const std::string& separator) {
    std::optional<MarkCode> result(std::in_place);
    if (!readMarkingCode(code, *result, separator))
        result.reset();
    return result;
}

bool isTransportPackageCode(const std::string& code) {
    const std::string_view s = cleanCode(code);
    if (s.size() >= 20 && s.compare(0, 2, "00") == 0 && allDigits(s, 2, 18))
        return true;
    return s.size() == 18 && allDigits(s, 0, 18);
}

} // namespace edo
