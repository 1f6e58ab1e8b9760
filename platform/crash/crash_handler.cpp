#include "platform/crash/crash_handler.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

namespace brevanta::platform {

namespace {

// Filled by installCrashHandler before the handler is installed, read only
// by the handler afterwards; never destroyed, so that a crash during exit
// still finds it.
std::vector<std::string>& crashLogFiles() {
    static auto* files = new std::vector<std::string>;
    return *files;
}
long g_utcOffset = 0;
mode_t g_fileMode = 0600;
// The program's own file: the loader names the executable by the path it
// was started with, which may be relative.
char g_exePath[4096] = {};
std::uint64_t g_exeBase = 0;

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Appends text to buf at pos without overflowing; returns the new position.
std::size_t put(char* buf, std::size_t size, std::size_t pos, const char* text) {
    while (*text && pos < size)
        buf[pos++] = *text++;
    return pos;
}

// Lower-case hexadecimal without leading zeros.
std::size_t putHex(char* buf, std::size_t size, std::size_t pos, std::uint64_t v) {
    char tmp[17];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 0xf];
        v >>= 4;
    } while (v != 0);
    while (n > 0 && pos < size)
        buf[pos++] = tmp[--n];
    return pos;
}

void put2(char* out, int v) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

std::uint64_t faultAddress(siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    if (uc)
        return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (uc)
        return static_cast<std::uint64_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
    return reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
}

void crashSignalHandler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[20];
    formatTimestamp(stamp, now.tv_sec, g_utcOffset);

    char report[1536];
    const std::uint64_t address = faultAddress(info, context);
    const std::size_t len =
        formatCrashReport(report, sizeof report, stamp, sig, address, crashPlaceOf(address));
    for (const std::string& path : crashLogFiles()) {
        if (path.empty())
            continue;
        // A link planted at a log's name is never written through, a
        // terminal never becomes the process's, and a pipe without a reader
        // never holds the dying process; nothing but a regular file is
        // written.
        const int fd = ::open(path.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                              g_fileMode);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            continue;
        }
        std::size_t done = 0;
        while (done < len) {
            const ssize_t n = ::write(fd, report + done, len - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    errno = savedErrno;
    // SA_RESETHAND put the default action back. A signal sent by kill() or
    // raise() would not come again on return, so raise it once more: it
    // stays blocked until this handler returns, then the default action ends
    // the process. A real fault would also repeat by itself.
    raise(sig);
}

} // namespace

void formatTimestamp(char* out, std::int64_t unixSeconds, long utcOffsetSeconds) {
    std::int64_t t = unixSeconds + utcOffsetSeconds;
    std::int64_t days = t / 86400;
    std::int64_t secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from a day count since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (month <= 2)
        ++year;
    const int y = static_cast<int>(year % 10000);
    out[0] = static_cast<char>('0' + y / 1000);
    out[1] = static_cast<char>('0' + y / 100 % 10);
    out[2] = static_cast<char>('0' + y / 10 % 10);
    out[3] = static_cast<char>('0' + y % 10);
    out[4] = '-';
    put2(out + 5, month);
    out[7] = '-';
    put2(out + 8, day);
    out[10] = 'T';
    put2(out + 11, static_cast<int>(secs / 3600));
    out[13] = ':';
    put2(out + 14, static_cast<int>(secs / 60 % 60));
    out[16] = ':';
    put2(out + 17, static_cast<int>(secs % 60));
    out[19] = '\0';
}

const char* crashSignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return nullptr;
    }
}

CrashPlace crashPlaceOf(std::uint64_t address) {
    CrashPlace place;
    Dl_info info{};
    // The module list is read as it stands now, libraries loaded later
    // included; it takes no lock that the faulting code could hold, short
    // of a fault inside the dynamic loader itself.
    if (dladdr(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &info) != 0 && info.dli_fname) {
        place.module = info.dli_fname;
        place.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        place.symbol = info.dli_sname;
        if (g_exePath[0] && place.base == g_exeBase)
            place.module = g_exePath;
    }
    return place;
}

std::size_t formatCrashReport(char* buf, std::size_t size, const char* stamp, int sig, std::uint64_t address,
                              const CrashPlace& place) {
    std::size_t p = 0;
    p = put(buf, size, p, stamp);
    p = put(buf, size, p, "  [CRASH] Сигнал ");
    if (const char* name = crashSignalName(sig)) {
        p = put(buf, size, p, name);
        p = put(buf, size, p, " (");
    }
    char number[12];
    int n = 0;
    unsigned v = static_cast<unsigned>(sig);
    do {
        number[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 11);
    while (n > 0 && p < size)
        buf[p++] = number[--n];
    if (crashSignalName(sig))
        p = put(buf, size, p, ")");
    p = put(buf, size, p, " по адресу 0x");
    p = putHex(buf, size, p, address);
    p = put(buf, size, p, " — программа аварийно завершилась.\n");
    p = put(buf, size, p, stamp);
    if (place.module && place.module[0]) {
        p = put(buf, size, p, "  [CRASH] Модуль ");
        p = put(buf, size, p, place.module);
        p = put(buf, size, p, ", база 0x");
        p = putHex(buf, size, p, place.base);
        p = put(buf, size, p, ", смещение 0x");
        p = putHex(buf, size, p, address - place.base);
        if (place.symbol && place.symbol[0]) {
            p = put(buf, size, p, ", функция ");
            p = put(buf, size, p, place.symbol);
        }
        p = put(buf, size, p, "\n");
    } else {
        p = put(buf, size, p, "  [CRASH] Адрес не лежит ни в одном загруженном модуле.\n");
    }
    if (p >= size)
        return 0; // truncated: better no line than a broken one
    return p;
}

void installCrashHandler(const std::vector<std::string>& logFiles, mode_t fileMode) {
    crashLogFiles() = logFiles;
    g_fileMode = fileMode;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&crashSignalHandler), &self) != 0) {
        g_exeBase = reinterpret_cast<std::uintptr_t>(self.dli_fbase);
        const ssize_t n = readlink("/proc/self/exe", g_exePath, sizeof g_exePath - 1);
        g_exePath[n > 0 ? n : 0] = '\0';
    }
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local))
        g_utcOffset = local.tm_gmtoff;

    // The alternate stack lets the handler run after a stack overflow of
    // the installing (main) thread.
    static bool stackReady = false;
    if (!stackReady) {
        const std::size_t stackSize = 64 * 1024;
        stack_t ss{};
        ss.ss_sp = std::malloc(stackSize);
        ss.ss_size = stackSize;
        ss.ss_flags = 0;
        if (ss.ss_sp && sigaltstack(&ss, nullptr) == 0)
            stackReady = true;
    }

    struct sigaction sa {};
    sa.sa_sigaction = crashSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &sa, nullptr);
}

} // namespace brevanta::platform
