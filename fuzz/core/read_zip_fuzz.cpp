// Any archive is either refused with an error text or read into members that
// the writer stores and the reader reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "edo/core/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive(reinterpret_cast<const char*>(data), size);
    std::vector<edo::ZipEntry> entries;
    std::string error;
    if (!edo::readZip(archive, entries, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::vector<edo::ZipEntry> back;
    if (!edo::readZip(edo::writeZip(entries), back, error) || back.size() != entries.size())
        std::abort();
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].name != entries[i].name || back[i].data != entries[i].data)
            std::abort();
    }
    std::string out;
    edo::inflateRaw(archive, 1 << 16, out, error);
    if (out.size() > (1 << 16))
        std::abort();
    return 0;
}
