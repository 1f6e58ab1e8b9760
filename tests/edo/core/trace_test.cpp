/*
 * Checks where a trace line ends up: in the file that was set, and on stderr when EDO_TRACE asks
 * for it. Both settings belong to the whole process, so the order of steps matters, and the file's
 * content is compared once after all the writes.
 */
#include "edo/core/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Trace, WritesLinesToFileAndStderrOnRequest) {
    // The process id keeps runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("trace-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "startup-error.log";

    ::unsetenv("EDO_TRACE");
    edo::setTraceFile("");
    testing::internal::CaptureStderr();
    edo::trace("nothing anywhere");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    edo::setTraceFile(file.string());
    EXPECT_EQ(edo::traceFilePath(), file.string());
    {
        // Another writer holding the same file open does not stop the trace.
        std::ofstream other(file, std::ios::app);
        other << "2026-01-01T00:00:00  start\n";
        other.flush();
        edo::trace("first\nsecond");
    }

    // An empty value or one beginning with 0, even "0yes", keeps stderr quiet. The variable
    // changes between calls, so a value remembered from the first call would fail.
    struct Case {
        const char* value;
        bool toStderr;
    } cases[] = {{"0", false}, {"0yes", false}, {"", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        ::setenv("EDO_TRACE", c.value, 1);
        testing::internal::CaptureStderr();
        edo::trace("x");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.toStderr ? "[edo] x\n" : "") << c.value;
    }
    ::unsetenv("EDO_TRACE");

    // All five "x" lines are here, since the variable affects stderr only. The two-line message
    // gets one prefix.
    EXPECT_EQ(readAll(file),
              "2026-01-01T00:00:00  start\n[edo] first\nsecond\n[edo] x\n[edo] x\n[edo] x\n[edo] x\n[edo] x\n");

    // A file that cannot be opened loses the line silently.
    edo::setTraceFile((dir / "missing" / "f.log").string());
    edo::trace("lost");
    std::filesystem::remove_all(dir);
}

} // namespace
