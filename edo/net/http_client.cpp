/*
 * Sends HTTP and HTTPS requests to one endpoint over a kept connection and lets another thread or
 * a deadline break them off. The verb methods and both downloads end in perform(), which checks
 * the request, takes the client's turn, registers with the thread's StopSwitch and the deadline
 * watcher, and runs attempt() once or twice. attempt() fills the library's request, collects or
 * streams the answer and turns a failure into text. Interruption works through a duplicate of the
 * socket and the cut_ and stopped_ marks, all guarded by socketMutex_. ClientPool hands out one
 * client per distinct endpoint and settings, so that connections are reused.
 */
#include "edo/net/http_client.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <httplib.h>

#include "edo/core/files.h"
#include "edo/core/json.h"
#include "edo/core/random.h"

namespace edo::net {

namespace {

// An error body kept while a download streams its success elsewhere.
constexpr size_t kErrorBodyLimit = 1 << 20;

std::string bareHost(const std::string& host) {
    // "[::1]" becomes "::1". parseUrl() keeps the brackets in Endpoint::host, while the library's
    // client is given the address without them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 letters pass through unaltered.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The base path without its trailing slashes, then the request path.
std::string joinPath(const std::string& basePath, const std::string& path) {
    std::string base = basePath;
    // "/api/" with "/v1" gives "/api/v1". No slash is added between the two, so the request path
    // has to bring its own: "/api" with "v1" would give "/apiv1".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // An HTTP request line needs a path, so an empty base with an empty request path becomes "/".
    if (path.empty())
        return base.empty() ? "/" : base;
    return base + path;
}

// application/x-www-form-urlencoded: a blank becomes "+".
std::string formEncode(const std::string& text) {
    // The blank is in the set passed to percentEncode so that it is still there for the
    // replacement below. "+" is not in that set, which keeps a literal plus apart from an encoded
    // blank.
    std::string out = percentEncode(text, "-._~ ");
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
}

// A function-local static exists from its first use, whatever the order in which globals are
// initialised. The reference may be used only while trustedCaMutex() is held, as the setter and
// getter below do.
std::string& trustedCaSlot() {
    static std::string path;
    return path;
}

std::mutex& trustedCaMutex() {
    static std::mutex mutex;
    return mutex;
}

// Milliseconds, where 0 means no cap. Atomic because requests on different threads read it without
// a lock.
std::atomic<int64_t> deadlineCapMs{0};

// The request's overall deadline, no longer than the cap.
std::chrono::milliseconds cappedTotal(std::chrono::milliseconds total) {
    // With a cap of 5000 a total of 30000 becomes 5000 and one of 2000 stays. A total of 0,
    // meaning no deadline, also stays 0: the cap shortens deadlines but never creates one.
    const std::chrono::milliseconds cap(deadlineCapMs.load());
    return cap.count() > 0 && total > cap ? cap : total;
}

} // namespace

// A port of 0 or less stands for the scheme's default, which is how parseUrl() leaves it to
// Endpoint when the URL names none.
int Endpoint::effectivePort() const {
    return port > 0 ? port : (tls ? 443 : 80);
}

std::string Endpoint::origin() const {
    const std::string name =
        host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    return std::string(tls ? "https://" : "http://") + name + ":" + std::to_string(effectivePort());
}

bool parseUrl(const std::string& url, Endpoint& endpoint, std::string& path) {
    Endpoint parsed;
    parsed.tls = false;
    size_t at = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const std::string name = lowerAscii(url.substr(0, scheme));
        if (name == "https")
            parsed.tls = true;
        else if (name == "http")
            parsed.tls = false;
        else
            return false;
        at = scheme + 3;
    }
    // The search starts behind the scheme, otherwise the slashes of "://" would be taken for the
    // start of the path.
    const size_t slash = url.find('/', at);
    const std::string authority = url.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    path = slash == std::string::npos ? "/" : url.substr(slash);
    std::string host = authority;
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        // Behind the closing bracket only ":" or the end is accepted, so "[::1]x" is refused. The
        // colons inside the brackets are never looked at as a port separator.
        port = close + 1 < host.size() && host[close + 1] == ':' ? host.substr(close + 2) : "";
        if (close + 1 < host.size() && host[close + 1] != ':')
            return false;
        // The brackets stay part of the host; origin() recognises them and bareHost() removes them
        // for the connection.
        host = host.substr(0, close + 1);
    } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
        // "host:" leaves the port text empty, which counts as no port given.
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty())
        return false;
    if (!port.empty()) {
        // Five digits at most keep the sum below at 99999 or less, so it cannot overflow an int.
        // "70000" passes here and is refused by the range check.
        if (port.size() > 5)
            return false;
        int value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535)
            return false;
        parsed.port = value;
    }
    parsed.host = host;
    endpoint = parsed;
    return true;
}

// The other builders end here. Parameters are taken by value and moved on, so a caller that moves
// a large body in avoids a copy.
Body Body::raw(std::string data, std::string contentType) {
    Body body;
    body.data = std::move(data);
    body.contentType = std::move(contentType);
    return body;
}

Body Body::raw(const std::vector<uint8_t>& data, std::string contentType) {
    return raw(std::string(data.begin(), data.end()), std::move(contentType));
}

Body Body::jsonText(std::string text, std::string contentType) {
    return raw(std::move(text), std::move(contentType));
}

Body Body::json(const JsonValue& value) {
    return raw(value.dump(), "application/json");
}

Body Body::form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string text;
    for (const auto& [name, value] : fields) {
        // A field adds at least "=", so an empty text marks the first field reliably even if its
        // name and value are empty. The fields a="b c" and d="e" give "a=b+c&d=e".
        if (!text.empty())
            text += '&';
        text += formEncode(name) + "=" + formEncode(value);
    }
    return raw(std::move(text), "application/x-www-form-urlencoded");
}

// Assembles the parts around a random boundary. Text unfit for a part header does not stop the
// assembly: the reason travels in Body::refusal, and checkRequestText() turns it into an unsent
// request.
Body Body::multipart(const std::vector<FormPart>& parts) {
    const std::string boundary = "----edo-" + randomHex(16);
    std::string text;
    std::string refusal;
    for (const FormPart& part : parts) {
        OpStatus check;
        // These three texts are pasted into the part's header lines, so they must pass the header
        // check. Once a refusal is set the test is skipped, which keeps the message of the first
        // bad part.
        if (refusal.empty() &&
            (!checkHeaderText("имя части «" + part.name + "»", part.name, check) ||
             !checkHeaderText("имя файла части «" + part.name + "»", part.fileName, check) ||
             !checkHeaderText("тип части «" + part.name + "»", part.contentType, check)))
            refusal = check.message;
        text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.fileName.empty())
            text += "; filename=\"" + part.fileName + "\"";
        text += "\r\n";
        if (!part.contentType.empty())
            text += "Content-Type: " + part.contentType + "\r\n";
        // The empty line ends the part's headers. The line break after the content belongs to the
        // next delimiter, so the receiver does not count it as content.
        text += "\r\n" + part.content + "\r\n";
    }
    // The two extra dashes mark the end of the whole body; without them the receiver would expect
    // another part.
    text += "--" + boundary + "--\r\n";
    Body body = raw(std::move(text), "multipart/form-data; boundary=" + boundary);
    body.refusal = std::move(refusal);
    return body;
}

// Compares names without regard to ASCII case and returns the first match. An absent header and
// one with an empty value both give an empty string; hasHeader() tells them apart.
std::string Response::header(const std::string& name) const {
    const std::string wanted = lowerAscii(name);
    for (const auto& [key, value] : headers) {
        if (lowerAscii(key) == wanted)
            return value;
    }
    return {};
}

bool Response::hasHeader(const std::string& name) const {
    const std::string wanted = lowerAscii(name);
    for (const auto& header : headers) {
        if (lowerAscii(header.first) == wanted)
            return true;
    }
    return false;
}

std::string Response::excerpt(size_t limit) const {
    // Masking comes before cutting: a secret cut in half at the limit might no longer be
    // recognised by the masking.
    return maskSecrets(body).substr(0, limit);
}

std::string Response::summary(size_t limit) const {
    // Without an answer there is no status or body to show, so the stored reason stands in for
    // them.
    if (!answered())
        return error;
    return std::to_string(status) + " " + excerpt(limit);
}

namespace {

// The thread's innermost StopScope, if any.
thread_local StopScope* tCurrentScope = nullptr;

// Requests that may be sent a second time without changing anything more.
bool idempotent(const std::string& method) {
    // POST and PATCH are missing on purpose of the rule: the server may have acted on the first
    // sending although its answer was lost.
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS";
}

// Why no answer came, in the words a person reads in a notice (the HTTP
// library names its failures in English).
std::string transportErrorText(httplib::Error error) {
    // attempt() asks for this text last, after its own reasons such as a stop, a deadline or a
    // size limit have been ruled out.
    switch (error) {
    case httplib::Error::Connection:
        return "сервер не отвечает: соединение не установлено";
    case httplib::Error::ConnectionTimeout:
        return "сервер не ответил на соединение вовремя";
    case httplib::Error::Read:
        return "соединение оборвалось при чтении ответа";
    case httplib::Error::Write:
        return "соединение оборвалось при отправке запроса";
    case httplib::Error::SSLConnection:
        return "защищённое соединение не установлено";
    case httplib::Error::SSLServerVerification:
        return "сертификат сервера не прошёл проверку";
    case httplib::Error::SSLLoadingCerts:
        return "корневые сертификаты не прочитаны";
    case httplib::Error::BindIPAddress:
        return "сетевой адрес этого компьютера не занят";
    case httplib::Error::ExceedRedirectCount:
        return "слишком много перенаправлений";
    case httplib::Error::Canceled:
        return "запрос отменён";
    case httplib::Error::Compression:
        return "сжатый ответ сервера не распакован";
    default:
        return "ошибка сети";
    }
}

} // namespace

std::string deadlineText(std::chrono::milliseconds total) {
    // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 200 ms gives 1. The
    // lower bound of 1 keeps the message from saying 0 seconds.
    const auto seconds = std::max<int64_t>(1, (total.count() + 999) / 1000);
    return "сервер не ответил целиком за " + std::to_string(seconds) + " с — запрос прерван";
}

// The overall deadlines of the requests in flight, watched by one thread that
// shuts a request's socket when its time is up. Never destroyed: a request
// may still end on a detached thread while the program exits.
class Deadlines {
public:
    // The object and its thread come into being with the first deadline, so a program that sets
    // none has no watcher running.
    static Deadlines& instance() {
        static Deadlines* deadlines = new Deadlines;
        return *deadlines;
    }

    // The client is the key, so it can have one deadline at a time. That suffices because
    // perform() runs a client's requests one after another.
    void watch(HttpClient* client, std::chrono::steady_clock::time_point at) {
        bool sooner = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            watched_[client] = at;
            // The watcher is woken only when it would sleep past this
            // deadline; a request's deadline minutes ahead, behind the one it
            // already waits for, costs no thread switch.
            sooner = at < sleepsUntil_;
        }
        if (sooner)
            wake_.notify_one();
    }

    // After this the client is never cut for the request it watched.
    void forget(HttpClient* client) {
        // run() holds this mutex while it cuts, so this call waits for a cut in progress. Once it
        // returns the watcher has no pointer to the client left.
        std::lock_guard<std::mutex> lock(mutex_);
        watched_.erase(client);
    }

private:
    Deadlines() {
        // Until the new thread first gets the lock, sleepsUntil_ is min and watch() does not
        // notify. Nothing is lost, since run() looks at the map before it ever sleeps.
        std::thread([this] { run(); }).detach();
    }

    // Holds the lock except while waiting. After any wake-up, even a spurious one, it starts over
    // from the map instead of trusting what it knew before.
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (watched_.empty()) {
                // With max here any real deadline counts as sooner, so the first watch() wakes the
                // thread.
                sleepsUntil_ = std::chrono::steady_clock::time_point::max();
                wake_.wait(lock);
                continue;
            }
            auto next = watched_.begin();
            for (auto it = watched_.begin(); it != watched_.end(); ++it) {
                if (it->second < next->second)
                    next = it;
            }
            // A copy: the wait reads its time again on waking, and the entry
            // may be gone by then (its request ended meanwhile).
            const std::chrono::steady_clock::time_point at = next->second;
            if (std::chrono::steady_clock::now() < at) {
                sleepsUntil_ = at;
                wake_.wait_until(lock, at);
                continue;
            }
            sleepsUntil_ = std::chrono::steady_clock::time_point::min();
            // The cut takes the client's socketMutex_ while mutex_ is held. The opposite order
            // must never occur, so watch() and forget() may not be called under socketMutex_.
            next->first->cut(HttpClient::Cut::Deadline);
            // A deadline fires once. The forget() that the request makes later finds nothing to
            // erase, which does no harm.
            watched_.erase(next);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<HttpClient*, std::chrono::steady_clock::time_point> watched_;
    // When the watcher wakes by itself next (max while it waits for a first
    // deadline, min while it is awake).
    std::chrono::steady_clock::time_point sleepsUntil_ = std::chrono::steady_clock::time_point::min();
};

// Cuts the registered requests with the lock held, so leave() has to wait and no client can go
// away in the middle of the loop.
void StopSwitch::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    for (HttpClient* client : inFlight_)
        client->cut(HttpClient::Cut::Stopped);
}

bool StopSwitch::enter(HttpClient* client) {
    // Test and registration share one lock: a request is either refused here or already in the
    // list when stop() walks it. Between two separate locks it could slip past the stop.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
        return false;
    inFlight_.push_back(client);
    return true;
}

void StopSwitch::leave(HttpClient* client) {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.erase(std::remove(inFlight_.begin(), inFlight_.end(), client), inFlight_.end());
}

// Scopes nest through previous_: the new one becomes current for this thread and the destructor
// puts the old one back. They must therefore end in reverse order and on the thread that made
// them.
StopScope::StopScope(std::shared_ptr<StopSwitch> stopSwitch)
    : switch_(std::move(stopSwitch)), previous_(tCurrentScope) {
    tCurrentScope = this;
}

StopScope::~StopScope() {
    tCurrentScope = previous_;
}

// The result is a shared pointer, so a caller can keep the switch alive beyond the scope. An inner
// scope holding a null switch hides the outer one.
std::shared_ptr<StopSwitch> StopScope::current() {
    return tCurrentScope ? tCurrentScope->switch_ : nullptr;
}

HttpClient::HttpClient(Endpoint endpoint, ClientOptions options)
    : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

HttpClient::~HttpClient() {
    // Closes the duplicate descriptor, which the library knows nothing about and would not close.
    forgetSocket();
}

// Plain http passes only if the options allow it or the host is this computer. Nothing is resolved
// or connected here, so perform() can refuse before any byte leaves.
bool HttpClient::checkTransport(OpStatus& status) const {
    status.clear();
    if (endpoint_.tls || options_.allowPlainHttp || isLoopbackHost(endpoint_.host))
        return true;
    setStatus(status, CodeConnectionFailed,
              "Соединение с «" + endpoint_.host +
                  "» без шифрования запрещено: обычный http допускается только с этим компьютером. Включите "
                  "TLS в настройках подключения.",
              "");
    return false;
}

Response HttpClient::get(const std::string& path, const Headers& headers) {
    // Like the other verbs it passes no timeouts of its own, so perform() falls back to those of
    // the client's options.
    return send({"GET", path, headers, {}, std::nullopt});
}

Response HttpClient::post(const std::string& path, const Body& body, const Headers& headers) {
    return send({"POST", path, headers, body, std::nullopt});
}

Response HttpClient::put(const std::string& path, const Body& body, const Headers& headers) {
    return send({"PUT", path, headers, body, std::nullopt});
}

Response HttpClient::patch(const std::string& path, const Body& body, const Headers& headers) {
    return send({"PATCH", path, headers, body, std::nullopt});
}

Response HttpClient::del(const std::string& path, const Headers& headers, const Body& body) {
    return send({"DELETE", path, headers, body, std::nullopt});
}

Response HttpClient::send(const Request& request) {
    // Without a sink the answer's body is collected in the Response, up to kMaxResponseBody.
    return perform(request, nullptr, nullptr);
}

Response HttpClient::download(const std::string& path, const Headers& headers, const ChunkSink& sink,
                              const Progress& progress) {
    // No timeouts are passed, so this download has no overall deadline. An empty progress function
    // becomes a null pointer.
    return perform({"GET", path, headers, {}, std::nullopt}, &sink, progress ? &progress : nullptr);
}

Response HttpClient::download(const std::string& path, const Headers& headers, const ChunkSink& sink,
                              const HeadCheck& head, const std::optional<Timeouts>& timeouts) {
    // Here the caller may pass timeouts, and with them comes an overall deadline for the stream.
    // The head check sees status and headers before the sink gets its first piece.
    return perform({"GET", path, headers, {}, timeouts}, &sink, nullptr, head ? &head : nullptr);
}

// Streams a successful answer into the file and keeps it only if the transfer, the flush and the
// close all succeeded. An existing file is emptied before the request is sent and removed if the
// download fails, so the path should not name something still needed.
Response HttpClient::downloadToFile(const std::string& path, const Headers& headers,
                                    const std::string& filePath, const Progress& progress) {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and O_CLOEXEC
    // keeps the descriptor out of started programs.
    const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        Response refused;
        refused.refused = true;
        refused.error = "не создать файл " + filePath + ": " + std::strerror(errno);
        return refused;
    }
    std::string writeError;
    // Returning false ends the transfer. The reason is noted at once, while errno still belongs to
    // the failed write.
    const ChunkSink sink = [&](const char* data, size_t size) {
        if (writeAll(fd, std::string_view(data, size)))
            return true;
        writeError = "не записать файл " + filePath + ": " + std::strerror(errno);
        return false;
    };
    Response response = download(path, headers, sink, progress);
    // An answer with an error status leaves the file empty, since its body goes into the Response;
    // such a file is not kept.
    bool kept = response.ok() && !response.aborted;
    if (kept && ::fsync(fd) != 0) {
        writeError = "не сбросить на диск файл " + filePath + ": " + std::strerror(errno);
        kept = false;
    }
    // close() stands first in the condition so that the descriptor is released in every case. Its
    // error matters only for a file that would be kept.
    if (::close(fd) != 0 && kept) {
        writeError = "не записать файл " + filePath + ": " + std::strerror(errno);
        kept = false;
    }
    if (!writeError.empty()) {
        // The server may have answered 200 although the file was not written. Clearing the status
        // keeps the caller from taking that for success, and the file error replaces the general
        // text about an aborted transfer.
        response.status = 0;
        response.aborted = true;
        response.error = writeError;
    }
    if (!kept)
        ::unlink(filePath.c_str());
    return response;
}

// Unlike cut(), which ends one request, this mark is not cleared by perform(), so later requests
// of the client are refused too. shutdown() acts on the connection itself and therefore wakes a
// thread blocked in the library's own descriptor.
void HttpClient::stop() {
    std::lock_guard<std::mutex> guard(socketMutex_);
    stopped_ = true;
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void HttpClient::cut(Cut why) {
    std::lock_guard<std::mutex> guard(socketMutex_);
    // The first reason wins: if a deadline passes just after a stop, the error still speaks of the
    // stop.
    if (cut_ == Cut::None)
        cut_ = why;
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

// Called with each new socket before it connects. A duplicate of it is kept
// for as long as the connection is, so that stop() and the deadline can shut
// the connection down even while the library is closing its own descriptor.
void HttpClient::watchSocket(int socket) {
    std::lock_guard<std::mutex> guard(socketMutex_);
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
    // attempt() compares this count before and after sending; an unchanged value means that a kept
    // connection was used.
    ++connects_;
    if (stopped_ || cut_ != Cut::None) {
        // Stopped before the connection began: the descriptor is made into
        // something that cannot connect, so no request leaves.
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing >= 0) {
            ::dup2(nothing, socket);
            ::close(nothing);
        }
        return;
    }
    // If duplicating fails, fcntl returns -1, the same value that stands for no socket, so nothing
    // wrong is shut or closed later.
    socket_ = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

// As long as the duplicate is open the connection is not fully closed, even after the library has
// closed its descriptor. attempt() therefore calls this once the library reports its socket
// closed.
void HttpClient::forgetSocket() {
    std::lock_guard<std::mutex> guard(socketMutex_);
    if (socket_ >= 0)
        ::close(socket_);
    socket_ = -1;
}

// The rule for every header of a request and every part header of its body.
static bool checkRequestText(const Request& request, OpStatus& status) {
    status.clear();
    for (const auto& [name, value] : request.headers) {
        // Name and value are both checked because both are written into the request's header
        // lines.
        if (!checkHeaderText("имя заголовка «" + name + "»", name, status) ||
            !checkHeaderText("заголовок «" + name + "»", value, status))
            return false;
        // A colon ends the name in a header line, so a name containing one would be read as a
        // shorter name with a different value.
        if (name.empty() || name.find_first_of(": ") != std::string::npos) {
            setStatus(status, CodeBadInput, "Запрос не отправлен: недопустимое имя заголовка.", name);
            return false;
        }
    }
    // The refusal noted by Body::multipart() takes effect here, before a connection is made.
    if (!request.body.refusal.empty()) {
        setStatus(status, CodeBadInput, request.body.refusal, "");
        return false;
    }
    return checkHeaderText("тип содержимого", request.body.contentType, status);
}

// The library's client for the endpoint, made once and kept with its
// connection; the time-outs are those of this request.
void HttpClient::prepareConnection(const Timeouts& timeouts) {
    // The host, the CA file and the redirect setting are fixed when the connection is made; a
    // later setTrustedCaFile() does not change an existing one.
    if (!connection_) {
        const std::string host = bareHost(endpoint_.host);
        if (endpoint_.tls) {
            auto tls = std::make_unique<httplib::SSLClient>(host, endpoint_.effectivePort());
            // The server's certificate is always checked, against the system's
            // store or the CA file the program was told to trust.
            tls->enable_server_certificate_verification(true);
            // The client's own CA file goes before the program-wide one. If both are empty, no
            // path is set.
            const std::string caFile = !options_.caFile.empty() ? options_.caFile : trustedCaFile();
            if (!caFile.empty())
                tls->set_ca_cert_path(caFile);
            connection_ = std::move(tls);
        } else {
            connection_ = std::make_unique<httplib::ClientImpl>(host, endpoint_.effectivePort());
        }
        connection_->set_keep_alive(true);
        // Headers and body go out in separate writes: without this a kept
        // connection waits for the peer's delayed acknowledgement each time.
        connection_->set_tcp_nodelay(true);
        connection_->set_follow_location(options_.followRedirects);
        // The callback keeps a pointer to this client, so the client must stay at its address
        // while connection_ exists.
        connection_->set_socket_options([this](socket_t socket) { watchSocket(socket); });
    }
    // Set for each attempt, since a request on a kept connection may bring other timeouts than the
    // one before.
    connection_->set_connection_timeout(timeouts.connect);
    connection_->set_read_timeout(timeouts.read);
    connection_->set_write_timeout(timeouts.write);
}

// What one try of a request gave, and whether it may be tried once more on a
// new connection: it failed on a kept connection (the server closed it
// while we sent) before any of an answer came.
struct HttpClient::Attempt {
    Response response;
    bool retry = false;
};

// Runs a request from the checks to the final answer. Failures come back inside the Response:
// refused marks a request rejected before sending, and badRequest adds that its own text was at
// fault.
Response HttpClient::perform(const Request& request, const ChunkSink* sink, const Progress* progress,
                             const HeadCheck* head) {
    Response response;
    OpStatus transport;
    if (!checkTransport(transport)) {
        response.refused = true;
        response.error = transport.message;
        return response;
    }
    OpStatus unsafe;
    if (!checkRequestText(request, unsafe)) {
        response.refused = true;
        response.badRequest = true;
        response.error = unsafe.message;
        return response;
    }
    if (stopped_) {
        response.refused = true;
        response.error = "запрос остановлен";
        return response;
    }

    // One request at a time per client; others wait here. The overall deadline starts after this
    // wait, so time spent queueing does not count against it.
    const std::lock_guard<std::mutex> serial(requestMutex_);
    {
        std::lock_guard<std::mutex> guard(socketMutex_);
        // Clears the reason left by the previous request. This has to precede enter() and watch(),
        // or a cut arriving from either for this request would be wiped out.
        cut_ = Cut::None;
    }
    // Holding the shared pointer keeps the switch alive until leave() below, even if its other
    // owners let go of it meanwhile.
    const std::shared_ptr<StopSwitch> heldSwitch = StopScope::current();
    StopSwitch* const stopSwitch = heldSwitch.get();
    if (stopSwitch && !stopSwitch->enter(this)) {
        response.refused = true;
        response.error = "запрос остановлен";
        return response;
    }
    // The request's timeouts replace the client's as a whole; the two sets are not merged field by
    // field.
    Timeouts timeouts = request.timeouts ? *request.timeouts : options_.timeouts;
    timeouts.total = cappedTotal(timeouts.total);
    // A streamed download may rightly take long: it has an overall deadline
    // only when its caller gave it timeouts of its own.
    const bool deadline = timeouts.total.count() > 0 && (!sink || request.timeouts.has_value());
    if (deadline)
        Deadlines::instance().watch(this, std::chrono::steady_clock::now() + timeouts.total);
    // The deadline was set once above, so a second try gets only the time that the first left
    // over.
    Attempt first = attempt(request, sink, progress, head, timeouts);
    if (first.retry)
        first = attempt(request, sink, progress, head, timeouts);
    // Must happen while requestMutex_ is still held, or a late deadline of this request could cut
    // the next one.
    if (deadline)
        Deadlines::instance().forget(this);
    if (stopSwitch)
        stopSwitch->leave(this);
    return std::move(first.response);
}

// One try: fills the library's request, sends it and sorts the outcome. The callbacks below
// capture locals by reference, which works because send() returns before they go out of scope.
HttpClient::Attempt HttpClient::attempt(const Request& request, const ChunkSink* sink,
                                        const Progress* progress, const HeadCheck* head,
                                        const Timeouts& timeouts) {
    Attempt out;
    Response& response = out.response;
    prepareConnection(timeouts);
    uint64_t connectsBefore = 0;
    {
        std::lock_guard<std::mutex> guard(socketMutex_);
        connectsBefore = connects_;
        // The cut may have come before this try, for instance between the first and the second. A
        // kept connection does not pass through watchSocket(), so the mark is looked at here as
        // well.
        if (cut_ != Cut::None) {
            response.error = cut_ == Cut::Deadline ? deadlineText(timeouts.total) : "запрос остановлен";
            return out;
        }
    }

    httplib::Request req;
    req.method = request.method;
    req.path = joinPath(endpoint_.basePath, request.path);
    for (const auto& [name, value] : request.headers)
        req.headers.emplace(name, value);
    if (!request.body.empty()) {
        // Copied rather than moved, because a second try needs the body again.
        req.body = request.body.data;
        if (!request.body.contentType.empty())
            req.set_header("Content-Type", request.body.contentType);
    }

    bool streamed = false;
    bool tooLarge = false;
    // Any value above zero means that part of an answer has arrived, which rules out a second try.
    uint64_t seen = 0;
    std::string abortReason;
    if (!sink) {
        // The body is kept here, not by the library, so that its size is
        // checked after decompression, piece by piece.
        req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
            seen += size;
            if (stopped_)
                return false;
            // Written as a subtraction because adding the sizes could wrap. The stored body never
            // exceeds the limit, so the difference cannot go below zero: with 10 bytes left a
            // piece of 10 is taken and one of 11 refused.
            if (size > kMaxResponseBody - response.body.size()) {
                tooLarge = true;
                return false;
            }
            response.body.append(data, size);
            return true;
        };
    } else {
        req.response_handler = [&](const httplib::Response& answer) {
            // Counts the head of the answer, so that an answer without a body is also recognised
            // as begun.
            ++seen;
            streamed = answer.status >= 200 && answer.status <= 299;
            if (!head)
                return true;
            // The check is called for error statuses too, so it must look at the status itself if
            // it wants only successes.
            Headers received;
            for (const auto& [name, value] : answer.headers)
                received.emplace_back(name, value);
            std::string why;
            if ((*head)(answer.status, received, why))
                return true;
            abortReason = why.empty() ? "ответ отклонён" : why;
            return false;
        };
        req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
            seen += size;
            if (stopped_)
                return false;
            if (!streamed) {
                // What exceeds the limit is dropped, but reading goes on, so the caller still gets
                // the status of the error answer.
                if (response.body.size() < kErrorBodyLimit)
                    response.body.append(data, std::min(size, kErrorBodyLimit - response.body.size()));
                return true;
            }
            if (!(*sink)(data, size)) {
                abortReason = "приём прерван получателем";
                return false;
            }
            return true;
        };
    }
    // A second place where a stop is noticed, and where the caller's progress function can end the
    // transfer by returning false.
    req.progress = [&](uint64_t received, uint64_t total) {
        if (stopped_)
            return false;
        if (progress && *progress && !(*progress)(received, total)) {
            abortReason = "приём прерван";
            return false;
        }
        return true;
    };

    const auto started = std::chrono::steady_clock::now();
    const httplib::Result result = connection_->send(req);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!connection_->is_socket_open())
        forgetSocket();
    Cut why = Cut::None;
    bool reused = false;
    {
        // Other threads write these fields, so they are read together under the lock.
        std::lock_guard<std::mutex> guard(socketMutex_);
        why = cut_;
        reused = connects_ == connectsBefore;
    }
    if (!result) {
        // A partial body is useless without an answer, and shrinking releases memory that may have
        // grown close to the limit.
        response.body.clear();
        response.body.shrink_to_fit();
        // The client's own reasons go first: a shut socket or a refused piece reaches the library
        // as an ordinary read error or cancellation, and its text would hide the cause.
        if (stopped_ || why == Cut::Stopped) {
            response.error = "запрос остановлен";
        } else if (why == Cut::Deadline) {
            response.error = deadlineText(timeouts.total);
        } else if (tooLarge) {
            response.tooLarge = true;
            response.error =
                "ответ сервера больше " + std::to_string(kMaxResponseBody >> 20) + " МиБ — не принят";
        } else if (!abortReason.empty()) {
            response.aborted = true;
            response.error = abortReason;
        } else {
            response.error = transportErrorText(result.error());
            // Only a connection the server had closed is tried again: it
            // fails at once, where a slow server runs out of a time-out.
            const auto quick = std::min(timeouts.read, timeouts.write) / 2;
            // With read at 30 s and write at 10 s, quick is 5 s. A failure while sending is
            // retried for any method, one while reading only for idempotent methods. With seen at
            // 0 the sink has received nothing, so a second try cannot duplicate data.
            out.retry = reused && seen == 0 && took < quick &&
                        (result.error() == httplib::Error::Write || idempotent(request.method));
        }
        return out;
    }
    response.status = result->status;
    // Copied one by one into a list of pairs, so repeated headers such as Set-Cookie stay
    // separate.
    for (const auto& [name, value] : result->headers)
        response.headers.emplace_back(name, value);
    return out;
}

namespace {

// Joins everything that shapes a client, so a change in any of it leads to a new one. The
// program-wide CA file is included because an existing connection keeps the file it was made with.
// The effective port lets port 0 and 443 share a client under TLS.
std::string poolKey(const Endpoint& endpoint, const ClientOptions& options) {
    const Timeouts& t = options.timeouts;
    return std::string(endpoint.tls ? "s" : "p") + "\n" + endpoint.host + "\n" +
           std::to_string(endpoint.effectivePort()) + "\n" + endpoint.basePath + "\n" + options.caFile +
           "\n" + trustedCaFile() + "\n" + std::to_string(t.connect.count()) + "/" +
           std::to_string(t.read.count()) + "/" + std::to_string(t.write.count()) + "/" +
           std::to_string(t.total.count()) + "\n" + (options.allowPlainHttp ? "1" : "0") +
           (options.followRedirects ? "1" : "0");
}

} // namespace

std::shared_ptr<HttpClient> ClientPool::client(const Endpoint& endpoint, const ClientOptions& options) {
    const std::string key = poolKey(endpoint, options);
    // The lock spans search and insertion, so two threads asking for the same key cannot create
    // two clients. Users of a shared client queue up in perform().
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [known, client] : clients_) {
        if (known == key)
            return client;
    }
    clients_.emplace_back(key, std::make_shared<HttpClient>(endpoint, options));
    return clients_.back().second;
}

// Drops the pool's references only. A client still held by a caller lives on until that caller
// releases it.
void ClientPool::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.clear();
}

void setTrustedCaFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(trustedCaMutex());
    trustedCaSlot() = path;
}

// Returns a copy made under the lock, so a simultaneous setTrustedCaFile() cannot change the text
// being read.
std::string trustedCaFile() {
    std::lock_guard<std::mutex> guard(trustedCaMutex());
    return trustedCaSlot();
}

void setDeadlineCap(std::chrono::milliseconds cap) {
    // Applies to requests that work out their deadline after this; those already watched keep
    // theirs. Zero or a negative value removes the cap.
    deadlineCapMs = cap.count();
}

} // namespace edo::net
