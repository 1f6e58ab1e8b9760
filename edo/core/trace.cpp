/*
 * Sends each message to a private file and to stderr independently; the path lives in a
 * function-local static, built on first use.
 */
#include "edo/core/trace.h"

#include <cstdio>
#include <cstdlib>

#include "edo/core/private_files.h"

namespace edo {

std::string& traceFilePath() {
    static std::string path;
    return path;
}

void setTraceFile(const std::string& path) {
    traceFilePath() = path;
}

void trace(const std::string& message) {
    const std::string line = "[edo] " + message + "\n";
    const std::string& path = traceFilePath();
    if (!path.empty())
        appendToPrivateFile(path, line);
    const char* flag = std::getenv("EDO_TRACE");
    // Unset, empty or starting with 0, as in "01", means off.
    if (flag && flag[0] != '\0' && flag[0] != '0') {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace edo
