// Decoding never fails and keeps its promises: the device is the one given,
// the kind is known, a guess is flagged and explained, and restoring group
// separators only ever inserts GS. The first input byte picks the profile:
// bit 0 GS dropped, bits 1-2 the terminator, bit 3 a prefix, bit 4 a suffix,
// bits 5-6 the GS substitute.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanner/scancore/decode_frame.h"
#include "scanner/scancore/gs1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t bits = data[0];
    const std::string frame(reinterpret_cast<const char*>(data) + 1, size - 1);
    scancore::ScannerProfile profile;
    profile.gsMissing = bits & 1;
    static const char* const terminators[] = {"", "\r\n", "\t", "\r"};
    profile.terminator = terminators[(bits >> 1) & 3];
    profile.prefix = bits & 8 ? "PRE" : "";
    profile.suffix = bits & 16 ? "~" : "";
    static const char* const substitutes[] = {"", "~", "<GS>", "\x1B[F8]"};
    profile.gsSubstitute = substitutes[(bits >> 5) & 3];

    const scancore::ScanEvent e = scancore::decodeFrame(profile, frame, "dev");
    const int kind = int(e.kind);
    if (e.device != "dev" || kind < 0 || kind > 12 || (e.text.empty() != (kind == 0)))
        std::abort();
    if ((e.gsGuess && !(e.gsRepaired && e.suspect)) || (e.suspect && e.warnings.empty()) ||
        (e.truncated && !e.suspect))
        std::abort();
    if (profile.gsMissing) {
        profile.gsMissing = false;
        const scancore::ScanEvent plain = scancore::decodeFrame(profile, frame, "dev");
        const std::string restoredWithout = scancore::withoutGroupSeparators(e.text);
        if (e.gsRepaired ? restoredWithout != plain.text : e.text != plain.text)
            std::abort();
    } else if (e.gsRepaired) {
        std::abort();
    }
    return 0;
}
