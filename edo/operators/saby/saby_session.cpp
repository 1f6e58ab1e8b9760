// The Saby object's descriptor, its one JSON-RPC call, clients, link
// downloads and the two logins (password; certificate with the session
// envelope opened by the signing provider).
#include "edo/core/dates.h"
#include "edo/core/login_shapes.h"
#include "edo/core/text.h"
#include "edo/operators/saby/saby_internal.h"

namespace edo {

namespace {

// `call` looks for both spellings in an error's class id because `std::string::find` is
// case-sensitive; a mixed-case spelling would match neither.
const char kSmsClass[] = "1FA000001002";
const char kSmsClassLower[] = "1fa000001002";

// Changes only the bytes A to Z, whatever the locale, so UTF-8 text passes through intact.
// `downloadByLink` uses it to compare host names.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A session id loses the NUL bytes, blanks and line ends Saby may leave after it.
std::string trimSession(std::string session) {
    // Only the end is trimmed. Text made up entirely of these characters becomes empty, which both
    // logins report as a missing session.
    while (!session.empty() && (session.back() == '\0' || session.back() == ' ' || session.back() == '\r' ||
                                session.back() == '\n'))
        session.pop_back();
    return session;
}

} // namespace

// A null pointer is accepted: the methods here test it before reading, so `isConfigured` answers
// false and `call` stops with CodeNotOffered.
SabyEdoOperator::SabyEdoOperator(OperatorSettings* settingsPointer) : settings(settingsPointer) {}

std::shared_ptr<IEdoOperator> makeSabyOperator(OperatorSettings* settings) {
    return std::make_shared<SabyEdoOperator>(settings);
}

OperatorInfo SabyEdoOperator::info() {
    OperatorInfo info{"saby-edo", "Saby (СБИС)", "2BE", true};
    // Matches `sendUnformalized`, which refuses a file that comes without a signature.
    info.sendsUnsignedFiles = false;
    return info;
}

bool SabyEdoOperator::isConfigured() {
    return settings && settings->enabled && !settings->host.empty() &&
           settings->login.empty() == settings->apiKey.empty();
}

// An expiry of 0 or less means no known end, so the id alone decides. Otherwise the session is
// already invalid in the second that equals `sessionExpiry`.
bool SabyEdoOperator::sessionValid() const {
    return !sessionId.empty() && (sessionExpiry <= 0 || now() < sessionExpiry);
}

// An empty `server` means the configured host; anything else is parsed as the server part of a
// link. Returns null when there are no settings or the link does not parse, so callers must test
// the result.
std::shared_ptr<net::HttpClient> SabyEdoOperator::serviceUrl(const std::string& server) const {
    net::Endpoint endpoint;
    if (server.empty()) {
        if (!settings)
            return nullptr;
        endpoint.tls = settings->tls;
        endpoint.host = settings->host;
        endpoint.port = settings->port;
    } else {
        std::string rest;
        if (!net::parseUrl(server, endpoint, rest))
            return nullptr;
        // The path of a download is handed to `get` separately, so the endpoint keeps no base path
        // of its own.
        endpoint.basePath.clear();
    }
    net::ClientOptions options;
    options.timeouts = timeouts;
    return connections.client(endpoint, options);
}

// Trailing slashes are dropped from the configured base so that an endpoint starting with a slash
// does not double it: "/api/" and "/rpc" give "/api/rpc". Without a base path the endpoint is used
// as it is.
std::string SabyEdoOperator::rpcTarget(const std::string& endpoint) const {
    std::string base = settings ? settings->basePath : std::string();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + endpoint;
}

// Sends one request and fills `result` only when it returns true. The loop exists for one case: a
// 401 on the first attempt drops the session, and the second attempt logs in again and repeats the
// request. A second 401 is reported as a failure. With `withSession` false there is no session
// header, no login and no repeat.
bool SabyEdoOperator::call(const std::string& endpoint, const std::string& method, const JsonValue& params,
                           JsonValue& result, OpStatus& status, bool withSession) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        status.clear();
        if (!settings) {
            setStatus(status, CodeNotOffered, "Подключение к Saby не настроено.", "");
            return false;
        }
        if (withSession && !sessionValid()) {
            // Certificate login needs a person and a key, so it cannot be repeated silently here.
            // If just one of the two fields is filled, `login` below is still called and explains
            // what is missing.
            if (settings->login.empty() && settings->apiKey.empty()) {
                setStatus(status, CodeSessionExpired,
                          "Сессия Saby истекла — нажмите «Подключиться», чтобы войти по подписи.", "");
                return false;
            }
            // The password login signs nothing: no provider.
            OpStatus relogin;
            // The returned token is not needed, since `startSession` has already stored the
            // session in this object. `login` comes back into `call` with `withSession` false, so
            // the nesting ends there.
            login({}, nullptr, relogin);
            if (relogin.code != 0) {
                status = relogin;
                return false;
            }
        }
        const JsonValue request =
            sabyObject({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 0}});
        net::Headers headers{{"Accept", "application/json"}};
        if (withSession)
            headers.emplace_back("X-SBISSessionID", sessionId);
        const std::shared_ptr<net::HttpClient> client = serviceUrl();
        if (!client || !client->checkTransport(status)) {
            // `checkTransport` may have set a more precise reason; the general text is used only
            // when the code is still 0.
            if (status.code == 0)
                setStatus(status, CodeConnectionFailed, "Saby недоступен.",
                          "нет соединения с " + settings->host);
            return false;
        }
        const net::Response reply =
            client->post(rpcTarget(endpoint),
                         net::Body::jsonText(request.dump(), "application/json-rpc; charset=utf-8"), headers);
        if (!reply.answered()) {
            setStatus(status, CodeConnectionFailed, "Saby недоступен.", "нет соединения с " + settings->host);
            return false;
        }
        if (reply.status == 401 && withSession && attempt == 0) {
            sessionId.clear();
            sessionExpiry = 0;
            continue;
        }
        // The answers of the login methods carry the session: none of their
        // bytes may reach a detail. Made only for a failure: masking a feed
        // page of megabytes for nothing cost a good part of a poll.
        const auto detail = [&] {
            return method + " " + std::to_string(reply.status) +
                   (withSession ? " " + reply.excerpt(400) : std::string());
        };
        const JsonValue answer = parseJson(reply.body);
        const JsonValue& error = answer.get("error");
        // The error object is examined before the HTTP status, so Saby's own explanation is shown
        // whether it came with 200 or with an error status.
        if (answer.isObject() && error.isObject()) {
            std::string message = sabyText(error, "message");
            if (message.empty())
                message = sabyText(error, "details");
            const std::string classId = error.get("data").get("classid").asString();
            // Must precede the general refusal below: it turns this class of error into
            // CodeLoginRefused with advice on what to change, where the general branch gives
            // CodeOperatorRefused.
            if (classId.find(kSmsClass) != std::string::npos ||
                classId.find(kSmsClassLower) != std::string::npos) {
                setStatus(status, CodeLoginRefused,
                          "Saby просит подтвердить вход кодом из SMS. Для обмена по API заведите в Saby "
                          "отдельного пользователя без подтверждения входа.",
                          message);
                return false;
            }
            setStatus(status, CodeOperatorRefused, "Saby: " + (message.empty() ? method : message), detail());
            return false;
        }
        // Status 200 alone is not enough: a body that is not a JSON object, such as an HTML page,
        // falls through to the error below.
        if (reply.status == 200 && answer.isObject()) {
            result = answer.get("result");
            return true;
        }
        setStatus(status, CodeConnectionFailed, "Saby ответил ошибкой.", detail());
        return false;
    }
    return false; // not reached: the second attempt always returns
}

// Fetches a file by a plain GET outside `call`, so there is no login and no repeat after a 401. An
// expired session just means that the request goes out without the session header.
Bytes SabyEdoOperator::downloadByLink(const std::string& link, OpStatus& status) {
    status.clear();
    const auto [server, path] = splitLink(link);
    // The session id is Saby's: it goes only to the server it came from.
    bool ours = server.empty();
    if (!ours && settings) {
        net::Endpoint linked;
        net::Endpoint configured;
        configured.tls = settings->tls;
        configured.host = settings->host;
        configured.port = settings->port;
        std::string rest;
        // Scheme, host and effective port must all agree; letter case in the host does not matter.
        // A server that fails to parse counts as foreign and gets no session id.
        ours = net::parseUrl(server, linked, rest) && linked.tls == configured.tls &&
               lowerAscii(linked.host) == lowerAscii(configured.host) &&
               linked.effectivePort() == configured.effectivePort();
    }
    net::Headers headers;
    if (ours && sessionValid())
        headers.emplace_back("X-SBISSessionID", sessionId);
    // A link without a path takes the same exit as an unreadable one, before any request is made.
    const std::shared_ptr<net::HttpClient> client = path.empty() ? nullptr : serviceUrl(server);
    if (!client) {
        setStatus(status, CodeConnectionFailed, "Файл из Saby не загружен.", "ссылка не читается " + link);
        return {};
    }
    const net::Response reply = client->get(path, headers);
    if (reply.status == 200)
        return toBytes(reply.body);
    // Picks the most specific reason available: the HTTP status if there was an answer, then the
    // client's error for a refused request, then a plain lack of connection.
    const std::string why = reply.answered() ? std::to_string(reply.status)
                            : reply.refused  ? reply.error
                                             : std::string("нет соединения");
    setStatus(status, CodeConnectionFailed, "Файл из Saby не загружен.", why + " " + link);
    return {};
}

// The two credential fields choose the way in: both empty leads to the certificate, both filled to
// the password, and one alone is refused before any request. Only the certificate way uses
// `thumbprint` and `provider`, which is why the automatic logins can pass an empty string and
// null.
SessionToken SabyEdoOperator::login(const std::string& thumbprint,
                                    const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    status.clear();
    if (!settings || !settings->enabled) {
        setStatus(status, CodeNotOffered, "Подключение к Saby выключено.", "");
        return {};
    }
    const bool hasLogin = !settings->login.empty();
    const bool hasPassword = !settings->apiKey.empty();
    if (!hasLogin && !hasPassword)
        return loginByCertificate(thumbprint, provider, status);
    if (hasLogin != hasPassword) {
        setStatus(status, CodeNotOffered,
                  "Для входа в Saby по паролю нужны и логин, и пароль. Чтобы входить по электронной подписи, "
                  "оставьте оба поля пустыми.",
                  "");
        return {};
    }
    const JsonValue params =
        sabyObject({{"Параметр", sabyObject({{"Логин", settings->login}, {"Пароль", settings->apiKey}})}});
    JsonValue result;
    if (!call(kSabyAuthEndpoint, "СБИС.Аутентифицировать", params, result, status, false)) {
        // A refusal by the operator during login becomes CodeLoginRefused; other codes, such as a
        // failed connection, are kept.
        if (status.code == CodeOperatorRefused)
            status.code = CodeLoginRefused;
        return {};
    }
    const std::string session = trimSession(result.isString() ? result.text : std::string());
    if (session.empty()) {
        setStatus(status, CodeLoginRefused, "Saby не выдал сессию.", "");
        return {};
    }
    return startSession(session);
}

// Both logins end here, so the id and its expiry are set together. The expiry is counted from the
// local clock at this moment, not read from Saby's answer.
SessionToken SabyEdoOperator::startSession(const std::string& session) {
    sessionId = session;
    sessionExpiry = now() + kSabySessionSeconds;
    return {sessionId, sessionExpiry};
}

// Sends the certificate, receives an encrypted envelope and has the provider open it with the key
// of the same thumbprint; the trimmed content is the session id. Nothing is stored until every
// check has passed, so a failure leaves the object's current session as it was.
SessionToken SabyEdoOperator::loginByCertificate(const std::string& thumbprint,
                                                 const std::shared_ptr<ICryptoProvider>& provider,
                                                 OpStatus& status) {
    status.clear();
    if (thumbprint.empty()) {
        setStatus(status, CodeNoCertificate,
                  "Для входа в Saby по подписи выберите сертификат в разделе «Подписи» или впишите логин и "
                  "пароль пользователя Saby.",
                  "");
        return {};
    }
    Bytes der;
    // Without a provider `der` stays empty and the check below returns, which is also what
    // guarantees a non-null `provider` at the `decrypt` call. A failed listing likewise ends as a
    // certificate not found.
    if (provider) {
        OpStatus listing;
        for (const CertificateInfo& certificate : provider->certificates(listing)) {
            if (certificate.thumbprint == thumbprint) {
                der = certificate.der;
                break;
            }
        }
    }
    if (der.empty()) {
        setStatus(status, CodeNoCertificate, "Сертификат для входа в Saby не найден — вставлен ли носитель?",
                  "");
        return {};
    }
    const JsonValue params =
        sabyObject({{"Сертификат", sabyObject({{"ДвоичныеДанные", base64Encode(der)}})}});
    JsonValue result;
    if (!call(kSabyAuthEndpoint, "СБИС.АутентифицироватьПоСертификату", params, result, status, false)) {
        // The advice about adding the certificate is appended only when Saby itself refused; it
        // would mislead after a connection failure.
        if (status.code == CodeOperatorRefused) {
            status.code = CodeLoginRefused;
            status.message += " Сертификат должен быть добавлен пользователю в кабинете Saby («Сотрудники → "
                              "карточка → Электронные подписи»).";
        }
        return {};
    }
    const Bytes envelope = base64Decode(result.isString() ? result.text : std::string());
    if (envelope.empty()) {
        setStatus(status, CodeLoginRefused, "Saby не выдал сессию по сертификату.", "");
        return {};
    }
    OpStatus opened;
    const Bytes plain = provider->decrypt(thumbprint, envelope, opened);
    if (opened.code != 0) {
        setStatus(status, opened.code, "Вход в Saby по подписи: " + opened.message, opened.detail);
        return {};
    }
    const std::string session = trimSession(bytesToString(plain));
    if (session.empty()) {
        setStatus(status, CodeLoginRefused, "Saby прислал пустую сессию.", "");
        return {};
    }
    // Only a session id goes back as the session header: an envelope that
    // opened to anything else (a document, a letter) is never sent anywhere.
    if (!isSessionId(session)) {
        // The detail gives only the size of the decrypted content, never its bytes.
        setStatus(status, CodeLoginRefused,
                  "Saby прислал по сертификату не идентификатор сессии — вход отклонён.",
                  "расшифровано " + std::to_string(plain.size()) + " байт");
        return {};
    }
    return startSession(session);
}

// Judges the token passed in by its own expiry, without asking Saby and without looking at
// `sessionId`. A token past its time is replaced by a password login if a credential field is
// filled, and the outcome of `login` becomes the status; otherwise the person has to sign in with
// the certificate again.
void SabyEdoOperator::checkSession(const SessionToken& token, OpStatus& status) {
    status.clear();
    if (!token.token.empty() && (token.expiresAt < 1 || now() < token.expiresAt))
        return;
    if (settings && (!settings->login.empty() || !settings->apiKey.empty())) {
        login({}, nullptr, status);
        return;
    }
    setStatus(status, CodeSessionExpired, "Сессия Saby истекла — нужен повторный вход по подписи.", "");
}

} // namespace edo
