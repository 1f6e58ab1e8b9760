#pragma once
// A pair of connected pseudo-terminals made by socat, standing in for a
// serial scanner: the program opens the near end (through a symbolic link
// whose name stays the same when the pair is made again), the test writes
// what the scanner would send into the far end. Ended by socat's pid.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace scanner_testing {

class PtyPair {
public:
    explicit PtyPair(std::string link) : link_(std::move(link)) { start(); }
    ~PtyPair() { stop(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return pid_ > 0 && !near_.empty() && !far_.empty(); }
    const std::string& link() const { return link_; }
    const std::string& near() const { return near_; } // /dev/pts/N behind the link
    const std::string& far() const { return far_; }
    const std::string& log() const { return log_; }

    // Writes the bytes into the far end in one write.
    bool send(const std::string& bytes) {
        if (farFd_ < 0)
            farFd_ = ::open(far_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (farFd_ < 0)
            return false;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(farFd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // Ends socat: both ends hang up and the link goes.
    void stop() {
        if (farFd_ >= 0)
            ::close(farFd_);
        farFd_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        for (int i = 0; i < 100 && ::access(link_.c_str(), F_OK) == 0; ++i)
            ::usleep(10 * 1000); // socat removes its link on the way out
    }

    // A new pair under the same link.
    void restart() {
        stop();
        near_.clear();
        far_.clear();
        log_.clear();
        start();
    }

private:
    void start() {
        // socat's messages go to a file: it writes more of them later, and a
        // closed pipe would end it.
        std::string logPath = link_ + ".socat-log-XXXXXX";
        const int logFd = ::mkstemp(logPath.data());
        if (logFd < 0)
            return;
        const std::string first = "pty,raw,echo=0,link=" + link_;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(logFd, 2);
            ::execlp("socat", "socat", "-d", "-d", first.c_str(), "pty,raw,echo=0",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // "... N PTY is /dev/pts/3" for each end, then the transfer loop starts.
        std::string text;
        for (int waited = 0; waited < 5000 && text.find("starting data transfer loop") == std::string::npos;
             waited += 10) {
            ::usleep(10 * 1000);
            text.clear();
            char buf[512];
            ssize_t n;
            for (off_t at = 0; (n = ::pread(logFd, buf, sizeof buf, at)) > 0; at += n)
                text.append(buf, size_t(n));
        }
        ::close(logFd);
        ::unlink(logPath.c_str());
        log_ = text;
        size_t at = 0;
        for (std::string* end : {&near_, &far_}) {
            at = text.find("PTY is ", at);
            if (at == std::string::npos)
                return;
            at += 7;
            const size_t eol = text.find('\n', at);
            *end = text.substr(at, eol - at);
        }
    }

    std::string link_;
    pid_t pid_ = -1;
    std::string near_, far_, log_;
    int farFd_ = -1;
};

} // namespace scanner_testing
