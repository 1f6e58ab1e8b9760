#pragma once
// The real program, bound by its scanner profile to a serial scanner that
// floods its port (a pair of pseudo-terminals made by socat) with frames,
// back to back, for a while; then asked to end with SIGTERM while the flood
// goes on. Reports what the program's resident memory and processor time
// did, and how long it took to end. Shared by the flood test and benchmark.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "scanner/scancore/scanner_profile.h"
#include "tests/scanner/support/pty_pair.h"

namespace scanner_testing {

struct FloodReport {
    bool started = false;    // the program came up and opened the port
    long baselineKb = 0;     // resident memory when the flood began
    long peakKb = 0;         // the most seen during the flood
    double cpuSeconds = 0;   // processor time the program spent during the flood
    long long bytesSent = 0; // what the port took from the scanner
    bool ended = false;      // the program ended after SIGTERM (else it was killed)
    int exitCode = -1;       // its exit code when it ended by itself
    double secondsToEnd = 0; // from SIGTERM to the end of the process
    std::string log;         // the data folder's start-up log
};

namespace flood_detail {

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline long residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

inline double cpuSeconds(pid_t pid) {
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) { // field 3 is the state
        if (i == 14)
            user = std::stoull(field);
        if (i == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace flood_detail

// Frames as a scanner sends them: a marking code and a product code, each
// ending in CR LF, repeated to fill one write.
inline std::string floodFrames() {
    const std::string frames = "0104607097291111215abcdefgh\x1d"
                               "93dGVz\r\n"
                               "4600000000008\r\n";
    std::string out;
    while (out.size() < 64 * 1024)
        out += frames;
    return out;
}

// Runs the program (a copy of it in a private folder, so its logs stay
// there) with its data folder under root for floodSeconds of flood.
inline FloodReport floodProgram(const std::string& program, const std::string& root, int floodSeconds) {
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    FloodReport report;
    const std::string bin = root + "/bin", data = root + "/data", home = root + "/home", run = root + "/run";
    for (const std::string& d : {bin, data, home, run})
        fs::create_directories(d);
    ::chmod(run.c_str(), 0700);
    std::error_code copied;
    fs::copy_file(program, bin + "/ulmar_edo", fs::copy_options::overwrite_existing, copied);
    if (copied)
        return report;

    PtyPair pty(root + "/scanner");
    if (!pty.ok())
        return report;
    scancore::ScannerProfile profile;
    profile.transport = scancore::ScannerTransport::Serial;
    profile.deviceId = pty.link();
    profile.deviceName = "Последовательный порт";
    std::ofstream(data + "/scanner-profile.json", std::ios::binary) << scancore::writeProfile(profile);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("EDO_DATA_DIR", data.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        const std::string exe = bin + "/ulmar_edo";
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return report;
    const std::string logPath = data + "/startup-error.log";
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < deadline && flood_detail::readAll(logPath).find("шаг 6") == std::string::npos &&
           ::waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    report.started = flood_detail::readAll(logPath).find("шаг 6") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::seconds(1)); // settled

    // The scanner: writes as fast as the port takes them.
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::thread scanner([&] {
        const int fd = ::open(pty.far().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        const std::string frames = floodFrames();
        size_t at = 0;
        while (!stop.load()) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::write(fd, frames.data() + at, frames.size() - at);
            if (n > 0) {
                sent += n;
                at = (at + size_t(n)) % frames.size();
            }
        }
        ::close(fd);
    });

    report.baselineKb = flood_detail::residentKb(pid);
    report.peakKb = report.baselineKb;
    const double cpuBefore = flood_detail::cpuSeconds(pid);
    const auto floodEnd = Clock::now() + std::chrono::seconds(floodSeconds);
    while (Clock::now() < floodEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        report.peakKb = std::max(report.peakKb, flood_detail::residentKb(pid));
    }
    report.cpuSeconds = flood_detail::cpuSeconds(pid) - cpuBefore;

    // Asked to end while the flood goes on.
    const auto asked = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - asked < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    report.secondsToEnd = std::chrono::duration<double>(Clock::now() - asked).count();
    if (done == pid) {
        report.ended = true;
        report.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    stop = true;
    scanner.join();
    report.bytesSent = sent.load();
    report.log = flood_detail::readAll(logPath);
    return report;
}

} // namespace scanner_testing
