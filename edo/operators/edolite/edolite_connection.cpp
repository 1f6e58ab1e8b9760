// The EDO Lite object's descriptor, hosts, clients, headers, path helpers,
// error texts and the routing of document requests between the True API and
// the legacy EDO Lite host.
#include <cstdio>

#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/operators/edolite/edolite_internal.h"

namespace edo {

namespace {

// One slot for the whole process: setHosts changes the hosts for every EDO Lite object, including
// those already created.
EdoLiteHosts& hostSlot() {
    static EdoLiteHosts hosts;
    return hosts;
}

// A request that was never made: no answer.
net::Response notSent(const OpStatus& why) {
    // Lets a refusal travel through the same return type as a real reply, with its message in the
    // error field.
    net::Response response;
    response.refused = true;
    response.error = why.message;
    return response;
}

} // namespace

// Keeps the pointer, not a copy, so the settings must outlive the object and later changes to them
// take effect. Null is allowed: the methods below test for it.
EdoLiteOperator::EdoLiteOperator(OperatorSettings* settingsPointer) : settings(settingsPointer) {}

std::shared_ptr<IEdoOperator> makeEdoLiteOperator(OperatorSettings* settings) {
    return std::make_shared<EdoLiteOperator>(settings);
}

void EdoLiteOperator::setHosts(EdoLiteHosts hosts) {
    hostSlot() = std::move(hosts);
}

const EdoLiteHosts& EdoLiteOperator::hosts() {
    return hostSlot();
}

OperatorInfo EdoLiteOperator::info() {
    OperatorInfo info{"edo-lite", "ЭДО Лайт (ЦРПТ)", "2LT-", true};
    info.sendsUnsignedFiles = false;
    return info;
}

bool EdoLiteOperator::isConfigured() {
    return settings && settings->enabled && !settings->host.empty() && !settings->cert.empty();
}

// Judges by the stored token alone, without asking the service. An expiresAt of 0 or less means
// the term is unknown and the token passes; one equal to now() has already expired.
void EdoLiteOperator::checkSession(const SessionToken& token, OpStatus& status) {
    status.clear();
    if (!token.token.empty() && (token.expiresAt <= 0 || token.expiresAt > now()))
        return;
    setStatus(status, CodeSessionExpired,
              "Срок действия токена истёк — требуется повторная авторизация сертификатом.", "");
}

bool EdoLiteOperator::isLocalHost() const {
    return settings && (settings->host == "127.0.0.1" || settings->host == "localhost");
}

// A local address serves for both APIs. Otherwise the word "sandbox" in the configured host picks
// the sandbox, and everything else, missing settings included, goes to production.
std::string EdoLiteOperator::markingHost() const {
    if (isLocalHost())
        return settings->host;
    if (settings && settings->host.find("sandbox") != std::string::npos)
        return hosts().markingSandbox;
    return hosts().markingProduction;
}

// Only the default host is replaced by the one from the shared slot; a host set by hand is used as
// it stands.
std::string EdoLiteOperator::legacyHost() const {
    if (!settings)
        return {};
    if (settings->host == kEdoLiteDefaultHost)
        return hosts().legacy;
    return settings->host;
}

std::string EdoLiteOperator::legacyPath(const std::string& suffix) const {
    std::string base = settings && !settings->basePath.empty() ? settings->basePath : std::string("/api/v1");
    // Trailing slashes are dropped because the suffix brings its own: "/api/v1/" with "/documents"
    // gives "/api/v1/documents". A base of "/" shrinks to nothing.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + suffix;
}

net::Timeouts EdoLiteOperator::requestTimeouts() {
    net::Timeouts timeouts;
    timeouts.connect = std::chrono::seconds(5);
    timeouts.read = std::chrono::seconds(60);
    timeouts.write = std::chrono::seconds(60);
    return timeouts;
}

// Without settings TLS stays on. The port is left at 0 unless the caller asks for the configured
// one.
std::unique_ptr<net::HttpClient> EdoLiteOperator::makeClient(const std::string& host, bool withPort,
                                                             const net::Timeouts& timeouts) const {
    net::Endpoint endpoint;
    endpoint.tls = !settings || settings->tls;
    endpoint.host = host;
    endpoint.port = withPort && settings ? settings->port : 0;
    net::ClientOptions options;
    options.timeouts = timeouts;
    return std::make_unique<net::HttpClient>(endpoint, options);
}

// The configured port belongs to settings->host, so it is applied here only when the True API is
// served from that same local address. The legacy client always takes it.
std::unique_ptr<net::HttpClient> EdoLiteOperator::cabinetClient(const net::Timeouts& timeouts) const {
    return makeClient(markingHost(), isLocalHost(), timeouts);
}

std::unique_ptr<net::HttpClient> EdoLiteOperator::legacyClient() const {
    return makeClient(legacyHost(), true, requestTimeouts());
}

// The client lives only until the call returns, so the callback must not keep a reference to it.
net::Response EdoLiteOperator::onCabinet(const std::function<net::Response(net::HttpClient&)>& call) const {
    return call(*cabinetClient());
}

bool EdoLiteOperator::isSuccess(const net::Response& result) {
    return result.ok();
}

// A 401 means an expired session whatever the operation was; the caller's own code covers the
// other failures.
int EdoLiteOperator::failureCode(const net::Response& result, int otherwise) {
    return result.status == 401 ? CodeSessionExpired : otherwise;
}

// Both hosts are checked because a routed request may end up on either. The first one to fail
// leaves its reason in status.
bool EdoLiteOperator::checkTransport(OpStatus& status) const {
    status.clear();
    if (!settings)
        return true;
    for (const std::string& host : {markingHost(), legacyHost()}) {
        if (!makeClient(host, false, requestTimeouts())->checkTransport(status))
            return false;
    }
    return true;
}

// Carries the session token, while cabinetHeaders carries the cabinet one; the two are not
// interchangeable. With no token the header is left out instead of being sent empty.
EdoLiteOperator::Headers EdoLiteOperator::trueApiHeaders(const std::string& accept) const {
    Headers headers{{"Accept", accept}};
    if (!sessionToken.empty())
        headers.emplace_back("Authorization", "Bearer " + sessionToken);
    return headers;
}

EdoLiteOperator::Headers EdoLiteOperator::cabinetHeaders(const std::string& accept) const {
    Headers headers{{"Accept", accept}};
    if (!cabinetToken.empty())
        headers.emplace_back("Authorization", "Bearer " + cabinetToken);
    return headers;
}

// Routing: a method remembered on the legacy host goes there first; a legacy
// 404 forgets it. Otherwise the True API is asked; anything but 404 (or no
// answer) is final. After a True API 404 or silence the legacy host is asked,
// and a 2xx there is remembered for the method.
net::Response EdoLiteOperator::requestWithFallback(const std::string& methodKey,
                                                   const std::string& trueApiPath,
                                                   const std::string& legacySuffix, const RequestCall& call) {
    // One request can cost three calls: a remembered legacy host answers 404, the True API does
    // too, and the legacy host is asked again. The callback must therefore be repeatable.
    if (legacyMethods.count(methodKey)) {
        net::Response remembered = call(*legacyClient(), legacyPath(legacySuffix));
        // Silence from a remembered host is returned as it is and does not forget the method; only
        // a 404 does.
        if (!remembered.answered() || remembered.status != 404)
            return remembered;
        legacyMethods.erase(methodKey);
    }
    // A body past the client's cap is the route's own answer: the other
    // route is not asked, and the caller learns why nothing came.
    net::Response trueApi = call(*cabinetClient(), trueApiPath);
    if ((trueApi.answered() && trueApi.status != 404) || trueApi.tooLarge)
        return trueApi;
    net::Response legacy = call(*legacyClient(), legacyPath(legacySuffix));
    if (legacy.ok())
        legacyMethods.insert(methodKey);
    if (legacy.answered() || legacy.tooLarge)
        return legacy;
    // When the legacy host stays silent, the True API's 404 is worth more to the caller than a
    // lost connection.
    if (trueApi.answered())
        return trueApi;
    return legacy;
}

net::Response EdoLiteOperator::getRouted(const std::string& methodKey, const std::string& trueApiPath,
                                         const std::string& legacySuffix, const std::string& accept) {
    const Headers headers = trueApiHeaders(accept);
    // Capturing the headers by reference is fine because the callback runs only inside this call.
    // The same headers go to both hosts.
    return requestWithFallback(
        methodKey, trueApiPath, legacySuffix,
        [&headers](net::HttpClient& client, const std::string& path) { return client.get(path, headers); });
}

net::Response EdoLiteOperator::getRoutedById(const std::string& methodKey, const std::string& trueApiTemplate,
                                             const std::string& legacyTemplate, const std::string& id,
                                             const std::string& event, const std::string& accept,
                                             OpStatus& status) {
    status.clear();
    const std::vector<std::pair<std::string, std::string>> ids{{"id", id}, {"event", event}};
    std::string trueApiPath;
    std::string legacySuffix;
    // Both paths are filled before anything is sent, so a bad id is refused up front and not
    // halfway through the fallback. The checks stop at the first failure, and its reason goes into
    // the response.
    if (!net::fillPathIds(trueApiPath, trueApiTemplate, ids, status) ||
        !net::fillPathIds(legacySuffix, legacyTemplate, ids, status) || !checkTransport(status))
        return notSent(status);
    return getRouted(methodKey, trueApiPath, legacySuffix, accept);
}

// The callback owns the body and headers, since it outlives this function. It must not move them
// out when called, because the fallback may need them again for the second host.
EdoLiteOperator::RequestCall EdoLiteOperator::postPlainText(std::string body, Headers headers) {
    return [body = std::move(body), headers = std::move(headers)](net::HttpClient& client,
                                                                  const std::string& path) {
        return client.post(path, net::Body::raw(body, "text/plain"), headers);
    };
}

// Leaves the same characters alone as JavaScript's encodeURI, among them "/", "?" and "&". It
// suits a whole path or query, not a single value that may contain such characters.
std::string EdoLiteOperator::urlEncode(const std::string& text) {
    return net::percentEncode(text, "-_.!~*'();/?:@&=+$,#");
}

std::string EdoLiteOperator::transportErrorText(const net::Response& result) const {
    // The excerpt is masked before it is cut, so a cut never leaves the
    // beginning of a token in the text.
    if (result.answered() || result.tooLarge)
        return result.summary(300);
    // With no answer, the transport check is run again because it may name a more exact cause than
    // the bare connection error.
    OpStatus transport;
    if (!checkTransport(transport))
        return transport.message;
    return "нет соединения с " + markingHost() + " и " + legacyHost() + " (" + result.error + ")";
}

std::string EdoLiteOperator::errorBodyText(const net::Response& result) {
    if (!result.answered())
        return "нет связи";
    const JsonValue body = parseJson(result.body);
    // The first key with a non-empty text wins, so the order matters: a body with both "message"
    // and "title" gives "message". If none fits, only the status number is told, not the body.
    for (const char* key : {"error_message", "errorMessage", "message", "error", "detail", "title"}) {
        const std::string text = body.get(key).asString();
        if (!text.empty())
            return net::maskSecrets(text);
    }
    return "ответ " + std::to_string(result.status);
}

// The cabinet login is separate from the True API session, so a valid session token does not help
// here. If an earlier cabinet login left an error, that text becomes the reason; otherwise the
// user is asked to log in again.
bool EdoLiteOperator::requireCabinet(OpStatus& status) const {
    if (!cabinetToken.empty())
        return true;
    const std::string reason = cabinetError.empty() ? std::string("войдите в ЭДО Лайт заново") : cabinetError;
    setStatus(status, CodeLoginRefused, "Нет входа в личный кабинет «Честного знака» — " + reason + ".",
              cabinetError);
    return false;
}

} // namespace edo
