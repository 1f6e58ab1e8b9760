#pragma once
// A loopback server on 127.0.0.1 with a port chosen at run time that plays the
// marking system's True API and the legacy EDO Lite host (both reached on the
// same address, told apart by their paths). It answers what the test sets per
// path, keeps a log of every request and can be told to fail.
#include <deque>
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
    struct Request {
        std::string method;
        std::string path; // as sent, before percent-decoding and without the query
        std::string query;
        std::string body;
        httplib::Headers headers;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        int delayMs = 0; // answer late, to try the client's time-outs
    };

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

    std::vector<Request> requests() const;
    void clearRequests();

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Reply>> replies_;
    std::vector<Request> log_;
};

} // namespace edo::testing
