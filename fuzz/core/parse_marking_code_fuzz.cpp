// Reading a marking code never fails loudly and never returns an empty code;
// all readers agree; the first input byte picks the scanner's separator.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "edo/core/marking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string code(reinterpret_cast<const char*>(data), size);
    const std::string separator = size > 0 ? std::string(1, code[0]) : std::string();
    for (const std::string& sep : {std::string(), separator}) {
        const auto result = edo::parseMarkingCode(code, sep);
        if (result && result->gtin.empty() && result->serial.empty())
            std::abort();
        // The reader that fills a given code agrees, whatever it held before.
        edo::MarkCode filled{"01234567890123", "stale"};
        if (edo::readMarkingCode(code, filled, sep) != result.has_value() || (result && filled != *result))
            std::abort();
        if (result && result->gtin.size() < 14 && !result->gtin.empty() &&
            result->gtin.find_first_not_of("0123456789") == std::string::npos)
            std::abort(); // an all-digit GTIN is always padded to 14
    }
    // The quick reading of codes in documents, when it reads the code at
    // all, reads it as the long one does.
    std::string_view gtin, serial;
    if (edo::readUsualMarkingCode(code, gtin, serial)) {
        const auto result = edo::parseMarkingCode(code);
        if (!result || gtin != result->gtin || serial != result->serial)
            std::abort();
    }
    edo::isTransportPackageCode(code);
    return 0;
}
