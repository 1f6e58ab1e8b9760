#include "tests/standins/update/hostile_feed.h"

#include <chrono>

#include <httplib.h>

namespace edo::testing {

HostileFeed::HostileFeed() : server_(std::make_unique<httplib::Server>()) {
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Route route;
        std::shared_ptr<std::atomic<int64_t>> counter;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++requests_[request.path];
            auto& slot = sent_[request.path];
            if (!slot)
                slot = std::make_shared<std::atomic<int64_t>>(0);
            counter = slot;
            const auto found = routes_.find(request.path);
            if (found == routes_.end()) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            route = found->second;
        }
        if (!route.location.empty()) {
            const auto answerAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(route.delayMs);
            while (!stopping_ && std::chrono::steady_clock::now() < answerAt)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            response.set_redirect(route.location, 302);
            return;
        }
        if (!route.stream) {
            *counter += static_cast<int64_t>(route.bytes.size());
            response.set_content(route.bytes, "application/octet-stream");
            return;
        }
        const Stream how = route.how;
        auto answered = std::make_shared<int64_t>(0); // body bytes of this answer
        // Writes the next piece, or waits; false ends the answer (the
        // client went, or the stand-in stops).
        auto provide = [this, how, counter, answered](size_t, httplib::DataSink& sink) {
            if (stopping_)
                return false;
            if (how.pauseMs > 0 || how.stall)
                std::this_thread::sleep_for(std::chrono::milliseconds(how.stall ? 20 : how.pauseMs));
            if (how.stall)
                return sink.is_writable();
            if (*answered >= kMostBytesPerAnswer) {
                // Its own bound reached: a chunked answer ends, one with a
                // length is cut off short of it.
                if (how.announced >= 0)
                    return false;
                sink.done();
                return true;
            }
            int64_t piece = std::min<int64_t>(how.pieceBytes, kMostBytesPerAnswer - *answered);
            if (how.total >= 0)
                piece = std::min<int64_t>(piece, how.total - counter->load());
            if (piece <= 0) {
                if (how.announced < 0)
                    sink.done();
                return true;
            }
            const std::string bytes(static_cast<size_t>(piece), 'x');
            if (!sink.write(bytes.data(), bytes.size()))
                return false;
            *counter += piece;
            *answered += piece;
            return true;
        };
        if (how.announced >= 0)
            response.set_content_provider(
                static_cast<size_t>(how.announced), "application/zip",
                [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        else
            response.set_chunked_content_provider("application/zip", provide);
    });
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    port_ = port;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

HostileFeed::~HostileFeed() {
    stopping_ = true;
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

void HostileFeed::setFile(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    routes_[path] = Route{false, bytes, {}};
}

void HostileFeed::setStream(const std::string& path, Stream stream) {
    std::lock_guard<std::mutex> guard(mutex_);
    routes_[path] = Route{true, {}, stream};
}

void HostileFeed::setRedirect(const std::string& path, const std::string& location, int delayMs) {
    std::lock_guard<std::mutex> guard(mutex_);
    routes_[path] = Route{false, {}, {}, location, delayMs};
}

int64_t HostileFeed::sent(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = sent_.find(path);
    return found == sent_.end() ? 0 : found->second->load();
}

int HostileFeed::requests(const std::string& path) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
}

} // namespace edo::testing
