#include "services/update/member_path.h"

#include <filesystem>

namespace brevanta::services::update {

bool memberRelativePath(const std::string& name, std::string& relative) {
    if (name.empty() || name.find('\0') != std::string::npos || name.find(':') != std::string::npos ||
        name.find("..") != std::string::npos)
        return false;
    // A line break or another control byte would make the list of staged
    // files that the updater reads ambiguous; no program file has one.
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    if (name.front() == '/' || name.front() == '\\')
        return false;
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    if (out.empty())
        return false;
    // The last word: joined to a folder, the path must stay below it.
    const std::filesystem::path base("/stage");
    const std::filesystem::path inside = (base / out).lexically_normal().lexically_relative(base);
    if (inside.empty() || inside.is_absolute() || *inside.begin() == "..")
        return false;
    if (name.back() == '/' || name.back() == '\\')
        out += '/';
    relative = std::move(out);
    return true;
}

} // namespace brevanta::services::update
