#pragma once
// A pipe planted at a file's name, as a user or another program may put one
// where the program expects its file: without a writer (an ordinary open for
// reading waits for one for ever) or with a writer that keeps it open and
// has put some text in it (a read waits for the rest for ever). The test
// holds the writer's end; what is still in the pipe afterwards tells whether
// the code under test read from it.
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace edo::testing {

class PlantedPipe {
public:
    explicit PlantedPipe(std::string path, std::optional<std::string> held = std::nullopt)
        : path_(std::move(path)), held_(std::move(held)) {
        if (::mkfifo(path_.c_str(), 0600) != 0)
            return;
        struct stat info {};
        if (::lstat(path_.c_str(), &info) != 0)
            return;
        inode_ = info.st_ino;
        if (held_) {
            // Both ends in one: a writer that never closes.
            end_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (end_ < 0 || ::write(end_, held_->data(), held_->size()) != ssize_t(held_->size()))
                return;
        }
        planted_ = true;
    }
    ~PlantedPipe() {
        if (end_ >= 0)
            ::close(end_);
    }
    PlantedPipe(const PlantedPipe&) = delete;
    PlantedPipe& operator=(const PlantedPipe&) = delete;

    bool planted() const { return planted_; }
    const std::string& path() const { return path_; }
    // The same pipe still stands at the name: neither replaced nor removed.
    bool stillThere() const {
        struct stat info {};
        return ::lstat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode) && info.st_ino == inode_;
    }
    // What is still in the pipe, read without waiting; empty without a writer.
    std::string leftInIt() const {
        std::string left;
        char buffer[4096];
        while (end_ >= 0) {
            const ssize_t got = ::read(end_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            left.append(buffer, size_t(got));
        }
        return left;
    }
    const std::string& held() const {
        static const std::string none;
        return held_ ? *held_ : none;
    }

private:
    std::string path_;
    std::optional<std::string> held_;
    ino_t inode_ = 0;
    int end_ = -1;
    bool planted_ = false;
};

} // namespace edo::testing
