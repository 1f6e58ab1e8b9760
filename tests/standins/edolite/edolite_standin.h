#pragma once
// A loopback server on 127.0.0.1 with a port chosen at run time that plays the
// marking system's True API, the participant cabinet and the legacy EDO Lite
// host (all reached on the same address, told apart by their paths). It
// answers what the test sets per path, keeps a log of every request (with
// the parts of multipart bodies) and can be told to fail.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace edo::testing {

class EdoLiteStandin {
public:
    struct Part {
        std::string name;
        std::string content;
        std::string fileName;
        std::string contentType;
    };
    struct Request {
        std::string method;
        std::string path; // as sent, before percent-decoding and without the query
        std::string query;
        std::string body;
        httplib::Headers headers;
        std::vector<Part> parts; // multipart form parts, in the order they came

        std::string header(const std::string& name) const;
        const Part* part(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        int delayMs = 0; // answer late, to try the client's time-outs
        httplib::Headers headers;
        // The body goes out one byte at a time, each after this pause: a
        // server that trickles, which no read time-out ever ends.
        int trickleMs = 0;
        // The answer says "Connection: close" and the connection ends with it.
        bool closeConnection = false;
        // The connection is reset (a TCP RST) instead of answered whole: at
        // once, before the head, when 0; after the head and that many bytes
        // of the body (the head announces the whole body) when more; never
        // when -1. The request counts as not answered.
        int resetAfter = -1;
    };

    // Challenge, sign-in and list answers with which an EDO Lite login
    // succeeds: the True API gives `trueToken`, the cabinet `cabinetToken`
    // (none when empty), and the profile names the own EDO Lite id.
    void playLogin(const std::string& trueToken = "true-token", const std::string& cabinetToken = "cab-token",
                   const std::string& ownEdoId = "9a1");

    // With certificate and key files the server speaks TLS, otherwise plain http.
    EdoLiteStandin(const std::string& certPath = {}, const std::string& keyPath = {});
    ~EdoLiteStandin();
    EdoLiteStandin(const EdoLiteStandin&) = delete;
    EdoLiteStandin& operator=(const EdoLiteStandin&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }

    // Answers for a path: each request takes the first reply of the queue
    // until one is left, which then answers every later request. A path
    // without replies answers 404 {"message":"not found"}.
    void setReplies(const std::string& path, std::vector<Reply> replies);
    void setReply(const std::string& path, Reply reply) { setReplies(path, {std::move(reply)}); }
    // An answer computed from the request (its query, body or parts); it
    // takes precedence over queued replies of the same path. Handlers run
    // one at a time, but not under the lock of the request log, so a test
    // may hold a lock of its own handler's while it reads the requests; a
    // handler must not call the stand-in.
    using Handler = std::function<Reply(const Request& request)>;
    void setHandler(const std::string& path, Handler handler);
    // The answer for every path without a handler or queued replies of its
    // own (instead of 404); a stand-in with routes of its own installs it.
    // Same rules as setHandler.
    void setFallback(Handler handler);

    std::vector<Request> requests() const;
    // How many requests have had their answer written (after any delay).
    int answered() const { return answered_.load(); }
    // The most requests that were in progress at once.
    int maxInFlight() const { return maxInFlight_.load(); }
    // How many TLS handshakes the server has completed: one per connection.
    int handshakes() const { return handshakes_.load(); }
    // The answer after `answers` - 1 more ends its connection ("Connection:
    // close"), as a server ends a kept connection; 0 cancels.
    void closeConnectionAfter(int answers) { closeIn_ = answers; }
    // The logged requests to one path, in order.
    std::vector<Request> requestsTo(const std::string& path) const;
    void clearRequests();
    // Whether answered requests are kept for requests(); a benchmark that
    // never reads them turns it off, so that the stand-in's memory does not
    // grow with the requests it serves.
    void keepRequests(bool keep) { keepRequests_ = keep; }

private:
    void handle(const httplib::Request& request, httplib::Response& response,
                const std::vector<Part>* parts = nullptr);
    // Waits, or less when the stand-in is going away; false then.
    bool pause(int ms);
    static void countHandshake(const SSL* ssl, int where, int ret);
    void closeAcceptedConnections();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    // Taken before mutex_ and never under it: handlers run under it alone.
    std::mutex handlerMutex_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Reply>> replies_;
    std::map<std::string, Handler> handlers_;
    Handler fallback_;
    std::vector<Request> log_;
    std::atomic<bool> keepRequests_{true};
    std::atomic<int> answered_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> maxInFlight_{0};
    std::atomic<int> handshakes_{0};
    std::atomic<int> closeIn_{0};
    std::mutex stopMutex_;
    std::condition_variable stopWake_;
    bool stopping_ = false;
};

} // namespace edo::testing
