#include "platform/crash/crash_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brevanta::platform;

namespace {

// Read at run time, so the compiler cannot see the bad store coming.
volatile std::uintptr_t g_unmappedAddress = 16;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string report(std::uint64_t base, std::uint64_t address, unsigned code) {
    char buf[1024];
    const std::size_t n = formatCrashReport(buf, sizeof buf, "2026-01-02T03:04:05", base, address, code);
    return std::string(buf, n);
}

} // namespace

TEST(CrashReport, TimestampsFromUnixTimeAndOffset) {
    struct Case {
        std::int64_t t;
        long offset;
        const char* expected;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00"},
        {951782400, 0, "2000-02-29T00:00:00"}, // leap day
        {1798761599, 0, "2026-12-31T23:59:59"},
        {1798761599, 3 * 3600, "2027-01-01T02:59:59"}, // east of UTC crosses the year
        {0, -3600, "1969-12-31T23:00:00"},             // west of UTC before the epoch
    };
    for (const Case& c : cases) {
        char out[20];
        formatTimestamp(out, c.t, c.offset);
        EXPECT_STREQ(out, c.expected) << c.t << " " << c.offset;
    }
}

TEST(CrashReport, TwoLinesInLowerCaseHexWithoutLeadingZeros) {
    EXPECT_EQ(
        report(0x400000, 0x401a2b, 11),
        "2026-01-02T03:04:05  [CRASH] база модуля 0x400000, смещение внутри exe 0x1a2b\n"
        "2026-01-02T03:04:05  [CRASH] Необработанное исключение Windows 0xb по адресу 0x401a2b - "
        "программа аварийно завершилась. Это НЕ обычное C++ исключение, try/catch его поймать не может.\n");
}

TEST(CrashReport, AddressBelowTheBaseWrapsToSixteenDigits) {
    const std::string text = report(0x55d000000000, 0x1000, 6);
    EXPECT_NE(text.find("смещение внутри exe 0xffffaa3000001000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Windows 0x6 по адресу 0x1000 "), std::string::npos) << text;
}

TEST(CrashReport, TooSmallBufferGivesNothing) {
    char buf[40];
    EXPECT_EQ(formatCrashReport(buf, sizeof buf, "2026-01-02T03:04:05", 1, 2, 3), 0u);
}

TEST(CrashReport, ExecutableBaseIsTheLoadAddressOfThisProgram) {
    const std::uint64_t base = executableBase();
    const auto self = reinterpret_cast<std::uintptr_t>(&executableBase);
    EXPECT_NE(base, 0u); // the test program is position independent
    EXPECT_LT(base, self);
    EXPECT_LT(self - base, 256u * 1024 * 1024);
}

// Each fatal signal, raised for real in a child process: the two lines go to
// every log file that can be opened, and the child dies by that signal.
TEST(CrashReport, FatalSignalsWriteTwoLinesAndEndTheProcessBySignal) {
    struct Case {
        int sig;
        const char* hex;
        void (*crash)();
    } cases[] = {
        {SIGSEGV, "b", [] { *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1; }},
        {SIGABRT, "6", [] { std::abort(); }},
        {SIGFPE, "8", [] { std::raise(SIGFPE); }},
        {SIGILL, "4", [] { __builtin_trap(); }},
        {SIGBUS, "7", [] { kill(getpid(), SIGBUS); }},
    };
    char tmpl[] = "/tmp/edo-crash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d  \[CRASH\] .*$)");

    for (const Case& c : cases) {
        const std::string first = dir + "/first-" + std::to_string(c.sig) + ".log";
        const std::string second = dir + "/second-" + std::to_string(c.sig) + ".log";
        const pid_t pid = fork();
        if (pid == 0) {
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            installCrashHandler({first, dir + "/missing/folder.log", "", second});
            c.crash();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << c.sig << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);

        for (const std::string& path : {first, second}) {
            const std::string text = readFile(path);
            std::istringstream in(text);
            std::string l;
            int count = 0;
            while (std::getline(in, l)) {
                EXPECT_TRUE(std::regex_match(l, line)) << l;
                ++count;
            }
            EXPECT_EQ(count, 2) << text;
            EXPECT_NE(text.find(std::string("Windows 0x") + c.hex + " по адресу 0x"), std::string::npos)
                << text;
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
