// The True API request core: configuration, attempts with their waits, log
// lines with masked bodies, and the error text of a refused reply.
#include "services/chz/chz_client.h"

#include <algorithm>
#include <chrono>

#include "edo/core/text.h"
#include "edo/net/http_client.h"

namespace brevanta::services::chz {

namespace {

// Sends one HTTP request to the True API and returns the reply body, or throws ChzError when the
// server refuses, the connection fails or stop() was called. request() drives the other parts: it
// logs through log() and maskForLog(), waits through pause() and words refusals with errorText().
// Two locks split the shared state: mutex_ guards the configuration, signer and token key,
// flightMutex_ the list of running clients and the changes of the stop flag.
constexpr size_t kLogBodyLimit = 4000;
constexpr size_t kErrorTextLimit = 400;
// Caps the wait a server may ask for: a Retry-After of 120 seconds is waited on for 60.
constexpr int kLongestWaitSeconds = 60;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The leading decimal number of a Retry-After header; -1 when it does not
// start with a digit (the date form).
int retryAfterSeconds(const std::string& header) {
    // An empty header also gives -1, and request() then falls back to its own growing wait.
    if (header.empty() || header[0] < '0' || header[0] > '9')
        return -1;
    long value = 0;
    for (const char c : header) {
        if (c < '0' || c > '9')
            break;
        // The cap keeps a long run of digits from overflowing. "120" grows as 1, 12, 120.
        value = std::min<long>(value * 10 + (c - '0'), 1000000);
    }
    return static_cast<int>(value);
}

} // namespace

bool isValidInn(const std::string& inn) {
    // Only length and digits are tested, not the check digits, so 0000000000 passes.
    return (inn.size() == 10 || inn.size() == 12) && edo::isAllDigits(inn);
}

// The store is held by plain pointer and not deleted here, so it must outlive the client. A null
// clock is replaced by the system one.
ChzClient::ChzClient(ChzStore* store, LogCallback log, std::shared_ptr<ChzClock> clock)
    : store_(store), log_(std::move(log)), clock_(clock ? std::move(clock) : systemClock()) {}

ChzClient::~ChzClient() = default;

void ChzClient::setConfig(Config config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = std::move(config);
}

void ChzClient::setSigner(Signer signer) {
    std::lock_guard<std::mutex> lock(mutex_);
    signer_ = std::move(signer);
}

void ChzClient::setTokenKey(std::string key) {
    std::lock_guard<std::mutex> lock(mutex_);
    tokenKey_ = std::move(key);
    // Lets storeToken() warn again if the new key cannot seal a token either.
    noKeyReported_ = false;
}

// Returns a copy, so callers can go on to slow network work without holding mutex_.
ChzClient::Config ChzClient::configSnapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

std::string ChzClient::baseUrl() const {
    const Config config = configSnapshot();
    std::string base = config.baseUrl.empty() ? std::string(kProductionBaseUrl) : config.baseUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

void ChzClient::log(int level, const std::string& text) const {
    // Every line, whatever went into it, through the one mask.
    if (log_)
        log_(level, edo::net::maskSecrets(text));
}

std::string ChzClient::maskForLog(const std::string& text) {
    // The sign-in's challenge and its signature ("data", "signature") are
    // hidden here; every other secret by the program's one mask.
    std::string out = text;
    for (const char* name : {"data", "signature"}) {
        const std::string quoted = std::string("\"") + name + "\"";
        size_t from = 0;
        // A name not followed by a colon and a quoted string is left alone. The search resumes one
        // past the start of the name, a position that stays valid when the value after it changes
        // length.
        for (size_t at; (at = out.find(quoted, from)) != std::string::npos; from = at + 1) {
            size_t k = at + quoted.size();
            while (k < out.size() && isBlank(out[k]))
                ++k;
            if (k >= out.size() || out[k] != ':')
                continue;
            ++k;
            while (k < out.size() && isBlank(out[k]))
                ++k;
            if (k >= out.size() || out[k] != '"')
                continue;
            const size_t start = k + 1;
            size_t end = start;
            // A backslash skips the next character too, so an escaped quote does not end the
            // value. That step can run past the end of a cut-off text, hence the std::min below;
            // an unclosed value is masked to the end.
            while (end < out.size() && out[end] != '"')
                end += out[end] == '\\' ? 2 : 1;
            out.replace(start, std::min(end, out.size()) - start, "***");
        }
    }
    out = edo::net::maskSecrets(out);
    if (out.size() > kLogBodyLimit)
        out = out.substr(0, kLogBodyLimit) + "…";
    return out;
}

std::string ChzClient::errorText(const std::string& body) {
    // Masked before the cut, so that a cut never leaves part of a secret.
    const edo::JsonValue reply = edo::parseJson(body);
    // The first non-empty string in this order wins: with an empty error_message and the
    // description "bad INN", the result is "bad INN". If none is found, the masked body itself is
    // the text.
    for (const char* name : {"error_message", "description", "message", "error"}) {
        const edo::JsonValue& value = reply.get(name);
        if (value.isString() && !value.text.empty())
            return edo::net::maskSecrets(value.text).substr(0, kErrorTextLimit);
    }
    return maskForLog(body).substr(0, kErrorTextLimit);
}

void ChzClient::throwIfStopped() const {
    // The code -1 is no HTTP status, so callers that handle 400, 401, 403 or 404 pass this error
    // on.
    if (stopped_)
        throw ChzError("Нет связи с ГИС МТ: запрос остановлен", -1);
}

void ChzClient::pause(std::chrono::milliseconds duration) {
    {
        std::unique_lock<std::mutex> lock(flightMutex_);
        // The flag is tested under the mutex that stop() holds while setting it, so a stop cannot
        // slip in between the test and the sleep.
        clock_->waitUntil(lock, stopCv_, clock_->steadyNow() + duration, [this] { return stopped_.load(); });
    }
    throwIfStopped();
}

void ChzClient::stop() {
    std::lock_guard<std::mutex> lock(flightMutex_);
    stopped_ = true;
    // Each pointer is still valid here, because request() takes its client off the list under this
    // lock after send() returns and before the object is destroyed.
    for (edo::net::HttpClient* client : inFlight_)
        client->stop();
    stopCv_.notify_all();
}

void ChzClient::resume() {
    std::lock_guard<std::mutex> lock(flightMutex_);
    stopped_ = false;
}

std::string ChzClient::request(const std::string& method, const std::string& url, const std::string& body,
                               const std::string& token, int attempts) {
    if (attempts <= 0)
        throw ChzError("ГИС МТ не ответил", -1);
    edo::net::Endpoint endpoint;
    std::string path;
    if (!edo::net::parseUrl(url, endpoint, path))
        throw ChzError("Адрес ГИС МТ не разобран: " + url);
    edo::net::ClientOptions options;
    options.timeouts.connect = std::chrono::seconds(15);
    options.timeouts.read = std::chrono::seconds(120);
    options.timeouts.write = std::chrono::seconds(60);
    {
        // Plain http only to this computer: refused before any attempt.
        edo::OpStatus transport;
        if (!edo::net::HttpClient(endpoint, options).checkTransport(transport))
            throw ChzError(transport.message);
    }
    edo::net::Request outgoing;
    outgoing.method = method;
    outgoing.path = path;
    outgoing.headers = {{"Accept", "*/*"}};
    if (!token.empty())
        outgoing.headers.emplace_back("Authorization", "Bearer " + token);
    if (method == "POST")
        outgoing.body = edo::net::Body::jsonText(body);

    for (int i = 0; i < attempts; ++i) {
        const bool last = i == attempts - 1;
        log(0, "→ " + method + " " + url + (body.empty() ? "" : " тело: " + maskForLog(body)));
        edo::net::HttpClient client(endpoint, options);
        {
            std::lock_guard<std::mutex> lock(flightMutex_);
            // Testing the flag and registering the client under one lock leaves no gap: a stop()
            // is either seen here or finds the client in the list.
            throwIfStopped();
            inFlight_.push_back(&client);
        }
        const auto started = std::chrono::steady_clock::now();
        const edo::net::Response reply = client.send(outgoing);
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count();
        {
            std::lock_guard<std::mutex> lock(flightMutex_);
            inFlight_.erase(std::find(inFlight_.begin(), inFlight_.end(), &client));
        }
        // A reply that came in around a stop() is dropped, and a connection cut by it is not
        // retried.
        throwIfStopped();
        const std::string where = "← " + method + " " + url;
        if (reply.answered()) {
            const std::string status = std::to_string(reply.status);
            if (reply.ok()) {
                log(1, where + ": " + status + ", " + std::to_string(reply.body.size()) + " байт, " +
                           std::to_string(ms) + " мс");
                const bool binary = reply.body.size() > kLogBodyLimit && reply.body[0] == 'P';
                log(0, "  ответ: " + (binary ? std::string("(двоичные данные)") : maskForLog(reply.body)));
                return reply.body;
            }
            log(2, where + ": HTTP " + status + " за " + std::to_string(ms) +
                       " мс, тело: " + maskForLog(reply.body));
            // Only 429 and 5xx are retried; other refusals are thrown at once. Without a numeric
            // Retry-After, four attempts wait 5, 10 and 15 seconds between them.
            if ((reply.status == 429 || reply.status >= 500) && !last) {
                int wait = retryAfterSeconds(reply.header("Retry-After"));
                if (wait < 0)
                    wait = 5 * (i + 1);
                pause(std::chrono::seconds(std::min(wait, kLongestWaitSeconds)));
                continue;
            }
            // Status and raw body travel with the error: authorizedRequest() logs in again on 401,
            // and participant() reads the body of a 404.
            throw ChzError("ГИС МТ ответил " + status + ": " + errorText(reply.body), reply.status,
                           reply.body);
        }
        log(2, where + ": нет связи за " + std::to_string(ms) + " мс (" + reply.error + ")");
        if (!last) {
            // Four attempts without a connection wait 3, 6 and 9 seconds between them.
            pause(std::chrono::seconds(3 * (i + 1)));
            continue;
        }
        throw ChzError("Нет связи с ГИС МТ: " + reply.error, -1);
    }
    // With at least one attempt the last pass of the loop returns or throws, so this only closes
    // the function.
    throw ChzError("ГИС МТ не ответил", -1);
}

} // namespace brevanta::services::chz
