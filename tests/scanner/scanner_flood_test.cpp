// The real program with a serial scanner that floods its port for ten
// seconds: its memory stays within a bound, the flood is said once in the
// log, and SIGTERM still ends it (the exact time is measured by the
// scanner_serial_bench benchmark).
#include "tests/gtest_group/gtest_group.h"
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/scanner/support/flooded_program.h"
#include "tests/scanner/support/scanner_test_support.h"

using namespace scanner_testing;

namespace {

// What a flood may add to the program's resident memory: the frames that
// wait are bounded, so the growth is the interface's own (a few megabytes).
constexpr long kFloodGrowthBoundKb = 48 * 1024;
constexpr int kFloodSeconds = 10;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(SerialFlood, TheProgramKeepsItsMemoryAndEndsOnSigterm) {
    TempDir dir;
    const FloodReport r = floodProgram(EDO_PROGRAM_PATH, dir.path(), kFloodSeconds);
    ASSERT_TRUE(r.started) << r.log;
    std::printf("flood: %.1f MB sent, resident %ld -> %ld kB (+%ld kB), %.1f s of processor time in %d s, "
                "ended %.3f s after SIGTERM\n",
                double(r.bytesSent) / 1e6, r.baselineKb, r.peakKb, r.peakKb - r.baselineKb, r.cpuSeconds,
                kFloodSeconds, r.secondsToEnd);
    EXPECT_GT(r.bytesSent, 10'000'000) << "the port was read all along";
    EXPECT_LT(r.peakKb - r.baselineKb, kFloodGrowthBoundKb);
    EXPECT_TRUE(r.ended) << "SIGTERM did not end it within 30 s";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(count(r.log, "завершение по сигналу SIGTERM"), 1u) << r.log;
    const size_t told = count(r.log, "лишние коды отброшены");
    EXPECT_GE(told, 1u) << r.log;
    EXPECT_LE(told, 3u) << "one line per burst, not per dropped chunk\n" << r.log;
}

} // namespace

EDO_GTEST_MAIN(scanner_flood_test) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
