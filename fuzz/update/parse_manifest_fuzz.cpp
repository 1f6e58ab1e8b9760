// Any manifest text is either refused with a reason, leaving the record as it
// was, or read into a record that keeps every rule of a manifest.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace upd = brevanta::services::update;
    upd::Manifest m;
    m.version = "untouched";
    std::string error;
    if (!upd::parseManifest(text, m, error)) {
        if (error.empty() || m.version != "untouched" || !m.file.empty())
            std::abort();
        return 0;
    }
    if (m.product != "ulmar-edo" || m.version.empty() || m.file.empty() || m.size <= 0 ||
        m.sha256.size() != 64)
        std::abort();
    if (m.file.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        m.file.find("..") != std::string::npos)
        std::abort();
    for (const char c : m.sha256) {
        if (c >= 'A' && c <= 'Z')
            std::abort();
    }
    // Versions order both ways alike.
    if (upd::compareVersions(m.version, m.minVersion) != -upd::compareVersions(m.minVersion, m.version))
        std::abort();
    if (upd::compareVersions(m.version, m.version) != 0)
        std::abort();
    return 0;
}
