/*
 * Plays the True API over HTTPS on a loopback port for code under test. The constructor makes a
 * CA, binds the port, starts the listening thread and registers the CA with the program's HTTPS
 * client; the destructor undoes this in a fixed order. Server threads pass each request to
 * handle(), which strips the base path, logs the request and either spends a queued fault on it or
 * lets answer() route it. Setters and getters run on the test's thread, so the scripted state,
 * tokens, counters and log share one mutex. The flow within answer() is stateful: a challenge
 * leads to a token, the token opens the other routes, and a created task id leads to its statuses,
 * result entry and archive.
 */
#include "tests/standins/truapi/truapi_standin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <strings.h>

#include "edo/core/json.h"
#include "edo/core/random.h"
#include "edo/core/text.h"
#include "edo/net/http_client.h"

namespace edo::testing {

namespace {

// Both versions are served on the same port. handle() cuts either prefix off, but keeps a "v4:"
// mark so that equal paths of the two versions stay distinct.
const std::string kV3 = "/api/v3/true-api";
const std::string kV4 = "/api/v4/true-api";

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Base64 in the URL alphabet without padding, as JWT parts are written. The 14 bytes of
// {"alg":"none"} encode to 20 characters ending in one "=", and 19 remain.
std::string base64UrlText(const std::string& text) {
    std::string out = base64Encode(toBytes(text));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

} // namespace

// Each early return leaves port_ at 0, which is how running() reports a failed start; there is no
// exception to catch.
TrueApiStandin::TrueApiStandin(const std::string& folder)
    : ca_(makeTestCa(folder, "truapi")), folder_(folder) {
    if (ca_.caCertPath.empty())
        return;
    server_ = std::make_unique<httplib::SSLServer>(ca_.serverCertPath.c_str(), ca_.serverKeyPath.c_str());
    if (!server_->is_valid())
        return;
    // The handler runs on the server's own threads and holds this, so the object must outlive
    // them; the destructor's join ensures that.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    // Binding happens before the thread starts, so the port is already known for baseUrl() when
    // the constructor returns.
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return;
    port_ = port;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits for the accept loop at most 500 times 10 ms, about 5 seconds, then goes on regardless.
    // Without the wait an early destructor could call stop() before the server runs.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    net::setTrustedCaFile(ca_.caCertPath);
}

// The order matters. closing_ is set under the mutex so that a reply held back in handle() cannot
// miss the wake-up; otherwise stopping would last as long as its holdMs. The thread is joined
// before any member it uses is destroyed.
TrueApiStandin::~TrueApiStandin() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    released_.notify_all();
    if (server_)
        server_->stop();
    // After a failed start no thread exists, and joining it would throw.
    if (thread_.joinable())
        thread_.join();
    net::setTrustedCaFile("");
}

std::string TrueApiStandin::baseUrl() const {
    return "https://127.0.0.1:" + std::to_string(port_) + kV3;
}

void TrueApiStandin::setSignerCertificate(const std::string& certPem) {
    std::lock_guard<std::mutex> lock(mutex_);
    signerCert_ = certPem;
}

void TrueApiStandin::setRequireInn(bool require) {
    std::lock_guard<std::mutex> lock(mutex_);
    requireInn_ = require;
}

// Affects later sign-ins only; tokens already handed out stay as they are.
void TrueApiStandin::setTokenReply(int64_t jwtExp, const std::string& expireDate) {
    std::lock_guard<std::mutex> lock(mutex_);
    jwtExp_ = jwtExp;
    expireDate_ = expireDate;
}

// issued_ is not reset, so a token issued later never equals a revoked one.
void TrueApiStandin::revokeTokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_.clear();
}

int TrueApiStandin::signIns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signIns_;
}

// The list must not be empty, since answer() picks the last entry by size() - 1. Tasks already
// polled keep their call count and continue at that position in the new list.
void TrueApiStandin::setTaskStatuses(std::vector<std::string> statuses) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_ = std::move(statuses);
}

void TrueApiStandin::setResultEntry(const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex_);
    resultEntry_ = json;
}

// pg must equal the "productGroupCode" sent when the task was created, as the download finds the
// archive through it.
void TrueApiStandin::setReport(const std::string& pg, std::string archive) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_[pg] = std::move(archive);
}

void TrueApiStandin::setBalance(std::vector<BalanceEntry> entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    balance_ = std::move(entries);
}

void TrueApiStandin::setBalancePagesFromOne(bool fromOne) {
    std::lock_guard<std::mutex> lock(mutex_);
    pagesFromOne_ = fromOne;
}

void TrueApiStandin::setBalanceRepeatsPage(bool repeats) {
    std::lock_guard<std::mutex> lock(mutex_);
    repeatsPage_ = repeats;
}

void TrueApiStandin::setParticipant(const std::string& inn, const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex_);
    participants_[inn] = json;
}

// The text is pasted into the reply unparsed, so it must be a complete JSON value.
void TrueApiStandin::setProductCard(const std::string& gtin, const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex_);
    cards_[gtin] = json;
}

// Appends to faults still waiting for the path. The path carries no "v4:" mark here, and one queue
// serves both versions and every HTTP method.
void TrueApiStandin::addFaults(const std::string& path, std::vector<Fault> faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Fault& fault : faults)
        faults_[path].push_back(std::move(fault));
}

std::vector<TrueApiStandin::Request> TrueApiStandin::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// Compares with the path as logged, so a v4 request is found as "v4:/product/info", unlike in
// addFaults().
std::vector<TrueApiStandin::Request> TrueApiStandin::requestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> found;
    for (const Request& request : log_) {
        if (request.path == path)
            found.push_back(request);
    }
    return found;
}

int TrueApiStandin::answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

// Takes no lock itself: requestsTo() locks the mutex, which is not recursive.
int TrueApiStandin::countTo(const std::string& path) const {
    return static_cast<int>(requestsTo(path).size());
}

// Called from answer() with the lock held, so other requests wait while openssl runs. On failure,
// why receives the openssl log or the reason for the mismatch.
bool TrueApiStandin::verifySignature(const std::string& challenge, const std::string& signatureBase64,
                                     std::string& why) const {
    const std::string stem = folder_ + "/signin-" + randomHex(6);
    {
        // The inner scope closes the stream, so the whole signature is on disk before openssl
        // opens it.
        const std::vector<uint8_t> der = base64Decode(signatureBase64);
        std::ofstream out(stem + ".der", std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    // No separate content is passed, so the signature must carry the signed text inside. The
    // signer's certificate file serves as the trust anchor, and the extracted text goes to the
    // .out file.
    const std::string command = "openssl cms -engine gost -verify -binary -inform DER -in " + stem +
                                ".der -CAfile " + signerCert_ + " -out " + stem + ".out >" + stem +
                                ".log 2>&1";
    const bool verified = std::system(command.c_str()) == 0;
    const std::string content = readAll(stem + ".out");
    why = readAll(stem + ".log");
    for (const char* suffix : {".der", ".out", ".log"})
        std::remove((stem + suffix).c_str());
    if (!verified)
        return false;
    // A valid signature over some other text must not pass, so the extracted content has to equal
    // the challenge byte for byte.
    if (content != challenge) {
        why = "подписана не та строка";
        return false;
    }
    return true;
}

// Needs the lock held by the caller. A JWT's "exp" is not examined: the token is accepted until
// revokeTokens(), even when that time is past.
bool TrueApiStandin::authorized(const Request& request) const {
    const std::string prefix = "Bearer ";
    return request.authorization.compare(0, prefix.size(), prefix) == 0 &&
           tokens_.count(request.authorization.substr(prefix.size())) > 0;
}

void TrueApiStandin::handle(const httplib::Request& raw, httplib::Response& response) {
    Request request;
    request.method = raw.method;
    // For example, "/api/v4/true-api/product/info?a=1" becomes path "v4:/product/info" and query
    // "a=1". A target outside both bases is kept whole.
    std::string target = raw.target;
    if (const size_t mark = target.find('?'); mark != std::string::npos) {
        request.query = target.substr(mark + 1);
        target.resize(mark);
    }
    if (target.compare(0, kV3.size(), kV3) == 0)
        request.path = target.substr(kV3.size());
    else if (target.compare(0, kV4.size(), kV4) == 0)
        request.path = "v4:" + target.substr(kV4.size());
    else
        request.path = target;
    request.body = raw.body;
    request.authorization = raw.get_header_value("Authorization");

    // A unique_lock, because the wait below must release it. Logging comes first, so requests that
    // meet a fault are logged too.
    std::unique_lock<std::mutex> lock(mutex_);
    log_.push_back(request);
    // Counts on every way out of the function. Being declared after the lock, it is destroyed
    // before it, so the increment still happens under the mutex.
    struct Answered {
        int& count;
        ~Answered() { ++count; }
    } answered{answered_};
    const std::string faultKey =
        request.path.compare(0, 3, "v4:") == 0 ? request.path.substr(3) : request.path;
    auto queued = faults_.find(faultKey);
    if (queued != faults_.end() && !queued->second.empty()) {
        // Copied and removed before any wait, so a request arriving during the hold takes the next
        // fault instead of this one.
        const Fault fault = queued->second.front();
        queued->second.pop_front();
        // The wait releases the mutex, which lets other requests and the test's calls proceed.
        // Once closing_ is set it ends early, and the fault is still answered.
        if (fault.holdMs > 0) {
            released_.wait_for(lock, std::chrono::milliseconds(fault.holdMs), [this] { return closing_; });
        }
        if (fault.noAnswer) {
            // Headers promise a body that never comes: the client sees the
            // connection end without an answer.
            response.set_content_provider(100, "application/json",
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        response.status = fault.status;
        for (const auto& [name, value] : fault.headers)
            response.set_header(name.c_str(), value);
        response.set_content(fault.body, fault.contentType.c_str());
        return;
    }
    answer(request, response);
}

// Answers as the marking system does; called with the lock held.
void TrueApiStandin::answer(const Request& request, httplib::Response& response) {
    auto reply = [&](int status, const std::string& body) {
        response.status = status;
        response.set_content(body, "application/json");
    };
    const std::string& path = request.path;
    if (path == "/auth/key" && request.method == "GET") {
        const std::string uuid = "u-" + randomHex(8);
        const std::string data = "challenge-" + randomHex(16);
        challenges_[uuid] = data;
        reply(200, "{\"uuid\":\"" + uuid + "\",\"data\":\"" + data + "\"}");
        return;
    }
    // Checks run in order: unknown uuid 400, bad signature 401, missing "inn" 403. The challenge
    // is erased only on success, so a refused sign-in can be repeated with the same uuid.
    if (path == "/auth/simpleSignIn" && request.method == "POST") {
        const JsonValue body = parseJson(request.body);
        const auto challenge = challenges_.find(body.get("uuid").asString());
        if (challenge == challenges_.end()) {
            reply(400, R"({"error_message":"неизвестный uuid"})");
            return;
        }
        std::string why;
        if (!verifySignature(challenge->second, body.get("data").asString(), why)) {
            reply(401, "{\"error_message\":" + quoteJson("подпись не прошла проверку: " + why) + "}");
            return;
        }
        if (requireInn_ && body.get("inn").asString().empty()) {
            reply(403, R"({"error_message":"Укажите ИНН участника"})");
            return;
        }
        challenges_.erase(challenge);
        ++signIns_;
        std::string token;
        JsonValue answer = JsonValue::object();
        // The JWT is unsigned, with a fixed text as its third part. The counter "n" keeps tokens
        // distinct when "exp" repeats: the first one carries {"exp":1700000000,"n":1} if jwtExp_
        // is 1700000000.
        if (jwtExp_ > 0) {
            token = base64UrlText(R"({"alg":"none"})") + "." +
                    base64UrlText("{\"exp\":" + std::to_string(jwtExp_) +
                                  ",\"n\":" + std::to_string(++issued_) + "}") +
                    ".sig";
            answer.set("token", token);
        } else {
            token = "uuid-token-" + std::to_string(++issued_);
            answer.set("uuidToken", token);
        }
        if (!expireDate_.empty())
            answer.set("expireDate", expireDate_);
        tokens_.insert(token);
        reply(200, answer.dump());
        return;
    }
    // The routes above work without a token; everything below needs one, so even an unknown path
    // gives 401 rather than 404 without it.
    if (!authorized(request)) {
        reply(401, R"({"error_message":"Токен недействителен"})");
        return;
    }
    if (path == "/dispenser/tasks" && request.method == "POST") {
        const std::string id = "task-" + std::to_string(++tasks_);
        // Remembered so that the download, which names only the task, can find its group's
        // archive.
        taskGroups_[id] = parseJson(request.body).get("productGroupCode").asString();
        reply(200, "{\"id\":\"" + id + "\",\"currentStatus\":\"PREPARATION\"}");
        return;
    }
    const std::string tasksPrefix = "/dispenser/tasks/";
    if (path.compare(0, tasksPrefix.size(), tasksPrefix) == 0) {
        const std::string id = path.substr(tasksPrefix.size());
        // Each task has its own counter. With two statuses, calls 0, 1 and 2 take indexes 0, 1 and
        // 1. An empty status answers with a bare {}.
        const size_t call = statusCalls_[id]++;
        const std::string& status = statuses_[std::min(call, statuses_.size() - 1)];
        reply(200, status.empty() ? std::string("{}")
                                  : "{\"id\":\"" + id + "\",\"currentStatus\":\"" + status + "\"}");
        return;
    }
    if (path == "/dispenser/results") {
        const std::string marker = "task_ids=";
        const size_t at = request.query.find(marker);
        // Takes everything up to the end of the query, so "task_ids" must be the last parameter.
        const std::string task = at == std::string::npos ? "" : request.query.substr(at + marker.size());
        const std::string entry = !resultEntry_.empty() ? resultEntry_
                                                        : "{\"taskId\":\"" + task + "\",\"id\":\"res-" +
                                                              task + "\",\"downloadStatus\":\"SUCCESS\"}";
        reply(200, "{\"list\":[" + entry + "]}");
        return;
    }
    const std::string resultsPrefix = "/dispenser/results/res-";
    if (path.compare(0, resultsPrefix.size(), resultsPrefix) == 0) {
        // "/dispenser/results/res-task-1/file" gives "task-1". Without a further slash the length
        // is oversized and substr() stops at the end of the path.
        const std::string task =
            path.substr(resultsPrefix.size(), path.find('/', resultsPrefix.size()) - resultsPrefix.size());
        const auto report = reports_.find(taskGroups_[task]);
        if (report == reports_.end()) {
            reply(404, R"({"error_message":"файл не найден"})");
            return;
        }
        response.status = 200;
        response.set_content(report->second, "application/zip");
        return;
    }
    if (path == "/warehouse/balance" && request.method == "POST") {
        // The fallback of -1 wraps to an index far beyond the list, so the answer is an empty
        // page.
        const int page = static_cast<int>(parseJson(request.body).get("pagination").get("page").asNumber(-1));
        if (pagesFromOne_ && page == 0) {
            reply(400, R"({"error_message":"page must be positive"})");
            return;
        }
        // With 2500 entries, page 2 holds entries 2000 to 2499 and page 3 is empty but still
        // answers 200. When pages count from one, page 1 maps to index 0.
        const size_t index = repeatsPage_ ? 0 : size_t(page - (pagesFromOne_ ? 1 : 0));
        JsonValue list = JsonValue::array();
        for (size_t i = index * 1000; i < balance_.size() && i < (index + 1) * 1000; ++i) {
            JsonValue entry = JsonValue::object();
            entry.set("gtin", balance_[i].gtin);
            entry.set("partNumber", balance_[i].partNumber);
            entry.set("quantity", balance_[i].quantity);
            list.push(std::move(entry));
        }
        JsonValue body = JsonValue::object();
        body.set("balances", std::move(list));
        reply(200, body.dump());
        return;
    }
    const std::string participantPrefix = "/participants/";
    if (path.compare(0, participantPrefix.size(), participantPrefix) == 0) {
        const auto found = participants_.find(path.substr(participantPrefix.size()));
        if (found == participants_.end())
            reply(404, R"({"error_message":"Участник не найден"})");
        else
            reply(200, found->second);
        return;
    }
    if (path == "v4:/product/info" && request.method == "POST") {
        std::string results;
        const JsonValue body = parseJson(request.body);
        // GTINs without a card are skipped, so the results can be fewer than the GTINs asked for.
        for (const JsonValue& gtin : body.get("gtins").items()) {
            const auto card = cards_.find(gtin.asString());
            if (card != cards_.end())
                results += (results.empty() ? "" : ",") + card->second;
        }
        reply(200, "{\"results\":[" + results + "]}");
        return;
    }
    // Also reached by a known path with the wrong method, such as GET on the balance.
    reply(404, R"({"error_message":"not found"})");
}

} // namespace edo::testing
