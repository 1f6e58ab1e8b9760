// The Platforma connection itself: its server address and clients, request
// paths and headers, and the two logins (a signed time-stamped nonce
// exchanged for a token, or a pasted token checked against the profile).
#include <climits>
#include <random>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

// Builds what a Platforma request needs (endpoint, timeouts, path, headers) and obtains the
// session that later requests carry. The free functions take the settings as an argument, and the
// operator's methods wrap them with its own. login() chooses between a pasted token and a
// signature, and both ways check the transport before sending anything and end by storing
// sessionToken. headers() then puts either the pasted token or the stored one into each request.
// Whether a session still holds is judged locally from its expiry time.
const char* const kPlatformaCabinetHost = "lk.edo.platforma-ofd.example";
const char* const kPlatformaTransportCabinetHost = "epd.platforma-ofd.example";

namespace {

// One value for the whole process, created on first use. client() reads it on each call, so new
// timeouts apply from the next client asked for, not to one already handed out.
PlatformaTimeouts& timeoutSlot() {
    static PlatformaTimeouts timeouts;
    return timeouts;
}

const char* const kTokenPath = "/security/public/api/v3/oauth/token";
const char* const kProfilePath = "/security/public/api/v3/users/me";

std::string noConnectionMessage(const OperatorSettings& settings) {
    return "Платформа ЭДО недоступна: нет соединения с " + settings.host +
           ". Проверьте интернет и адрес сервера.";
}

// The port appears only in this technical detail; the sentence for the user names just the host.
std::string noConnectionDetail(const OperatorSettings& settings) {
    return "нет соединения с " + settings.host + ":" + std::to_string(settings.port);
}

} // namespace

void setPlatformaTimeouts(const PlatformaTimeouts& timeouts) {
    timeoutSlot() = timeouts;
}

const PlatformaTimeouts& platformaTimeouts() {
    return timeoutSlot();
}

// A base path ending in "-" is a prefix of the first segment, so the slash between the two is
// dropped: "/edo-" and "/security/x" give "/edo-security/x", while "/edo" gives "/edo/security/x".
// Otherwise the parts are joined as they stand, so the base should not end in a slash.
std::string platformaApiPath(const std::string& basePath, const std::string& path) {
    if (!basePath.empty() && basePath.back() == '-' && !path.empty() && path.front() == '/')
        return basePath + path.substr(1);
    return basePath + path;
}

// The transport check and the real requests both take their address from here, so what was checked
// is the server that is then called.
net::Endpoint platformaEndpoint(const OperatorSettings& settings) {
    net::Endpoint endpoint;
    endpoint.tls = settings.tls;
    endpoint.host = settings.host;
    endpoint.port = settings.port;
    return endpoint;
}

// Returns a separate client owned by the caller, whereas PlatformaEdoOperator::client() goes
// through the operator's connections.
std::unique_ptr<net::HttpClient> platformaClient(const OperatorSettings& settings,
                                                 const net::Timeouts& timeouts) {
    net::ClientOptions options;
    options.timeouts = timeouts;
    return std::make_unique<net::HttpClient>(platformaEndpoint(settings), options);
}

// Writes the status only on refusal. An earlier error therefore survives a successful check, and
// callers that test the code later must clear it beforehand.
bool platformaTransportAllowed(const OperatorSettings& settings, OpStatus& status) {
    OpStatus refused;
    if (net::HttpClient(platformaEndpoint(settings)).checkTransport(refused))
        return true;
    status = refused;
    return false;
}

// Ids go through here before they are put into a path: one that fails the check is refused instead
// of being sent in an escaped form. On refusal the output string is left as it was.
bool platformaPathId(const std::string& id, std::string& encoded, OpStatus& status) {
    OpStatus refused;
    if (!net::checkPathId(id, refused)) {
        status = refused;
        return false;
    }
    encoded = net::encodePathSegment(id);
    return true;
}

// Prefers the answer's own "id" member and searches more widely only when there is none, so that
// an id inside a nested object does not win over it.
std::string createdDocumentId(const std::string& body) {
    const std::string id = jsonMemberText(body, "id");
    return id.empty() ? jsonFindString(body, "id") : id;
}

// Ends the session a minute early, so that a token does not run out during a request, but grants
// at least 60 seconds: "3600" gives 3540, "90" gives 60, and text without leading digits also
// gives 60. A missing value counts as 900.
int64_t platformaTokenLifetime(const std::string& expiresIn) {
    if (expiresIn.empty())
        return 900;
    int64_t seconds = 0;
    for (const char c : expiresIn) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        // The limit is tested before multiplying, because signed overflow is undefined. Once the
        // value reaches INT64_MAX, further digits leave it there.
        seconds = seconds > (INT64_MAX - digit) / 10 ? INT64_MAX : seconds * 10 + digit;
    }
    return std::max<int64_t>(seconds - 60, 60);
}

// Makes the exchange but stores nothing: keeping the token is up to the caller. The status should
// arrive cleared, since its code is tested right after signing. The forRegistrar flag changes only
// the detail text of one error.
SessionToken requestPlatformaToken(net::HttpClient& client, const OperatorSettings& settings,
                                   const std::string& thumbprint,
                                   const std::shared_ptr<ICryptoProvider>& provider, bool forRegistrar,
                                   OpStatus& status) {
    // The time and a fresh nonce make the signed text different at each login. It is not posted
    // separately, because an attached signature carries the text inside it.
    const std::string document =
        "{\"ts\":" + std::to_string(now()) + ",\"nonce\":\"" + PlatformaEdoOperator::newNonce() + "\"}";
    if (!provider) {
        setStatus(status, CodeProviderUnavailable, "Нет криптопровайдера для подписи входа.", "");
        return {};
    }
    const Bytes signature = provider->signAttached(thumbprint, toBytes(document), status);
    if (status.code != 0)
        return {};
    // A provider may return nothing without setting an error; this stops an empty signature from
    // being posted.
    if (signature.empty()) {
        setStatus(status, CodeSigningFailed, "Подпись для входа в Платформу ЭДО не создана.", "");
        return {};
    }
    const net::Response reply =
        client.post(platformaApiPath(settings.basePath, kTokenPath),
                    net::Body::form({{"grant_type", "signature"}, {"signature", base64Encode(signature)}}),
                    {{"Accept", "application/json"}, {"x-client-id", "brevanta"}});
    // Tested before the status comparisons, so that a lost connection gets its own message and is
    // not reported as an error answer from the server.
    if (!reply.answered()) {
        setStatus(status, CodeConnectionFailed, noConnectionMessage(settings), noConnectionDetail(settings));
        return {};
    }
    if (reply.status == 400 || reply.status == 401) {
        setStatus(
            status, CodeLoginRefused,
            "Платформа ЭДО не приняла подпись. Проверьте, что этот сертификат зарегистрирован в ЭДО (метод "
            "регистрации пользователя партнёром) и не истёк.",
            std::to_string(reply.status) + " " + reply.excerpt(300));
        return {};
    }
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Платформа ЭДО ответила ошибкой на вход по подписи.",
                  forRegistrar ? std::to_string(reply.status) + " " + reply.excerpt(300)
                               : httpResultTextWithError(reply));
        return {};
    }
    SessionToken token;
    token.token = jsonFindString(reply.body, "access_token");
    if (token.token.empty()) {
        // The answer of a token request is never shown: it may hold other secrets.
        setStatus(status, CodeLoginRefused, "Платформа ЭДО не выдала токен.", std::to_string(reply.status));
        return {};
    }
    const int64_t lifetime = platformaTokenLifetime(jsonFindString(reply.body, "expires_in"));
    // Compares before adding, so the sum cannot overflow: a lifetime of INT64_MAX - 60 leaves room
    // for 60, a current time above that exceeds it, and the expiry becomes INT64_MAX. The lifetime
    // is at least 60, which keeps the result clear of 0, the mark for "no known expiry".
    const int64_t at = now();
    token.expiresAt = at > INT64_MAX - lifetime ? INT64_MAX : at + lifetime;
    return token;
}

// The settings are borrowed and must outlive the operator. It also writes to them, so the box id,
// INN and name learnt from the service appear in the caller's object.
PlatformaEdoOperator::PlatformaEdoOperator(OperatorSettings* settings) : settings(settings) {}

std::shared_ptr<IEdoOperator> makePlatformaOperator(OperatorSettings* settings) {
    return std::make_shared<PlatformaEdoOperator>(settings);
}

// The values are matched to the fields of OperatorInfo by position, so a reordering there must be
// repeated here.
OperatorInfo PlatformaEdoOperator::info() {
    return {"platforma-edo", "Платформа ЭДО (Платформа ОФД)", "PF-", true};
}

// One way to log in is enough: a pasted token or a certificate.
bool PlatformaEdoOperator::isConfigured() {
    return settings && settings->enabled && !settings->host.empty() &&
           (!settings->apiKey.empty() || !settings->cert.empty());
}

std::shared_ptr<net::HttpClient> PlatformaEdoOperator::client() const {
    net::ClientOptions options;
    options.timeouts = platformaTimeouts().operatorClient;
    return connections.client(platformaEndpoint(*settings), options);
}

std::string PlatformaEdoOperator::apiPath(const std::string& path) const {
    return platformaApiPath(settings->basePath, path);
}

// A pasted token outranks the session's. This lets checkManualToken() test a new token before it
// is stored as the session. With neither present the Authorization header is left out.
net::Headers PlatformaEdoOperator::headers(const std::string& accept) const {
    net::Headers list{{"Accept", accept}};
    const std::string& token = !settings->apiKey.empty() ? settings->apiKey : sessionToken.token;
    if (!token.empty())
        list.emplace_back("Authorization", "Bearer " + token);
    return list;
}

bool PlatformaEdoOperator::transportAllowed(OpStatus& status) const {
    return platformaTransportAllowed(*settings, status);
}

// Produces a random version 4 UUID, such as 8 digits, 4, "4" plus 3, variant plus 3, and 12. The
// generator is thread_local, so logins on different threads do not share its state.
std::string PlatformaEdoOperator::newNonce() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::uniform_int_distribution<int> digit(0, 15);
    std::uniform_int_distribution<int> variant(0, 3);
    std::string d;
    // Thirty digits are enough: the fixed "4" and the variant digit complete the 32 of a UUID.
    for (int i = 0; i < 30; ++i)
        d += hex[digit(generator)];
    const char v = "89ab"[variant(generator)];
    return d.substr(0, 8) + "-" + d.substr(8, 4) + "-4" + d.substr(12, 3) + "-" + v + d.substr(15, 3) + "-" +
           d.substr(18, 12);
}

// An expiry of 0 or less means "not known", as for a pasted token, and such a session holds until
// the server refuses it. checkSession() applies the same rule to a token handed to it.
bool PlatformaEdoOperator::sessionValid() const {
    return !sessionToken.token.empty() && (sessionToken.expiresAt <= 0 || now() < sessionToken.expiresAt);
}

// The order decides the way in: a disabled connection is refused first, then a pasted token is
// used even if a certificate is given, and only then does the signature come into play.
SessionToken PlatformaEdoOperator::login(const std::string& thumbprint,
                                         const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    status.clear();
    if (!settings->enabled) {
        setStatus(status, CodeNotOffered, "Подключение к Платформе ЭДО выключено.", "");
        return {};
    }
    if (!settings->apiKey.empty())
        return checkManualToken(status);
    if (!thumbprint.empty())
        return tokenBySignature(thumbprint, provider, status);
    setStatus(
        status, CodeNotOffered,
        "Для Платформы ЭДО нужен сертификат для входа по подписи (раздел «Подписи») либо вручную вставленный "
        "токен доступа в настройках подключения.",
        "");
    return {};
}

SessionToken PlatformaEdoOperator::tokenBySignature(const std::string& thumbprint,
                                                    const std::shared_ptr<ICryptoProvider>& provider,
                                                    OpStatus& status) {
    if (!transportAllowed(status))
        return {};
    const SessionToken token =
        requestPlatformaToken(*client(), *settings, thumbprint, provider, false, status);
    // Stored only on success, so a failed signature login leaves the previous session in place.
    // checkManualToken() instead drops it on failure.
    if (status.code == 0)
        sessionToken = token;
    return token;
}

// Tests the pasted token with a profile request, which carries it because headers() prefers the
// token from the settings. On any failure the stored session is cleared.
SessionToken PlatformaEdoOperator::checkManualToken(OpStatus& status) {
    const SessionToken candidate{settings->apiKey, 0};
    if (!transportAllowed(status)) {
        sessionToken = {};
        return {};
    }
    const net::Response reply = client()->get(apiPath(kProfilePath), headers("application/json"));
    // 404 is accepted too: it says the profile was not found, while a token that is turned away is
    // answered with 401 or 403, handled below.
    if (reply.status == 200 || reply.status == 404) {
        sessionToken = candidate;
        return candidate;
    }
    sessionToken = {};
    if (!reply.answered())
        setStatus(status, CodeConnectionFailed, noConnectionMessage(*settings),
                  noConnectionDetail(*settings));
    else if (reply.status == 401 || reply.status == 403)
        setStatus(
            status, CodeLoginRefused,
            "Платформа ЭДО не приняла токен доступа. Он мог истечь — вставьте новый вручную или настройте "
            "вход по сертификату.",
            std::to_string(reply.status));
    else
        setStatus(status, CodeConnectionFailed, "Платформа ЭДО ответила ошибкой.",
                  httpResultTextWithError(reply));
    return {};
}

// Judges the token it is given, not the stored one, and sends no request. The expiry moment itself
// already counts as expired.
void PlatformaEdoOperator::checkSession(const SessionToken& token, OpStatus& status) {
    status.clear();
    if (token.token.empty() || (token.expiresAt > 0 && now() >= token.expiresAt))
        setStatus(status, CodeSessionExpired, "Сессия с Платформой ЭДО истекла — нужен повторный вход.", "");
}

} // namespace edo
