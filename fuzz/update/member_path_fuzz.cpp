// Any member name is either refused or mapped to a clean relative path that
// stays below the staging folder and maps to itself again.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/update/member_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string relative;
    if (!brevanta::services::update::memberRelativePath(name, relative)) {
        // A refused name must also leave the output empty.
        if (!relative.empty())
            std::abort();
        return 0;
    }
    // The explicit length 3 keeps the zero byte in the searched set; a plain literal would end
    // before it.
    if (relative.empty() || relative.front() == '/' ||
        relative.find_first_of(std::string(":\\\0", 3)) != std::string::npos)
        std::abort();
    // One trailing slash is allowed and dropped here, so "a/" is checked as "a", while "a//" still
    // leaves an empty last part.
    const std::string file = relative.back() == '/' ? relative.substr(0, relative.size() - 1) : relative;
    size_t start = 0;
    // With <=, the empty part after a final slash is checked too; the last part sets start to size
    // + 1, which ends the loop.
    while (start <= file.size()) {
        size_t end = file.find('/', start);
        if (end == std::string::npos)
            end = file.size();
        const std::string part = file.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            std::abort();
        start = end + 1;
    }
    const std::filesystem::path stage("/stage/dir");
    const std::string joined = (stage / file).lexically_normal().string();
    // The slash ending the prefix rules out the folder itself and siblings such as "/stage/dirty".
    if (joined.rfind("/stage/dir/", 0) != 0)
        std::abort();
    std::string again;
    if (!brevanta::services::update::memberRelativePath(relative, again) || again != relative)
        std::abort();
    return 0;
}
