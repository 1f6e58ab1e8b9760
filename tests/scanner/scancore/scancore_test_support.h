#pragma once
// Bytes and codes the scancore tests share.
#include <ostream>
#include <string>

#include "scanner/scancore/scanner_wizard.h"

namespace scancore {

inline void PrintTo(const ScannerProfile& p, std::ostream* os) {
    *os << visibleText(writeProfile(p));
}

} // namespace scancore

namespace scancore::testing {

inline const std::string GS = "\x1D";
inline const std::string ESC = "\x1B";
inline const std::string F8 = ESC + "[F8]";
inline const std::string kGtin = "04607097291111"; // valid check digit

// The wizard's test codes by step: ean13, gs1_128, dm_tobacco, dm_long, dm_charset.
inline const WizardTestCode& testCode(int step) {
    return wizardTestCodes()[size_t(step)];
}

inline std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

inline std::string withoutGs(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\x1D')
            out += c;
    }
    return out;
}

// Control bytes shown by name, for readable failure messages.
inline std::string shown(const std::string& text) {
    return visibleText(text);
}

} // namespace scancore::testing
