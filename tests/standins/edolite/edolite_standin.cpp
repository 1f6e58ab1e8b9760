#include "tests/standins/edolite/edolite_standin.h"

#include <chrono>

namespace edo::testing {

EdoLiteStandin::EdoLiteStandin(const std::string& certPath, const std::string& keyPath) {
    if (!certPath.empty())
        server_ = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    if (!server_->is_valid())
        return;
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    port_ = port;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a loop that has started: wait for it, so that a
    // stand-in destroyed before any request still shuts down.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

EdoLiteStandin::~EdoLiteStandin() {
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
}

void EdoLiteStandin::setReplies(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::deque<Reply>(replies.begin(), replies.end());
}

std::vector<EdoLiteStandin::Request> EdoLiteStandin::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void EdoLiteStandin::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void EdoLiteStandin::handle(const httplib::Request& request, httplib::Response& response) {
    // The raw target keeps the percent-encoding the client sent.
    std::string path = request.target;
    std::string query;
    const size_t mark = path.find('?');
    if (mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.resize(mark);
    }
    Reply reply{404, "{\"message\":\"not found\"}", "application/json", 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back({request.method, path, query, request.body, request.headers});
        auto it = replies_.find(path);
        if (it != replies_.end() && !it->second.empty()) {
            reply = it->second.front();
            if (it->second.size() > 1)
                it->second.pop_front();
        }
    }
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    response.status = reply.status;
    response.set_content(reply.body, reply.contentType.c_str());
}

} // namespace edo::testing
