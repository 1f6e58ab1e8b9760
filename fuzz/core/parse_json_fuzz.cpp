// Any input either fails with an error text, or parses to a value whose dump
// reads back to the same dump.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "edo/core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const edo::JsonValue value = edo::parseJson(text, &error);
    if (!error.empty()) {
        if (!value.isNull())
            std::abort();
        return 0;
    }
    const std::string dumped = value.dump();
    std::string again;
    const edo::JsonValue back = edo::parseJson(dumped, &again);
    // Non-finite numbers have no JSON text; everything else must survive.
    if (dumped.find("nan") == std::string::npos && dumped.find("inf") == std::string::npos) {
        if (!again.empty() || back.dump() != dumped)
            std::abort();
    }
    return 0;
}
