#pragma once
// The program's one HTTP(S) client. Every connection to an outside service
// (operators, the marking system, the requisites lookup, the update feed)
// goes through it; nothing else talks to the HTTP library.
//
// How to use it:
//
//     edo::net::Endpoint where;              // https://host:443/api/v1
//     where.host = settings.host;
//     where.port = settings.port;            // 0: the scheme's default
//     where.tls = settings.tls;
//     where.basePath = "/api/v1";            // put in front of every path
//     edo::net::HttpClient client(where);    // time-outs in ClientOptions
//
//     std::string path;                      // ids go in as one path segment each
//     if (!edo::net::fillPathIds(path, "/documents/{id}/content", {{"id", documentId}}, status))
//         return;                            // code 15: a hostile id, no request
//     const edo::net::Response reply = client.get(path, {{"Accept", "application/xml"}});
//     if (!reply.ok())                       // 2xx only; status 0 = no answer at all
//         setStatus(status, CodeConnectionFailed, "Документ не загружен.", reply.summary(300));
//
// Rules that hold for every request:
// - A server certificate is always verified: against the system's store, or
//   against the CA file named by setTrustedCaFile (tests trust a CA they make
//   at run time) or by ClientOptions::caFile.
// - Plain http is allowed only to this computer (isLoopbackHost) unless the
//   caller sets ClientOptions::allowPlainHttp, which only content checked by
//   other means may use (a signed update manifest). Otherwise no request is
//   made: checkTransport gives code 12, and a request answers refused with
//   status 0.
// - No header value, and no name, file name or type of a multipart part,
//   may hold a line break, another control character or '"': such text (a
//   seller's id, a recipient's id) would add header lines or change what a
//   server reads. No request is made; the response says badRequest (code 15).
// - A body in memory stops at kMaxResponseBody, also when the server sends it
//   compressed and it inflates without end: the response then says tooLarge,
//   with no status, never an exhausted memory. A download streamed to a sink
//   or a file has no such cap: its caller sets the limit.
// - A client is one connection session: it keeps its connection open between
//   its requests (HTTP keep-alive, one TLS handshake) and opens a new one,
//   without the caller noticing, when the server has closed it. A client
//   talks to one server only; a ClientPool keeps the clients of one operator
//   session, so no connection is ever shared between hosts or accounts.
// - stop() shuts the socket of the request in flight from any thread and
//   refuses later ones. A StopSwitch does the same for every request made on
//   a thread inside its StopScope, whichever client makes it: closing the
//   program ends the background poll that way.
// - Time-outs are per read, so a server that trickles its answer would never
//   run out of them: every request also has an overall deadline
//   (Timeouts::total), after which its socket is shut. A streamed download
//   has one only when its caller gives it timeouts of its own (a download
//   may rightly take long); otherwise its caller stops it through the
//   progress callback or stop().
// - Whatever of a body may reach a status detail, a message or a trace line
//   goes through maskSecrets first (Response::excerpt and summary do that).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edo/core/op_status.h"

namespace edo {
class JsonValue;
}

namespace httplib {
class ClientImpl;
}

namespace edo::net {

// Request or response headers in the order they were given or received.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The most of a body a request keeps in memory: far above any answer of the
// services the program talks to (their largest are scanned files of tens of
// megabytes).
constexpr size_t kMaxResponseBody = size_t{256} << 20;

// Where a client connects, and the path every request path is put under.
struct Endpoint {
    bool tls = true;
    std::string host; // a name or an address; "[::1]" and "::1" alike
    int port = 0;     // 0: 443 with TLS, 80 without
    std::string basePath;

    int effectivePort() const;
    // "https://" or "http://", the host, ":" and the port.
    std::string origin() const;
};

// Splits an address such as "https://host:8443/base" into its endpoint and
// the path after the host ("/" when there is none; a query stays in it). An
// address without a scheme is plain http. False for another scheme, a
// missing host or a port that is no number from 1 to 65535.
bool parseUrl(const std::string& url, Endpoint& endpoint, std::string& path);

struct Timeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds read{60000};
    std::chrono::milliseconds write{60000};
    // The most a whole request may take, answer included; 0: no such limit.
    std::chrono::milliseconds total{300000};
};

struct ClientOptions {
    Timeouts timeouts;
    // Plain http to hosts other than this computer (see the rules above).
    bool allowPlainHttp = false;
    bool followRedirects = false;
    // CA certificates trusted instead of the system's store; empty: the file
    // of setTrustedCaFile when one is set, else the system's store.
    std::string caFile;
};

// One part of a multipart/form-data body; a part without a file name is a
// plain field.
struct FormPart {
    std::string name;
    std::string content;
    std::string fileName;
    std::string contentType;
};

// What a request carries.
struct Body {
    std::string contentType;
    std::string data;
    // Why the body may not be sent (a multipart part header that fails the
    // rule above); empty when it may.
    std::string refusal;

    bool empty() const { return contentType.empty() && data.empty(); }
    static Body raw(std::string data, std::string contentType = "application/octet-stream");
    static Body raw(const std::vector<uint8_t>& data, std::string contentType = "application/octet-stream");
    // JSON already written as text, with its content type.
    static Body jsonText(std::string text, std::string contentType = "application/json");
    static Body json(const JsonValue& value);
    // application/x-www-form-urlencoded, the fields in their order.
    static Body form(const std::vector<std::pair<std::string, std::string>>& fields);
    static Body multipart(const std::vector<FormPart>& parts);
};

struct Request {
    std::string method = "GET"; // GET, POST, PUT, PATCH or DELETE
    std::string path;           // under the endpoint's base path; a query stays in it
    Headers headers;
    Body body;
    std::optional<Timeouts> timeouts; // this request only
};

struct Response {
    int status = 0;          // the HTTP status; 0 when no answer came
    std::string error;       // why no answer came: transport, refusal, stop or abort
    bool refused = false;    // no request was made (plain http away from this computer, stopped)
    bool aborted = false;    // the sink or the progress callback ended a download
    bool badRequest = false; // refused: a header or a part header breaks the rule above
    bool tooLarge = false;   // the body passed kMaxResponseBody and was dropped
    Headers headers;
    std::string body;

    bool answered() const { return status != 0; }
    bool ok() const { return status >= 200 && status <= 299; }
    // The value of the first header of that name (case-insensitive), "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // The first `limit` bytes of the body, secrets masked before the cut.
    std::string excerpt(size_t limit) const;
    // "status excerpt" of an answer, or the error text when none came.
    std::string summary(size_t limit) const;
};

// Bytes received so far and the total length (0 when not known); false stops.
using Progress = std::function<bool(uint64_t received, uint64_t total)>;
// The next piece of a streamed body; false stops.
using ChunkSink = std::function<bool(const char* data, size_t size)>;
// The status and headers of an answer, before any byte of its body; false
// ends the transfer there, with `why` as the response's error.
using HeadCheck = std::function<bool(int status, const Headers& headers, std::string& why)>;

class HttpClient;
class Deadlines;

// Stops, from any thread, the requests made on the threads that run inside
// a StopScope of it: the request in flight has its socket shut, and every
// later request is refused. It stays stopped.
class StopSwitch {
public:
    void stop();
    bool stopped() const { return stopped_.load(); }

private:
    friend class HttpClient;
    // False when the switch is stopped already: the request is not made.
    bool enter(HttpClient* client);
    void leave(HttpClient* client);

    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::vector<HttpClient*> inFlight_;
};

// While it lives, every request made on this thread obeys the switch.
class StopScope {
public:
    explicit StopScope(std::shared_ptr<StopSwitch> stopSwitch);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

    // The switch of the innermost scope on this thread, null outside any: a
    // helper thread that makes requests for the same job opens a scope of it.
    static std::shared_ptr<StopSwitch> current();

private:
    std::shared_ptr<StopSwitch> switch_;
    StopScope* previous_ = nullptr;
};

class HttpClient {
public:
    explicit HttpClient(Endpoint endpoint, ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const Endpoint& endpoint() const { return endpoint_; }
    const ClientOptions& options() const { return options_; }

    // False with code 12 and the refusal as message when the client may not
    // make requests (plain http away from this computer).
    bool checkTransport(OpStatus& status) const;

    Response get(const std::string& path, const Headers& headers = {});
    Response post(const std::string& path, const Body& body, const Headers& headers = {});
    Response put(const std::string& path, const Body& body, const Headers& headers = {});
    Response patch(const std::string& path, const Body& body, const Headers& headers = {});
    Response del(const std::string& path, const Headers& headers = {}, const Body& body = {});
    Response send(const Request& request);

    // A GET whose successful body goes piece by piece to the sink and not
    // into the response; the body of any other answer is kept as usual.
    Response download(const std::string& path, const Headers& headers, const ChunkSink& sink,
                      const Progress& progress = {});
    // The same with the answer's head examined first: a false from `head`
    // ends the transfer before its body is read (the response says aborted,
    // without a status). Answers of every status reach `head`. Timeouts given
    // here are this download's own, their overall deadline included.
    Response download(const std::string& path, const Headers& headers, const ChunkSink& sink,
                      const HeadCheck& head, const std::optional<Timeouts>& timeouts = std::nullopt);
    // The same into a file created (or emptied) at filePath and synced; a
    // download that does not end complete removes the file.
    Response downloadToFile(const std::string& path, const Headers& headers, const std::string& filePath,
                            const Progress& progress = {});

    // Ends the request in flight, from any thread, by shutting its socket;
    // every later request of this client is refused.
    void stop();
    bool stopped() const { return stopped_.load(); }

private:
    friend class StopSwitch;
    friend class Deadlines;
    // Why the request in flight was cut from outside.
    enum class Cut { None, Stopped, Deadline };
    struct Attempt;

    Response perform(const Request& request, const ChunkSink* sink, const Progress* progress,
                     const HeadCheck* head = nullptr);
    Attempt attempt(const Request& request, const ChunkSink* sink, const Progress* progress,
                    const HeadCheck* head, const Timeouts& timeouts);
    void prepareConnection(const Timeouts& timeouts);
    void watchSocket(int socket);
    void forgetSocket();
    // Shuts the socket of the request in flight (or the next one made).
    void cut(Cut why);

    Endpoint endpoint_;
    ClientOptions options_;
    std::atomic<bool> stopped_{false};
    // One request at a time over the kept connection.
    std::mutex requestMutex_;
    std::unique_ptr<httplib::ClientImpl> connection_;
    // Guarded by socketMutex_: a duplicate of the kept connection's socket,
    // how many connections were opened, and why the request was cut.
    std::mutex socketMutex_;
    int socket_ = -1;
    uint64_t connects_ = 0;
    Cut cut_ = Cut::None;
};

// The kept-alive clients of one operator session: one per server address and
// client options, made at the first request and reused by every later one.
// Each operator object owns its pool, so two accounts never share a
// connection even on the same host.
class ClientPool {
public:
    std::shared_ptr<HttpClient> client(const Endpoint& endpoint, const ClientOptions& options);
    // Drops every kept connection.
    void clear();

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<HttpClient>>> clients_;
};

// The file of CA certificates that clients trust instead of the system's
// store; empty (the default) means the system's store. A test seam.
void setTrustedCaFile(const std::string& path);
std::string trustedCaFile();

// The longest overall deadline (Timeouts::total) that any request gets;
// zero, the default, leaves every request its own. A test seam: the program
// built for tests takes it from EDO_TEST_DEADLINE_MS, so that a test sees
// the five minutes' deadline end a trickling answer within seconds.
void setDeadlineCap(std::chrono::milliseconds cap);

// What a request cut at its overall deadline says: "сервер не ответил
// целиком за N с — запрос прерван".
std::string deadlineText(std::chrono::milliseconds total);

// True only for the names of this computer: "localhost", an IPv4 address
// 127.a.b.c written plainly (four decimal numbers up to 255, no leading
// zeros) and "::1" or "[::1]". "127.0.0.1.example" or "localhost.evil" are
// other hosts.
bool isLoopbackHost(const std::string& host);

// A header value, or a name, file name or type of a multipart part: false
// with code 15 when it holds a control character or '"' (`what` names it
// in the message).
bool checkHeaderText(const std::string& what, const std::string& text, OpStatus& status);

// Code 15 with the client's reason when the request was refused as unsafe
// (Response::badRequest); false, status untouched, otherwise.
bool refusedAsBadInput(const Response& response, OpStatus& status);

// The text with the values of secret members ("token", "access_token",
// "refresh_token", "uuidToken", passwords, secrets, API keys,
// "authorization", "pin", "login") replaced by "***" whatever their kind (strings,
// numbers, arrays, objects, keys written with \u escapes), also inside
// escaped JSON held in a string; "key=value" pairs of forms and queries with
// such keys; and the credentials after "Bearer" in any text (an HTML error
// page). The one mask for every body excerpt that reaches a status, a
// message, a log or a trace line.
std::string maskSecrets(const std::string& text);

// An id that goes into a request path must stay one path segment: ids with
// "/", "?", "#" or ".." are refused with code 15 and no request is made.
bool checkPathId(const std::string& id, OpStatus& status);
// Percent-encodes every byte but the unreserved ones (letters, digits, "-._~").
std::string encodePathSegment(const std::string& id);
// Percent-encodes every byte but ASCII letters, digits and the bytes of
// `kept`, with upper-case hexadecimal digits.
std::string percentEncode(const std::string& text, const std::string& kept);
// Each "%" with two hexadecimal digits turned back into its byte; any other
// "%" kept as it stands. `plusIsBlank` reads "+" as a blank (form bodies).
std::string percentDecode(const std::string& text, bool plusIsBlank = false);
// The template with the first "{key}" of each pair replaced by its id,
// checked and encoded as one segment. False with code 15 (path untouched)
// when an id is refused.
bool fillPathIds(std::string& path, const std::string& pathTemplate,
                 const std::vector<std::pair<std::string, std::string>>& ids, OpStatus& status);

} // namespace edo::net
