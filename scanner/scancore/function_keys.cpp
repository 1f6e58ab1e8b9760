/*
 * Converts between keyboard make codes, function key numbers and the text markers that carry them
 * in frames. The marker form is checked in functionKeyMarkerAt alone; findFunctionKeyMarker tries
 * it at each ESC, so both agree on what is valid.
 */
#include "scanner/scancore/function_keys.h"

namespace scancore {

namespace {
constexpr char kEsc = 0x1B;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

int functionKeyNumber(uint16_t scanCode) {
    if (scanCode >= 0x3B && scanCode <= 0x44)
        return scanCode - 0x3B + 1;
    if (scanCode == 0x57)
        return 11;
    if (scanCode == 0x58)
        return 12;
    return 0;
}

uint16_t functionKeyScanCode(int number) {
    if (number >= 1 && number <= 10)
        return uint16_t(0x3B + number - 1);
    if (number == 11)
        return 0x57;
    if (number == 12)
        return 0x58;
    return 0;
}

std::string functionKeyMarker(int number) {
    return std::string(1, kEsc) + "[F" + std::to_string(number) + "]";
}

size_t functionKeyMarkerAt(std::string_view text, size_t pos, int* number) {
    // The shortest marker has five bytes, so the length test also covers the reads up to pos + 4.
    if (pos + 5 > text.size() || text[pos] != kEsc || text[pos + 1] != '[' || text[pos + 2] != 'F' ||
        !isDigit(text[pos + 3]))
        return 0;
    size_t end = pos + 4;
    if (isDigit(text[end]))
        ++end;
    // A second digit moves end to pos + 5, which may be past the text: ESC "[F12" without "]" is
    // rejected here.
    if (end >= text.size() || text[end] != ']')
        return 0;
    if (number) {
        int n = 0;
        for (size_t i = pos + 3; i < end; ++i)
            n = n * 10 + (text[i] - '0');
        *number = n;
    }
    return end + 1 - pos;
}

size_t findFunctionKeyMarker(std::string_view text, size_t from, size_t* length) {
    // An ESC that starts no valid marker is passed over; length is written only on success.
    for (size_t pos = text.find(kEsc, from); pos != std::string_view::npos; pos = text.find(kEsc, pos + 1)) {
        if (const size_t len = functionKeyMarkerAt(text, pos)) {
            if (length)
                *length = len;
            return pos;
        }
    }
    return std::string_view::npos;
}

} // namespace scancore
