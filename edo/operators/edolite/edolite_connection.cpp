// The EDO Lite object's descriptor, hosts, clients, headers, path helpers,
// error texts and the routing of document requests between the True API and
// the legacy EDO Lite host.
#include <cstdio>

#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/operators/edolite/edolite_operator.h"
#include "edo/operators/operator_helpers.h"

namespace edo {

namespace {

EdoLiteHosts& hostSlot() {
    static EdoLiteHosts hosts;
    return hosts;
}

constexpr time_t kConnectSeconds = 5;
constexpr time_t kReadSeconds = 60;

// A "no response" result for a request that was never made.
httplib::Result notSent() {
    return httplib::Result(nullptr, httplib::Error::Connection);
}

httplib::Result callOn(const std::unique_ptr<httplib::Client>& client, const std::string& path,
                       const EdoLiteOperator::RequestCall& call) {
    if (!client)
        return notSent();
    return call(*client, path);
}

std::string plainHttpRefusal(const std::string& host) {
    return "Соединение с «" + host +
           "» без шифрования запрещено: обычный http допускается только с этим компьютером. Включите TLS в "
           "настройках подключения.";
}

} // namespace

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
    return {"edo-lite", "ЭДО Лайт (ЦРПТ)", "2LT-", true};
}

bool EdoLiteOperator::isConfigured() {
    return settings && settings->enabled && !settings->host.empty() && !settings->cert.empty();
}

void EdoLiteOperator::checkSession(const SessionToken& token, OpStatus& status) {
    status.clear();
    if (!token.token.empty() && (token.expiresAt <= 0 || token.expiresAt > now()))
        return;
    setStatus(status, 11, "Срок действия токена истёк — требуется повторная авторизация сертификатом.", "");
}

bool EdoLiteOperator::isLocalHost() const {
    return settings && (settings->host == "127.0.0.1" || settings->host == "localhost");
}

std::string EdoLiteOperator::markingHost() const {
    if (isLocalHost())
        return settings->host;
    if (settings && settings->host.find("sandbox") != std::string::npos)
        return hosts().markingSandbox;
    return hosts().markingProduction;
}

std::string EdoLiteOperator::legacyHost() const {
    if (!settings)
        return {};
    if (settings->host == kEdoLiteDefaultHost)
        return hosts().legacy;
    return settings->host;
}

std::string EdoLiteOperator::legacyPath(const std::string& suffix) const {
    std::string base = settings && !settings->basePath.empty() ? settings->basePath : std::string("/api/v1");
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + suffix;
}

std::string EdoLiteOperator::scheme() const {
    return settings && settings->tls ? "https://" : "http://";
}

std::unique_ptr<httplib::Client> EdoLiteOperator::makeClient(const std::string& host, bool withPort) const {
    if (!settings)
        return nullptr;
    if (!settings->tls && !isLoopbackHost(host))
        return nullptr;
    std::string address = scheme() + host;
    if (withPort)
        address += ":" + std::to_string(settings->port);
    auto client = std::make_unique<httplib::Client>(address);
    client->set_connection_timeout(kConnectSeconds, 0);
    client->set_read_timeout(kReadSeconds, 0);
    client->set_write_timeout(kReadSeconds, 0);
    if (settings->tls) {
        // The server's certificate is always checked, against the system's
        // store or the CA file the program was told to trust.
        client->enable_server_certificate_verification(true);
        if (!trustedCaFile().empty())
            client->set_ca_cert_path(trustedCaFile());
    }
    return client;
}

std::unique_ptr<httplib::Client> EdoLiteOperator::cabinetClient() const {
    return makeClient(markingHost(), isLocalHost());
}

std::unique_ptr<httplib::Client> EdoLiteOperator::legacyClient() const {
    return makeClient(legacyHost(), true);
}

httplib::Result
EdoLiteOperator::onCabinet(const std::function<httplib::Result(httplib::Client&)>& call) const {
    const std::unique_ptr<httplib::Client> client = cabinetClient();
    if (!client)
        return notSent();
    return call(*client);
}

bool EdoLiteOperator::isSuccess(const httplib::Result& result) {
    return result && result->status >= 200 && result->status <= 299;
}

bool EdoLiteOperator::checkTransport(OpStatus& status) const {
    status.clear();
    if (!settings || settings->tls)
        return true;
    for (const std::string& host : {markingHost(), legacyHost()}) {
        if (!isLoopbackHost(host)) {
            setStatus(status, 12, plainHttpRefusal(host), "");
            return false;
        }
    }
    return true;
}

EdoLiteOperator::Headers EdoLiteOperator::trueApiHeaders(const std::string& accept) const {
    Headers headers{{"Accept", accept}};
    if (!sessionToken.empty())
        headers.emplace("Authorization", "Bearer " + sessionToken);
    return headers;
}

EdoLiteOperator::Headers EdoLiteOperator::cabinetHeaders(const std::string& accept) const {
    Headers headers{{"Accept", accept}};
    if (!cabinetToken.empty())
        headers.emplace("Authorization", "Bearer " + cabinetToken);
    return headers;
}

// Routing: a method remembered on the legacy host goes there first; a legacy
// 404 forgets it. Otherwise the True API is asked; anything but 404 (or no
// answer) is final. After a True API 404 or silence the legacy host is asked,
// and a 2xx there is remembered for the method.
httplib::Result EdoLiteOperator::requestWithFallback(const std::string& methodKey,
                                                     const std::string& trueApiPath,
                                                     const std::string& legacySuffix,
                                                     const RequestCall& call) {
    if (legacyMethods.count(methodKey)) {
        httplib::Result remembered = callOn(legacyClient(), legacyPath(legacySuffix), call);
        if (!remembered || remembered->status != 404)
            return remembered;
        legacyMethods.erase(methodKey);
    }
    httplib::Result trueApi = callOn(cabinetClient(), trueApiPath, call);
    if (trueApi && trueApi->status != 404)
        return trueApi;
    httplib::Result legacy = callOn(legacyClient(), legacyPath(legacySuffix), call);
    if (legacy && legacy->status >= 200 && legacy->status <= 299)
        legacyMethods.insert(methodKey);
    if (legacy)
        return legacy;
    if (trueApi)
        return trueApi;
    return legacy;
}

httplib::Result EdoLiteOperator::getRouted(const std::string& methodKey, const std::string& trueApiPath,
                                           const std::string& legacySuffix, const std::string& accept) {
    const Headers headers = trueApiHeaders(accept);
    return requestWithFallback(
        methodKey, trueApiPath, legacySuffix,
        [&headers](httplib::Client& client, const std::string& path) { return client.Get(path, headers); });
}

httplib::Result EdoLiteOperator::getRoutedById(const std::string& methodKey,
                                               const std::string& trueApiTemplate,
                                               const std::string& legacyTemplate, const std::string& id,
                                               const std::string& event, const std::string& accept,
                                               OpStatus& status) {
    status.clear();
    if (!checkPathId(id, status) || !checkPathId(event, status) || !checkTransport(status))
        return notSent();
    return getRouted(methodKey, fillPath(trueApiTemplate, id, event), fillPath(legacyTemplate, id, event),
                     accept);
}

EdoLiteOperator::RequestCall EdoLiteOperator::postPlainText(std::string body, Headers headers) {
    return [body = std::move(body), headers = std::move(headers)](httplib::Client& client,
                                                                  const std::string& path) {
        return client.Post(path, headers, body, "text/plain");
    };
}

std::string EdoLiteOperator::fillPath(const std::string& pathTemplate, const std::string& id,
                                      const std::string& event) {
    std::string path = pathTemplate;
    const size_t idAt = path.find("{id}");
    if (idAt != std::string::npos)
        path.replace(idAt, 4, encodePathSegment(id));
    const size_t eventAt = path.find("{event}");
    if (eventAt != std::string::npos)
        path.replace(eventAt, 7, encodePathSegment(event));
    return path;
}

std::string EdoLiteOperator::urlEncode(const std::string& text) {
    static const std::string kept = "-_.!~*'();/?:@&=+$,#";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool alnum = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (alnum || kept.find(ch) != std::string::npos) {
            out += ch;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string EdoLiteOperator::transportErrorText(const httplib::Result& result) const {
    if (result) {
        // Secrets are masked before the excerpt is cut, so a cut never
        // leaves the beginning of a token in the text.
        const std::string body = maskSecrets(result->body);
        return std::to_string(result->status) + " " + body.substr(0, 300);
    }
    OpStatus transport;
    if (!checkTransport(transport))
        return transport.message;
    return "нет соединения с " + markingHost() + " и " + legacyHost() + " (" +
           httplib::to_string(result.error()) + ")";
}

std::string EdoLiteOperator::errorBodyText(const httplib::Result& result) {
    if (!result)
        return "нет связи";
    const JsonValue body = parseJson(result->body);
    for (const char* key : {"error_message", "errorMessage", "message", "error", "detail", "title"}) {
        const std::string text = body.get(key).asString();
        if (!text.empty())
            return text;
    }
    return "ответ " + std::to_string(result->status);
}

bool EdoLiteOperator::requireCabinet(OpStatus& status) const {
    if (!cabinetToken.empty())
        return true;
    const std::string reason = cabinetError.empty() ? std::string("войдите в ЭДО Лайт заново") : cabinetError;
    setStatus(status, 10, "Нет входа в личный кабинет «Честного знака» — " + reason + ".", cabinetError);
    return false;
}

} // namespace edo
