#pragma once
// Function keys as they travel inside frames: ESC, "[F", the key number in
// decimal and "]". Keyboard-mode frame assembly types F1 to F12 this way;
// decoding, the reference check and every visible form of a frame read it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scancore {

// 1 to 10 for the make codes 0x3B to 0x44, 11 for 0x57, 12 for 0x58, else 0.
int functionKeyNumber(uint16_t scanCode);
// The make code of F1 to F12, else 0.
uint16_t functionKeyScanCode(int number);
// ESC "[F" number "]".
std::string functionKeyMarker(int number);

// Length of the valid marker that starts at pos (ESC "[F", one or two
// digits, "]"), or 0 when none starts there; number receives the key number.
size_t functionKeyMarkerAt(std::string_view text, size_t pos, int* number = nullptr);

// Position of the first valid marker at or after from, or npos; length
// receives its length.
size_t findFunctionKeyMarker(std::string_view text, size_t from, size_t* length = nullptr);

} // namespace scancore
