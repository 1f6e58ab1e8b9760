#include "tests/standins/edolite/edolite_standin.h"

#include <chrono>
#include <strings.h>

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

std::string EdoLiteStandin::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.c_str(), name.c_str(), key.size()) == 0)
            return value;
    }
    return {};
}

const EdoLiteStandin::Part* EdoLiteStandin::Request::part(const std::string& name) const {
    for (const Part& p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

void EdoLiteStandin::playLogin(const std::string& trueToken, const std::string& cabinetToken,
                               const std::string& ownEdoId) {
    setReply("/api/v3/true-api/auth/key", {200, R"({"uuid":"u-1","data":"challenge-text"})"});
    setReply("/api/v3/true-api/auth/simpleSignIn", {200, "{\"token\":\"" + trueToken + "\"}"});
    setReply("/api/v3/true-api/elk/incoming-documents", {200, R"({"items":[],"has_next_page":false})"});
    setReply("/bff-elk/api/v1/auth/key", {200, R"({"uuid":"c-1","data":"cabinet-challenge"})"});
    if (!cabinetToken.empty())
        setReply("/bff-elk/v1/united-auth/login", {200, "{\"access_token\":\"" + cabinetToken + "\"}"});
    else
        setReply("/bff-elk/v1/united-auth/login", {401, R"({"message":"refused"})"});
    setReply("/bff-elk/v1/profile/edo/invites",
             {200, "{\"edoIdEdoLite\":\"" + ownEdoId + "\",\"edoInvites\":[]}"});
}

void EdoLiteStandin::setHandler(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[path] = std::move(handler);
}

void EdoLiteStandin::setFallback(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(handler);
}

std::vector<EdoLiteStandin::Request> EdoLiteStandin::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> found;
    for (const Request& request : log_) {
        if (request.path == path)
            found.push_back(request);
    }
    return found;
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
        Request logged{request.method, path, query, request.body, request.headers, {}};
        // The server's parser keeps multipart parts ordered by name.
        for (const auto& [name, file] : request.files)
            logged.parts.push_back({name, file.content, file.filename, file.content_type});
        log_.push_back(logged);
        auto it = replies_.find(path);
        if (auto handler = handlers_.find(path); handler != handlers_.end()) {
            reply = handler->second(logged);
        } else if (it != replies_.end() && !it->second.empty()) {
            reply = it->second.front();
            if (it->second.size() > 1)
                it->second.pop_front();
        } else if (fallback_) {
            reply = fallback_(logged);
        }
    }
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name.c_str(), value);
    response.set_content(reply.body, reply.contentType.c_str());
    ++answered_;
}

} // namespace edo::testing
