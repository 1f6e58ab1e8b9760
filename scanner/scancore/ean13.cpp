/*
 * Draws an EAN-13 symbol as one row of 95 modules, 1 for a bar and 0 for a space. The payload is
 * reduced to its digits, completed with a check digit if there are 12, and written as guard, six
 * left digits, centre, six right digits and guard: 3 + 42 + 5 + 42 + 3. A digit count other than
 * 12 or 13 gives an empty matrix and leaves digitsOut untouched.
 */
#include "scanner/scancore/barcode_encoders.h"

namespace scancore {

namespace {

// The L set; R is its complement and G the R set reversed.
constexpr const char* kLeftOdd[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                      "0110001", "0101111", "0111011", "0110111", "0001011"};
// Which of digits 2 to 7 take the G set, by the first digit.
constexpr const char* kParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                     "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

void append(std::vector<uint8_t>& out, std::string_view bits) {
    for (char b : bits)
        out.push_back(b == '1');
}

} // namespace

BarcodeMatrix encodeEan13(std::string_view payload, std::string* digitsOut) {
    std::string digits;
    for (char c : payload) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    if (digits.size() == 12) {
        // Weights run 3, 1, 3 from the rightmost digit: 123456789012 sums to 92, so the check
        // digit is 8. The outer % 10 turns 10 into 0.
        int sum = 0;
        for (size_t i = 0; i < 12; ++i)
            sum += (digits[11 - i] - '0') * (i % 2 == 0 ? 3 : 1);
        digits += char('0' + (10 - sum % 10) % 10);
    }
    if (digits.size() != 13)
        return {};
    if (digitsOut)
        *digitsOut = digits;

    BarcodeMatrix m;
    m.width = 95;
    m.height = 1;
    m.modules.reserve(95);
    append(m.modules, "101");
    // The first digit gets no modules of its own; it shows only in the choice of L and G sets.
    const char* parity = kParity[digits[0] - '0'];
    for (int i = 1; i <= 6; ++i) {
        const std::string_view left = kLeftOdd[digits[size_t(i)] - '0'];
        if (parity[i - 1] == 'L') {
            append(m.modules, left);
        } else {
            // Digit 0 is 0001101 in L and becomes 0100111 here.
            for (auto it = left.rbegin(); it != left.rend(); ++it)
                m.modules.push_back(*it == '0'); // G: the complement, reversed
        }
    }
    append(m.modules, "01010");
    for (size_t i = 7; i <= 12; ++i) {
        for (char b : std::string_view(kLeftOdd[digits[i] - '0']))
            m.modules.push_back(b == '0'); // R: the complement
    }
    append(m.modules, "101");
    return m;
}

} // namespace scancore
