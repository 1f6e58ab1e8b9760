#include "edo/core/trace.h"

#include <cstdio>
#include <cstdlib>

namespace edo {

std::string& traceFilePath() {
    static std::string path;
    return path;
}

void setTraceFile(const std::string& path) { traceFilePath() = path; }

void trace(const std::string& message) {
    const std::string line = "[edo] " + message + "\n";
    const std::string& path = traceFilePath();
    if (!path.empty()) {
        if (FILE* f = std::fopen(path.c_str(), "a")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fflush(f);
            std::fclose(f);
        }
    }
    const char* flag = std::getenv("EDO_TRACE");
    if (flag && flag[0] != '\0' && flag[0] != '0') {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace edo
