// Whatever the reader accepts, the writer writes back in a form the reader
// reads as the same profile; the loader agrees with the reader and keeps the
// profile it was given when the text is rejected.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scanner/scancore/scanner_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    scancore::ScannerProfile read;
    const bool accepted = scancore::readProfile(text, read);
    if (accepted) {
        const std::string written = scancore::writeProfile(read);
        scancore::ScannerProfile again;
        if (!scancore::readProfile(written, again) || !(again == read) ||
            scancore::writeProfile(again) != written)
            std::abort();
    }
    scancore::ScannerProfile kept;
    kept.deviceId = "COM9";
    if (scancore::loadProfile(text, kept) != accepted)
        std::abort();
    if (!accepted && kept.deviceId != "COM9")
        std::abort();
    if (accepted && !(kept == read))
        std::abort();
    return 0;
}
