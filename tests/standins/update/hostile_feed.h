#pragma once
// A loopback update feed (plain http on 127.0.0.1, a port chosen at run
// time) that serves files whole, and package bodies the way a hostile or
// broken feed sends them: longer than the manifest says, with or without a
// length, without end, a byte now and then, or nothing at all after the
// head; and redirects answered late. It counts what it has sent per path. Whatever a stream is told, one
// answer carries at most kMostBytesPerAnswer: a client whose own cap is gone
// then fails at once on a short or oversized package, never waits for an
// endless one.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace edo::testing {

class HostileFeed {
public:
    static constexpr int64_t kMostBytesPerAnswer = int64_t{64} << 20;

    struct Stream {
        int64_t announced = -1; // Content-Length; -1: chunked, no length
        int64_t total = -1;     // bytes sent in all; -1: without end
        int pieceBytes = 1 << 16;
        int pauseMs = 0;    // between pieces
        bool stall = false; // the head, then nothing until the client goes
    };

    HostileFeed();
    ~HostileFeed();
    HostileFeed(const HostileFeed&) = delete;
    HostileFeed& operator=(const HostileFeed&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A 200 answer with the bytes and their length.
    void setFile(const std::string& path, const std::string& bytes);
    void setStream(const std::string& path, Stream stream);
    // A redirect (302) to `location`, answered only after `delayMs`.
    void setRedirect(const std::string& path, const std::string& location, int delayMs);
    // Body bytes sent so far for the path, and requests received for it.
    int64_t sent(const std::string& path) const;
    int requests(const std::string& path) const;

private:
    struct Route {
        bool stream = false;
        std::string bytes;
        Stream how;
        std::string location; // a redirect when not empty
        int delayMs = 0;
    };

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::shared_ptr<std::atomic<int64_t>>> sent_;
    std::map<std::string, int> requests_;
};

} // namespace edo::testing
