#pragma once
// Bytes and codes the scancore tests share.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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

// The default profile's whole text, as "scanner-profile.json" holds it.
inline const std::string kDefaultProfileText = "{\n"
                                               "    \"transport\": \"hid\",\n"
                                               "    \"deviceId\": \"\",\n"
                                               "    \"deviceName\": \"\",\n"
                                               "    \"prefix\": \"\",\n"
                                               "    \"suffix\": \"\",\n"
                                               "    \"terminator\": \"\",\n"
                                               "    \"gsSubstitute\": \"\",\n"
                                               "    \"gsMissing\": false,\n"
                                               "    \"aimId\": false,\n"
                                               "    \"burstGapMs\": 60,\n"
                                               "    \"frameTimeoutMs\": 140,\n"
                                               "    \"minLength\": 4,\n"
                                               "    \"maxGapMs\": -1,\n"
                                               "    \"baud\": 9600,\n"
                                               "    \"dataBits\": 8,\n"
                                               "    \"parity\": \"N\",\n"
                                               "    \"stopBits\": 1,\n"
                                               "    \"rtsCts\": false,\n"
                                               "    \"configured\": false,\n"
                                               "    \"exclusiveCapture\": false\n"
                                               "}\n";

// The text with string fields set: each `"key": ""` becomes `"key": "value"`
// (the value as it stands). A field that is not there empty leaves a mark no
// profile text holds, so the comparison fails.
inline std::string withStringFields(std::string text,
                                    const std::vector<std::pair<std::string, std::string>>& fields) {
    for (const auto& [key, value] : fields) {
        const std::string empty = "\"" + key + "\": \"\"";
        const size_t at = text.find(empty);
        if (at == std::string::npos)
            return text + "<no empty field " + key + ">";
        text.replace(at, empty.size(), "\"" + key + "\": \"" + value + "\"");
    }
    return text;
}

// Control bytes shown by name, for readable failure messages.
inline std::string shown(const std::string& text) {
    return visibleText(text);
}

} // namespace scancore::testing
