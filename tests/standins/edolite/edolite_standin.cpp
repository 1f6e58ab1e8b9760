/*
 * Runs an HTTP or HTTPS server on a loopback port that answers each request from rules a test
 * sets, and logs what it was asked. The constructor sends GET, POST, PUT, PATCH and DELETE on any
 * path to handle(), which looks for a handler of the path, then its queued replies, then the
 * fallback, and answers 404 otherwise. The chosen reply can be delayed, trickled, cut off by a
 * reset or made to end its connection. Handlers run one at a time under handlerMutex_, while
 * mutex_ guards the replies and the log. Shutdown first wakes paused answers, then shuts the
 * connections, then joins the server's thread.
 */
#include "tests/standins/edolite/edolite_standin.h"

#include "tests/standins/edolite/loopback_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace edo::testing {

EdoLiteStandin::EdoLiteStandin(const std::string& certPath, const std::string& keyPath) {
    if (!certPath.empty())
        server_ = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
    else
        server_ = std::make_unique<httplib::Server>();
    // With a certificate or key that doesn't load, the constructor stops here: no route is set and
    // no thread is started.
    if (!server_->is_valid())
        return;
    // Connections stay open as long as the client keeps them (a poll of a
    // thousand documents is one connection), and small answers are not held
    // back for the client's acknowledgement.
    server_->set_keep_alive_max_count(1000000);
    server_->set_tcp_nodelay(true);
    if (!certPath.empty()) {
        SSL_CTX* context = static_cast<httplib::SSLServer&>(*server_).ssl_context();
        SSL_CTX_set_app_data(context, this);
        SSL_CTX_set_info_callback(context, &EdoLiteStandin::countHandshake);
    }
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // Bodies are read here so that multipart parts keep the order they came in.
    auto reading = [this](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
        // The library hands the request over as const with its body still unread, so the body is
        // gathered in a copy.
        httplib::Request copy = request;
        std::vector<Part> parts;
        if (request.is_multipart_form_data()) {
            // The first callback opens a part when its headers arrive; the second may run several
            // times for that part, so it appends to the last one.
            reader(
                [&parts](const httplib::MultipartFormData& file) {
                    parts.push_back({file.name, {}, file.filename, file.content_type});
                    return true;
                },
                [&parts](const char* data, size_t size) {
                    parts.back().content.append(data, size);
                    return true;
                });
        } else {
            reader([&copy](const char* data, size_t size) {
                copy.body.append(data, size);
                return true;
            });
        }
        handle(copy, response, &parts);
    };
    server_->Get(".*", handler);
    // A route with a content reader is tried first for a request that carries a body, so these and
    // the plain routes below can share one pattern.
    server_->Post(".*", reading);
    server_->Put(".*", reading);
    server_->Patch(".*", reading);
    // Requests the library reads itself (no body expected) come here.
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    // The routes must all be in place before this call, because requests can arrive as soon as the
    // server listens.
    port_ = serveOnLoopback(*server_, thread_);
}

EdoLiteStandin::~EdoLiteStandin() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Set under stopMutex_ so that a pause() that has just checked the flag and is about to
        // wait can't miss the wake-up.
        stopping_ = true;
    }
    stopWake_.notify_all();
    if (server_)
        server_->stop();
    // This has to come before the join: the server's thread ends only when its workers do, and
    // they may be waiting on open connections.
    closeAcceptedConnections();
    if (thread_.joinable())
        thread_.join();
}

// The library's workers wait out their keep-alive time on a connection the
// client still holds open; shutting the connections this server accepted
// (sockets of this process bound to its port) ends them at once. They are
// found by their socket numbers in the kernel's table of TCP sockets, and
// only they are touched: the process's other descriptors belong to other
// threads, which may be opening or closing them right now.
void EdoLiteStandin::closeAcceptedConnections() {
    if (port_ <= 0)
        return;
    std::set<std::string> ours; // "socket:[inode]" of every socket on our port
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // The address is in hex with the port after the colon: "0100007F:1F90" gives 0x1F90,
            // port 8080. Only the local end is compared, so a client's socket in this same
            // process, which has the port as its remote end, is left alone.
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || inode.empty())
                continue;
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port_)
                ours.insert("socket:[" + inode + "]");
        }
    }
    if (ours.empty())
        return;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which aren't numbers.
        if (end == entry->d_name || *end != '\0')
            continue;
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink doesn't end the text with a zero, so the string is built from the returned
        // length.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // The socket is shut down and not closed: its descriptor still belongs to the library's
        // worker, which closes it itself.
        if (length > 0 && ours.count(std::string(target, static_cast<size_t>(length))))
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    ::closedir(folder);
}

// Counted once per connection: in TLS 1.3 the session tickets sent after the
// handshake end in a "done" of their own.
void EdoLiteStandin::countHandshake(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_DONE))
        return;
    // One slot index serves the whole process; a non-null value in the slot marks a connection as
    // already counted.
    static const int counted = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    SSL* connection = const_cast<SSL*>(ssl);
    if (SSL_get_ex_data(connection, counted))
        return;
    SSL_set_ex_data(connection, counted, connection);
    auto* standin = static_cast<EdoLiteStandin*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (standin)
        ++standin->handshakes_;
}

// Waits on the stop flag instead of sleeping. Returns true when the full time has passed and false
// when shutdown cut it short.
bool EdoLiteStandin::pause(int ms) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    return !stopWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Replaces whatever was queued for the path. Replies are used in order and the last one stays:
// {401, 200} answers 401, 200, 200 and so on. An empty list leaves the path to its handler, the
// fallback or the 404.
void EdoLiteStandin::setReplies(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::deque<Reply>(replies.begin(), replies.end());
}

// Compares names without regard to case and returns the first match. An absent header and an empty
// one both give an empty string.
std::string EdoLiteStandin::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.c_str(), name.c_str(), key.size()) == 0)
            return value;
    }
    return {};
}

// Returns the first part of that name, or null. The pointer leads into this request's own list, so
// it is valid only while the request lives and its parts are unchanged.
const EdoLiteStandin::Part* EdoLiteStandin::Request::part(const std::string& name) const {
    for (const Part& p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// Sets fixed replies for both sign-ins; an empty cabinetToken makes the cabinet refuse with 401.
// The values go into the JSON unescaped, so they must not contain quotes or backslashes.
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
    // Taking handlerMutex_ first waits for a running handler to finish, so none is replaced while
    // it executes. The order of the two locks matches handle(). A handler must not call this
    // itself, as it would wait for its own lock.
    std::lock_guard<std::mutex> serving(handlerMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[path] = std::move(handler);
}

void EdoLiteStandin::setFallback(Handler handler) {
    std::lock_guard<std::mutex> serving(handlerMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(handler);
}

// The path must match exactly, without the query and with the percent-encoding the client used.
// Copies are returned, so later requests don't change them.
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

void EdoLiteStandin::handle(const httplib::Request& request, httplib::Response& response,
                            const std::vector<Part>* parts) {
    // The raw target keeps the percent-encoding the client sent.
    std::string path = request.target;
    std::string query;
    const size_t mark = path.find('?');
    // "/docs?limit=10" becomes the path "/docs" and the query "limit=10"; rules are looked up by
    // the path alone.
    if (mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.resize(mark);
    }
    Reply reply{404, "{\"message\":\"not found\"}", "application/json", 0};
    const int now = ++inFlight_;
    // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop ends
    // once the maximum is at least now.
    for (int seen = maxInFlight_.load(); now > seen && !maxInFlight_.compare_exchange_weak(seen, now);) {
    }
    {
        // A handler runs under handlerMutex_ only: a stand-in built on this
        // one answers under a lock of its own, which a test may hold while
        // it reads this log. The request is logged once it is answered.
        std::lock_guard<std::mutex> serving(handlerMutex_);
        std::unique_lock<std::mutex> lock(mutex_);
        Request logged{request.method, path, query, request.body, request.headers, {}};
        if (parts)
            logged.parts = *parts;
        else
            for (const auto& [name, file] : request.files)
                logged.parts.push_back({name, file.content, file.filename, file.content_type});
        const Handler* handler = nullptr;
        auto it = replies_.find(path);
        if (auto found = handlers_.find(path); found != handlers_.end()) {
            handler = &found->second;
        } else if (it != replies_.end() && !it->second.empty()) {
            reply = it->second.front();
            // The last reply is kept in the queue so that it goes on answering.
            if (it->second.size() > 1)
                it->second.pop_front();
        } else if (fallback_) {
            handler = &fallback_;
        }
        if (handler) {
            // mutex_ is released so that the handler can read the log or queue replies. The
            // handler pointer stays good because replacing a handler needs handlerMutex_, which is
            // still held.
            lock.unlock();
            reply = (*handler)(logged);
            lock.lock();
        }
        if (keepRequests_)
            log_.push_back(std::move(logged));
    }
    // The delay runs with both locks released, so other requests are answered meanwhile.
    if (reply.delayMs > 0)
        pause(reply.delayMs);
    // Zero means a reset before any byte of the answer. Such a request is logged but not added to
    // answered_, and doesn't use up the closeIn_ countdown.
    if (reply.resetAfter == 0) {
        // The library's write of an answer fails on the reset connection.
        resetConnection(port_, request.remote_port);
        --inFlight_;
        return;
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name.c_str(), value);
    for (int left = closeIn_.load(); left > 0;) {
        // Workers share the countdown, so each answer claims one step by exchange. With closeIn_
        // at 3, two answers pass and the third, which sees 1, closes its connection; at 0 the
        // countdown is off.
        if (closeIn_.compare_exchange_weak(left, left - 1)) {
            reply.closeConnection = reply.closeConnection || left == 1;
            break;
        }
    }
    if (reply.closeConnection)
        response.set_header("Connection", "close");
    if (reply.trickleMs > 0 && !reply.body.empty()) {
        const std::string body = reply.body;
        const int trickle = reply.trickleMs;
        // The library calls this after handle() has returned, so the body is captured by value.
        // Each call waits and then sends one byte: 3 bytes at 50 ms take about 150 ms. A shutdown
        // during the wait ends the answer.
        response.set_content_provider(body.size(), reply.contentType.c_str(),
                                      [this, body, trickle](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (!pause(trickle))
                                              return false;
                                          return sink.write(body.data() + offset, 1);
                                      });
    } else if (reply.resetAfter > 0) {
        const std::string body = reply.body;
        // A count beyond the body is cut to its size, so the whole body goes out before the reset.
        const size_t before = std::min(body.size(), static_cast<size_t>(reply.resetAfter));
        const int local = port_;
        const int remote = request.remote_port;
        // The full length is announced but only the first bytes are sent: with a body of 10 and
        // resetAfter of 4, the client gets 4 bytes and then the reset. Returning false tells the
        // library to give up on the answer.
        response.set_content_provider(body.size(), reply.contentType.c_str(),
                                      [body, before, local, remote](size_t, size_t, httplib::DataSink& sink) {
                                          if (sink.write(body.data(), before))
                                              resetConnection(local, remote);
                                          return false;
                                      });
        --inFlight_;
        return;
    } else {
        response.set_content(reply.body, reply.contentType.c_str());
    }
    --inFlight_;
    // Counts the answer once it is prepared; a trickled body is still to be sent at this point.
    ++answered_;
}

} // namespace edo::testing
