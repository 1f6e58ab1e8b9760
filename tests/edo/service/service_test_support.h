#pragma once
// Helpers of the service tests: a temporary folder and readers of the files
// the service writes; the shared fakes (signing provider, scriptable
// operator) come with them.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>

#include "edo/core/dates.h"
#include "edo/core/trace.h"
#include "tests/fakes/fake_provider.h"
#include "tests/fakes/scripted_operator.h"

namespace edo::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "edo-service-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace edo::testing
