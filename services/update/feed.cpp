#include "services/update/feed.h"

#include "edo/core/files.h"
#include "edo/net/http_client.h"
#include "services/update/file_io.h"
#include "services/update/manifest.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::services::update {

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string statusText(int status, const std::string& name) {
    return "сервер обновлений ответил " + std::to_string(status) + " на " + name;
}

// Redirects a feed may take in a row.
constexpr int kMaxRedirects = 5;

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string bareHostName(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return lowerAscii(host.substr(1, host.size() - 2));
    return lowerAscii(host);
}

// A redirect target as it may stand in a message: control bytes dropped,
// cut to a readable length.
std::string shownTarget(const std::string& target) {
    std::string shown;
    for (const char c : target) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            shown += c;
    }
    return shown.size() > 300 ? shown.substr(0, 300) + "…" : shown;
}

// Where a Location header leads from `from` and `path`: an absolute address,
// one without its scheme, an absolute path or a path relative to the
// current one. False when it does not read as an address.
bool resolveRedirect(const edo::net::Endpoint& from, const std::string& path, const std::string& location,
                     edo::net::Endpoint& to, std::string& toPath) {
    if (location.empty())
        return false;
    const std::string lower = lowerAscii(location.substr(0, 8));
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0)
        return edo::net::parseUrl(location, to, toPath);
    if (location.rfind("//", 0) == 0)
        return edo::net::parseUrl((from.tls ? "https:" : "http:") + location, to, toPath);
    if (location.find("://") != std::string::npos)
        return edo::net::parseUrl(location, to, toPath); // another scheme: refused there
    to = from;
    if (location.front() == '/') {
        toPath = location;
    } else {
        const std::string plain = path.substr(0, path.find('?'));
        toPath = plain.substr(0, plain.rfind('/') + 1) + location;
    }
    return true;
}

// A redirect stays where the feed began: the same scheme (never https to
// http) and the same host.
bool sameSchemeAndHost(const edo::net::Endpoint& a, const edo::net::Endpoint& b) {
    return a.tls == b.tls && bareHostName(a.host) == bareHostName(b.host);
}

std::mutex& deadlinesMutex() {
    static std::mutex mutex;
    return mutex;
}

FeedDeadlines& deadlinesInForce() {
    static FeedDeadlines deadlines;
    return deadlines;
}

// The client of one request, known to the job's stop while it works.
class AttachedClient {
public:
    AttachedClient(const edo::net::Endpoint& where, const edo::net::ClientOptions& options,
                   TransferStop* stop)
        : client_(where, options), stop_(stop) {
        if (stop_)
            stop_->attach(&client_);
    }
    ~AttachedClient() {
        if (stop_)
            stop_->detach(&client_);
    }
    AttachedClient(const AttachedClient&) = delete;
    AttachedClient& operator=(const AttachedClient&) = delete;
    edo::net::HttpClient& operator*() { return client_; }
    edo::net::HttpClient* operator->() { return &client_; }

private:
    edo::net::HttpClient client_;
    TransferStop* stop_;
};

// The outcome of one web transfer of a feed file.
struct WebTransfer {
    bool complete = false; // a whole answer with status 200 went to the sink
    std::string error;     // otherwise the reason, a complete text
};

// Gets the feed's file `name` over the web: redirects followed only where
// they stay (see sameSchemeAndHost), every answer's head examined before
// its body, the body of a 200 answer handed to `sink` piece by piece; the
// body of any other answer is never read. `announced` sees the length a
// 200 answer announces (-1 when none) and may refuse it with a reason.
// `failure` is the prefix of a transfer that ended without an answer. The
// whole transfer, redirects included, ends at `deadline`.
WebTransfer webTransfer(const Feed& feed, const std::string& name, int readTimeoutSeconds,
                        std::chrono::milliseconds deadline,
                        const std::function<bool(int64_t length, std::string& why)>& announced,
                        const edo::net::ChunkSink& sink, const std::string& failure, TransferStop* stop) {
    WebTransfer out;
    std::string hostPart;
    std::string basePath;
    feed.splitUrl(hostPart, basePath);
    edo::net::Endpoint where;
    std::string ignored;
    if (!edo::net::parseUrl(hostPart, where, ignored)) {
        out.error = failure + "адрес не разобран";
        return out;
    }
    const edo::net::Endpoint origin = where;
    edo::net::ClientOptions options;
    options.timeouts.connect = std::chrono::seconds(15);
    options.timeouts.read = std::chrono::seconds(readTimeoutSeconds);
    // HTTPS is always verified; plain http is allowed for feeds, as the
    // manifest is signed and the package proven by its digest. Redirects
    // are followed here, not by the library, which would follow them
    // anywhere.
    options.allowPlainHttp = true;
    options.followRedirects = false;
    std::string path = basePath + name;
    deadline = std::min(deadline, kLongestFeedDeadline);
    const auto endAt = std::chrono::steady_clock::now() + deadline;
    for (int hop = 0;; ++hop) {
        // Every hop gets what is left of the transfer's deadline.
        edo::net::Timeouts timeouts = options.timeouts;
        timeouts.total =
            std::chrono::ceil<std::chrono::milliseconds>(endAt - std::chrono::steady_clock::now());
        if (timeouts.total.count() <= 0) {
            out.error = failure + edo::net::deadlineText(deadline);
            return out;
        }
        int status = 0;
        std::string location;
        bool refused = false;
        const edo::net::HeadCheck head = [&](int code, const edo::net::Headers& headers, std::string& why) {
            status = code;
            if (code != 200) {
                for (const auto& [key, value] : headers) {
                    if (lowerAscii(key) == "location" && location.empty())
                        location = value;
                }
                why = "ответ " + std::to_string(code);
                return false;
            }
            int64_t length = -1;
            for (const auto& [key, value] : headers) {
                if (lowerAscii(key) == "content-length" && !value.empty() &&
                    value.find_first_not_of("0123456789") == std::string::npos && value.size() < 19)
                    length = std::stoll(value);
            }
            if (announced && !announced(length, why)) {
                refused = true;
                return false;
            }
            return true;
        };
        AttachedClient client(where, options, stop);
        const edo::net::Response reply = client->download(path, {}, sink, head, timeouts);
        if (status == 200 && reply.ok() && !reply.aborted) {
            out.complete = true;
            return out;
        }
        if (stop && stop->requested()) {
            out.error = failure + "запрос остановлен";
            return out;
        }
        if (!refused && std::chrono::steady_clock::now() >= endAt) {
            out.error = failure + edo::net::deadlineText(deadline);
            return out;
        }
        if (status == 200) {
            out.error = refused ? reply.error : failure + reply.error;
            return out;
        }
        if (status == 0) {
            out.error = failure + reply.error;
            return out;
        }
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || location.empty()) {
            out.error = statusText(status, name);
            return out;
        }
        edo::net::Endpoint next;
        std::string nextPath;
        if (!resolveRedirect(where, path, location, next, nextPath) || !sameSchemeAndHost(origin, next)) {
            out.error =
                "сервер обновлений перенаправил " + name + " на чужой адрес: " + shownTarget(location);
            return out;
        }
        if (hop + 1 > kMaxRedirects) {
            out.error = "сервер обновлений перенаправляет " + name + " слишком много раз";
            return out;
        }
        where = next;
        path = nextPath;
    }
}

std::string folderFile(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

// Puts the finished temporary file in place of dest.
bool finishDownload(const std::string& temp, const std::string& dest, std::string& error) {
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        error = "пакет не сохранён: " + systemText(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

FeedDeadlines feedDeadlines() {
    std::lock_guard<std::mutex> guard(deadlinesMutex());
    return deadlinesInForce();
}

std::chrono::milliseconds packageDeadline(int64_t announcedSize) {
    const FeedDeadlines deadlines = feedDeadlines();
    if (announcedSize <= 0 || deadlines.packageBytesPerSecond <= 0)
        return deadlines.packageBase;
    // Whole seconds, rounded up; a size past any real package stays in range.
    const int64_t size = std::min<int64_t>(announcedSize, kMaxPackageSize);
    const int64_t seconds = (size + deadlines.packageBytesPerSecond - 1) / deadlines.packageBytesPerSecond;
    return deadlines.packageBase + std::chrono::seconds(seconds);
}

void setFeedDeadlinesForTests(const FeedDeadlines& deadlines) {
    std::lock_guard<std::mutex> guard(deadlinesMutex());
    deadlinesInForce() = deadlines;
}

void TransferStop::request() {
    std::lock_guard<std::mutex> guard(mutex_);
    requested_ = true;
    if (client_)
        client_->stop();
}

void TransferStop::attach(edo::net::HttpClient* client) {
    std::lock_guard<std::mutex> guard(mutex_);
    client_ = client;
    if (requested_)
        client->stop();
}

void TransferStop::detach(edo::net::HttpClient* client) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (client_ == client)
        client_ = nullptr;
}

Feed::Feed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isCSpace(text[begin]))
        ++begin;
    while (end > begin && isCSpace(text[end - 1]))
        --end;
    text_ = text.substr(begin, end - begin);
}

bool Feed::isUrl() const {
    return startsWithNoCase(text_, "http://") || startsWithNoCase(text_, "https://");
}

void Feed::splitUrl(std::string& hostPart, std::string& basePath) const {
    size_t hostStart = 0;
    const size_t scheme = text_.find("://");
    if (text_.size() >= 3 && scheme != std::string::npos)
        hostStart = scheme + 3;
    const size_t slash = text_.find('/', hostStart);
    if (slash == std::string::npos) {
        hostPart = text_;
        basePath = "/";
        return;
    }
    hostPart = text_.substr(0, slash);
    basePath = text_.substr(slash);
    if (basePath.back() != '/')
        basePath += '/';
}

bool Feed::fetch(const std::string& name, std::string& bytes, std::string& error, TransferStop* stop) const {
    if (isEmpty()) {
        error = "источник обновлений не задан";
        return false;
    }
    if (isUrl()) {
        // The body is kept here, no larger than a body kept in memory anywhere.
        std::string body;
        bool tooLarge = false;
        const edo::net::ChunkSink sink = [&](const char* data, size_t size) {
            if (size > edo::net::kMaxResponseBody - body.size()) {
                tooLarge = true;
                return false;
            }
            body.append(data, size);
            return true;
        };
        const WebTransfer got = webTransfer(*this, name, 60, feedDeadlines().file, {}, sink,
                                            "нет связи с сервером обновлений: ", stop);
        if (got.complete) {
            bytes = std::move(body);
            return true;
        }
        error = tooLarge ? "сервер обновлений прислал слишком большой " + name : got.error;
        return false;
    }
    if (!readWholeFile(folderFile(text_, name), bytes)) {
        error = "в папке обновлений нет файла " + name;
        return false;
    }
    return true;
}

bool Feed::download(const std::string& name, const std::string& dest, const ProgressCallback& progress,
                    std::string& error, int64_t expectedSize, TransferStop* stop) const {
    if (isEmpty()) {
        error = "источник обновлений не задан";
        return false;
    }
    const std::string temp = dest + ".part";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dest).parent_path(), ec);
    ::unlink(temp.c_str());

    if (isUrl()) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            error = "не удалось создать файл пакета";
            return false;
        }
        int64_t done = 0;
        int64_t total = 0;
        std::string sinkError;
        const auto announced = [&](int64_t length, std::string& why) {
            if (expectedSize >= 0 && length >= 0 && length != expectedSize) {
                why = "размер пакета " + std::to_string(length) + " вместо " + std::to_string(expectedSize);
                return false;
            }
            total = length < 0 ? 0 : length;
            return true;
        };
        // Every piece is counted before it is written: the file never grows
        // past the announced size, whatever the server sends.
        const edo::net::ChunkSink sink = [&](const char* data, size_t size) {
            if (stop && stop->requested())
                return false;
            if (expectedSize >= 0 && static_cast<int64_t>(size) > expectedSize - done) {
                sinkError = "пакет больше, чем объявлено";
                return false;
            }
            if (!edo::writeAll(fd, std::string_view(data, size))) {
                sinkError = "скачивание оборвалось: пакет не записан: " + systemText(errno);
                return false;
            }
            done += static_cast<int64_t>(size);
            return !progress || progress(done, total);
        };
        const WebTransfer got = webTransfer(*this, name, 120, packageDeadline(expectedSize), announced, sink,
                                            "скачивание оборвалось: ", stop);
        bool kept = got.complete;
        if (kept && ::fsync(fd) != 0) {
            sinkError = "скачивание оборвалось: пакет не записан: " + systemText(errno);
            kept = false;
        }
        if (::close(fd) != 0 && kept) {
            sinkError = "скачивание оборвалось: пакет не записан: " + systemText(errno);
            kept = false;
        }
        if (kept)
            return finishDownload(temp, dest, error);
        ::unlink(temp.c_str());
        error = sinkError.empty() ? got.error : sinkError;
        return false;
    }

    const std::string source = folderFile(text_, name);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        error = "в папке обновлений нет пакета " + name;
        return false;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    if (progress && !progress(0, size)) {
        error = "скачивание прервано";
        return false;
    }
    std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        ::unlink(temp.c_str());
        error = "пакет не скопирован: " + ec.message();
        return false;
    }
    if (progress)
        progress(size, size);
    return finishDownload(temp, dest, error);
}

} // namespace brevanta::services::update
