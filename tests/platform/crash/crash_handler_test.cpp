#include "platform/crash/crash_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

std::string report(int sig, std::uint64_t address, const CrashPlace& place) {
    char buf[1024];
    const std::size_t n = formatCrashReport(buf, sizeof buf, "2026-01-02T03:04:05", sig, address, place);
    return std::string(buf, n);
}

void inThisProgram() {}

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

// The signal by its name and the module that holds the address, with the
// address's offset in it; an address in no module says so.
TEST(CrashReport, SignalNameAndTheModuleOfTheAddress) {
    struct Case {
        int sig;
        std::uint64_t address;
        CrashPlace place;
        const char* expected;
    } cases[] = {
        {SIGSEGV,
         0x55d0001a2b,
         {"/opt/ulmar/ulmar_edo", 0x55d0000000, "_ZN4edo3fooEv"},
         "2026-01-02T03:04:05  [CRASH] Сигнал SIGSEGV (11) по адресу 0x55d0001a2b — программа аварийно "
         "завершилась.\n2026-01-02T03:04:05  [CRASH] Модуль /opt/ulmar/ulmar_edo, база 0x55d0000000, "
         "смещение "
         "0x1a2b, функция _ZN4edo3fooEv\n"},
        {SIGBUS,
         0x7f0000000010,
         {"/usr/lib/x86_64-linux-gnu/libQt6Qml.so.6", 0x7f0000000000, nullptr},
         "2026-01-02T03:04:05  [CRASH] Сигнал SIGBUS (7) по адресу 0x7f0000000010 — программа аварийно "
         "завершилась.\n2026-01-02T03:04:05  [CRASH] Модуль /usr/lib/x86_64-linux-gnu/libQt6Qml.so.6, база "
         "0x7f0000000000, смещение 0x10\n"},
        {SIGFPE,
         0x10,
         {},
         "2026-01-02T03:04:05  [CRASH] Сигнал SIGFPE (8) по адресу 0x10 — программа аварийно завершилась.\n"
         "2026-01-02T03:04:05  [CRASH] Адрес не лежит ни в одном загруженном модуле.\n"},
        {40,
         0x1,
         {},
         "2026-01-02T03:04:05  [CRASH] Сигнал 40 по адресу 0x1 — программа аварийно завершилась.\n"
         "2026-01-02T03:04:05  [CRASH] Адрес не лежит ни в одном загруженном модуле.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report(c.sig, c.address, c.place), c.expected);
}

TEST(CrashReport, TooSmallBufferGivesNothing) {
    char buf[40];
    EXPECT_EQ(formatCrashReport(buf, sizeof buf, "2026-01-02T03:04:05", SIGSEGV, 2, {}), 0u);
}

// The module of an address of this program is this program's file, with
// the offset of the address from where it was loaded.
TEST(CrashReport, PlaceOfAnAddressIsItsModule) {
    const auto self = reinterpret_cast<std::uintptr_t>(&inThisProgram);
    const CrashPlace place = crashPlaceOf(self);
    ASSERT_NE(place.module, nullptr);
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(std::string(place.module).substr(std::string(place.module).rfind('/') + 1),
              std::string(exe).substr(std::string(exe).rfind('/') + 1));
    EXPECT_NE(place.base, 0u); // the test program is position independent
    EXPECT_LT(place.base, self);
    EXPECT_LT(self - place.base, 256u * 1024 * 1024);
    EXPECT_EQ(crashPlaceOf(16).module, nullptr);
    const CrashPlace libc = crashPlaceOf(reinterpret_cast<std::uintptr_t>(&::getpid));
    ASSERT_NE(libc.module, nullptr);
    EXPECT_NE(std::string(libc.module).find("libc"), std::string::npos) << libc.module;
}

// Each fatal signal, raised for real in a child process: the two lines go to
// every log file that can be opened, and the child dies by that signal.
TEST(CrashReport, FatalSignalsWriteTwoLinesAndEndTheProcessBySignal) {
    struct Case {
        int sig;
        const char* name;
        void (*crash)();
    } cases[] = {
        {SIGSEGV, "SIGSEGV (11)", [] { *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1; }},
        {SIGABRT, "SIGABRT (6)", [] { std::abort(); }},
        {SIGFPE, "SIGFPE (8)", [] { std::raise(SIGFPE); }},
        {SIGILL, "SIGILL (4)", [] { __builtin_trap(); }},
        {SIGBUS, "SIGBUS (7)", [] { kill(getpid(), SIGBUS); }},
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
            installCrashHandler({first, dir + "/missing/folder.log", "", second}, 0640);
            c.crash();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << c.sig << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        struct stat made {};
        ASSERT_EQ(stat(first.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0640u); // the mode the program gave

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
            EXPECT_NE(text.find(std::string("[CRASH] Сигнал ") + c.name + " по адресу 0x"), std::string::npos)
                << text;
            // The faulting instruction of a real fault lies in this program.
            if (c.sig == SIGSEGV || c.sig == SIGILL)
                EXPECT_NE(text.find("[CRASH] Модуль "), std::string::npos) << text;
            EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Files planted at a log's name by someone else: a link to another file and
// a pipe nobody reads. A real crash of a child: the linked file keeps its
// bytes, the pipe does not hold the dying child, and the log that is a plain
// file still gets its two lines.
TEST(CrashReport, PlantedLinkOrPipeAtTheLogGetsNothing) {
    char tmpl[] = "/tmp/edo-crash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string victim = dir + "/victim.txt";
    { std::ofstream(victim, std::ios::binary) << "keep me\n"; }
    const std::string linked = dir + "/startup-error.log";
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    const std::string danglingTarget = dir + "/made-through-link.log";
    const std::string dangling = dir + "/dangling.log";
    ASSERT_EQ(symlink(danglingTarget.c_str(), dangling.c_str()), 0);
    const std::string pipe = dir + "/pipe.log";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string plain = dir + "/plain.log";

    const pid_t pid = fork();
    if (pid == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        installCrashHandler({pipe, linked, dangling, plain}, 0600);
        *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1;
        _exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 200 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the crashing child hangs at a planted log";
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(readFile(victim), "keep me\n");
    struct stat st {};
    EXPECT_NE(lstat(danglingTarget.c_str(), &st), 0); // nothing made through the link
    ASSERT_EQ(lstat(linked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(readFile(plain).find("[CRASH] Сигнал SIGSEGV (11)"), std::string::npos) << readFile(plain);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A pipe at a log's name that someone reads: the report would reach the
// reader, so nothing but a regular file is written; the plain log beside it
// still gets both lines.
TEST(CrashReport, APipeWithAReaderAtTheLogGetsNoLine) {
    char tmpl[] = "/tmp/edo-crash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string pipe = dir + "/startup-error.log";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string plain = dir + "/plain.log";

    const pid_t pid = fork();
    if (pid == 0) {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        installCrashHandler({pipe, plain}, 0600);
        *reinterpret_cast<volatile int*>(g_unmappedAddress) = 1;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    char got[256];
    const ssize_t n = ::read(reader, got, sizeof got);
    EXPECT_LE(n, 0) << "the pipe got: " << std::string(got, n > 0 ? static_cast<size_t>(n) : 0);
    ::close(reader);
    EXPECT_NE(readFile(plain).find("[CRASH] Сигнал SIGSEGV (11)"), std::string::npos) << readFile(plain);
    std::system(("rm -rf '" + dir + "'").c_str());
}
