// The Astral.EDO connection itself: its server address and clients, the
// header list, the certificate login by a signed challenge or the personal
// token, the session with its refresh, and the account's own mailbox.
#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/request_text.h"

namespace edo {

const char* const astralCabinetHost = "lk.edo.astral.example";

namespace {

// The timeouts live in a function-local static, which is built on the first call, so code that
// runs during static initialisation can already read or set them. One set serves the whole
// process.
AstralTimeouts& timeoutSlot() {
    static AstralTimeouts timeouts;
    return timeouts;
}

const char* const kAuthPath = "/api/v2/auth/byCertificate";
const char* const kRefreshPath = "/api/v2/auth/refresh";

std::string noConnectionMessage(const OperatorSettings& settings) {
    return "Астрал.ЭДО недоступен: нет соединения с " + settings.host + ".";
}

} // namespace

// client() and sessionClient() read the timeouts anew each time they fill their options, so a
// value set here reaches the clients requested afterwards.
void setAstralTimeouts(const AstralTimeouts& timeouts) {
    timeoutSlot() = timeouts;
}

const AstralTimeouts& astralTimeouts() {
    return timeoutSlot();
}

// Builds a fresh client that belongs to the caller and needs no operator object. The certificate
// login and the refresh use it because they work from settings passed in, while requests inside a
// session go through sessionClient().
std::unique_ptr<net::HttpClient> AstralEdoOperator::client(const OperatorSettings& settings) {
    net::Endpoint endpoint;
    endpoint.tls = settings.tls;
    endpoint.host = settings.host;
    endpoint.port = settings.port;
    net::ClientOptions options;
    options.timeouts = astralTimeouts().client;
    return std::make_unique<net::HttpClient>(endpoint, options);
}

// Same endpoint and options as client(), but the client is obtained from the operator's
// connections and shared instead of built for one caller.
std::shared_ptr<net::HttpClient> AstralEdoOperator::sessionClient() const {
    net::Endpoint endpoint;
    endpoint.tls = settings->tls;
    endpoint.host = settings->host;
    endpoint.port = settings->port;
    net::ClientOptions options;
    options.timeouts = astralTimeouts().client;
    return connections.client(endpoint, options);
}

// The token and box headers are added only when there is a value. With token "abc" and an empty
// boxId the list is Accept and "Authorization: Bearer abc", without abonentId; login() relies on
// this to ask a question that is not tied to a mailbox.
net::Headers AstralEdoOperator::headers(const OperatorSettings& settings, const std::string& token,
                                        const std::string& accept) {
    net::Headers list{{"Accept", accept}};
    if (!token.empty())
        list.emplace_back("Authorization", "Bearer " + token);
    if (!settings.boxId.empty())
        list.emplace_back("abonentId", settings.boxId);
    return list;
}

net::Headers AstralEdoOperator::headers(const std::string& accept) const {
    return headers(*settings, tokens.accessToken, accept);
}

// Takes two requests to one path: GET brings the challenge, POST returns it signed, and the answer
// carries the tokens. The status is cleared first and every false return leaves a reason in it.
// The tokens are to be used only after true. The refused pointer may be null, as login() passes
// it.
bool astralLoginByCertificate(const OperatorSettings& settings, const std::string& thumbprint,
                              const std::shared_ptr<ICryptoProvider>& provider, AstralTokens& tokens,
                              bool* refused, OpStatus& status) {
    status.clear();
    if (refused)
        *refused = false;
    const auto http = AstralEdoOperator::client(settings);
    if (!http->checkTransport(status))
        return false;
    const std::string path = settings.basePath + kAuthPath;
    const net::Response challenge = http->get(path, {{"Accept", "text/plain"}});
    if (!challenge.answered()) {
        setStatus(status, CodeConnectionFailed, noConnectionMessage(settings),
                  "нет соединения с " + settings.host);
        return false;
    }
    // The challenge is a secret of this login: only its status may be shown.
    if (challenge.status != 200 || challenge.body.empty()) {
        setStatus(status, CodeConnectionFailed, "Астрал.ЭДО не выдал данные для входа.",
                  astralSecretReplyDetail(challenge));
        return false;
    }
    // What gets signed is the text astralChallenge() puts here, not the raw body of the reply.
    std::string challengeText;
    if (!astralChallenge(challenge.body, challengeText, status))
        return false;
    if (!provider) {
        setStatus(status, CodeProviderUnavailable, "Нет криптопровайдера для подписи входа.", "");
        return false;
    }
    // Success is judged by the status and not by the returned bytes, which works because the
    // status was cleared at the start.
    const Bytes signedData = provider->signAttached(thumbprint, toBytes(challengeText), status);
    if (status.code != 0)
        return false;
    const net::Response reply = http->post(path,
                                           net::Body::multipart({{"signedData", bytesToString(signedData),
                                                                  "auth.sig", "application/octet-stream"}}),
                                           {{"Accept", "application/json"}});
    if (!reply.answered()) {
        setStatus(status, CodeConnectionFailed, noConnectionMessage(settings),
                  "нет соединения с " + settings.host);
        return false;
    }
    // Statuses 400, 401, 403 and 404 count as a refusal of this certificate and raise the flag, so
    // a caller can tell them from a connection failure. A 402 or a 500 falls through to the
    // general "no token" error below with the flag still false.
    if (reply.status >= 400 && reply.status <= 404 && reply.status != 402) {
        if (refused)
            *refused = true;
        const std::string reason = astralErrorText(reply);
        setStatus(status, CodeLoginRefused,
                  "Астрал.ЭДО не пустил по этому сертификату" + (reason.empty() ? "" : ": " + reason) +
                      ". Если учётной записи в Астрале ещё нет — зарегистрируйтесь из программы "
                      "(«Зарегистрироваться» в настройках подключения).",
                  astralSecretReplyDetail(reply));
        return false;
    }
    // A 200 alone is not enough: the body must also yield tokens, otherwise the login ends in the
    // error below.
    if (reply.status == 200 && readAstralTokens(reply.body, tokens))
        return true;
    setStatus(status, CodeLoginRefused, "Астрал.ЭДО не выдал токен.", astralSecretReplyDetail(reply));
    return false;
}

AstralEdoOperator::AstralEdoOperator(OperatorSettings* settings) : settings(settings) {}

// The operator keeps this pointer and not a copy: checkAccount() writes the found box id,
// subscriber name and EDO id back through it. The settings object must therefore stay valid while
// the operator is in use.
std::shared_ptr<IEdoOperator> makeAstralOperator(OperatorSettings* settings) {
    return std::make_shared<AstralEdoOperator>(settings);
}

OperatorInfo AstralEdoOperator::info() {
    OperatorInfo info{"astral-edo", "Астрал.ЭДО", "2AE", true};
    info.sendsUnsignedFiles = false;
    return info;
}

// A null settings pointer is accepted here and gives false. Either a personal token or a
// certificate is enough besides the host and the enabled flag.
bool AstralEdoOperator::isConfigured() {
    return settings && settings->enabled && !settings->host.empty() &&
           (!settings->apiKey.empty() || !settings->cert.empty());
}

// When both a token and a certificate are set the token wins, in the same order as in login().
std::string AstralEdoOperator::loginModeText() {
    return settings->apiKey.empty() ? "вход по сертификату" : "вход по личному токену";
}

// Gets an access token in one of two ways, stores it in the operator, then proves it with a small
// request before handing it out. An empty SessionToken comes back on failure, with the reason in
// the status.
SessionToken AstralEdoOperator::login(const std::string& thumbprint,
                                      const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    status.clear();
    if (!settings->enabled) {
        setStatus(status, CodeNotOffered, "Подключение к Астрал.ЭДО выключено.", "");
        return {};
    }
    AstralTokens fresh;
    // The personal token is taken as it stands, with no exchange, so only the transport is checked
    // here; whether Astral accepts it shows in the request further down.
    if (!settings->apiKey.empty()) {
        fresh.accessToken = settings->apiKey;
        OpStatus transport;
        if (!sessionClient()->checkTransport(transport)) {
            status = transport;
            return {};
        }
    } else if (thumbprint.empty()) {
        setStatus(status, CodeNotOffered,
                  "Для Астрал.ЭДО выберите сертификат в разделе «Подписи» — вход идёт подписью.", "");
        return {};
    } else if (!astralLoginByCertificate(*settings, thumbprint, provider, fresh, nullptr, status)) {
        return {};
    }
    // The tokens must be stored before checkAccount(), which sends the member's access token and
    // not the local one.
    tokens = fresh;
    // Finding the mailbox is optional at this point. An account that has no organisation yet may
    // still log in, so the result is dropped; requireSession() looks again later and does report
    // the failure.
    if (settings->boxId.empty()) {
        OpStatus ignored;
        checkAccount(ignored);
    }
    // The probe runs on a copy with no box id, so that a 401 or 403 speaks of the token and not of
    // the chosen mailbox. The copy keeps the real settings unchanged.
    OperatorSettings withoutBox = *settings;
    withoutBox.boxId.clear();
    const net::Response check = sessionClient()->get(
        apiPath("/api/v1/abonents?count=1"), headers(withoutBox, tokens.accessToken, "application/json"));
    if (!check.answered()) {
        setStatus(status, CodeConnectionFailed, "Астрал.ЭДО недоступен.",
                  "нет соединения с " + settings->host);
        return {};
    }
    // Just these two statuses deny the token. Another answered status, such as 500, does not
    // decide about it and the login stands.
    if (check.status == 401 || check.status == 403) {
        setStatus(
            status, CodeLoginRefused,
            settings->apiKey.empty()
                ? std::string("Астрал.ЭДО не принял вход по сертификату.")
                : std::string("Астрал.ЭДО не принял токен — он мог истечь или быть отозван в кабинете ") +
                      astralCabinetHost + ".",
            std::to_string(check.status));
        return {};
    }
    return {tokens.accessToken, tokens.validBefore};
}

// The refresh token is sent as a bare JSON string, quoted, and not inside an object. The
// parameters hide the members of the same name, so only the tokens passed in change, and they are
// replaced as a whole after a readable 200; on failure they keep their old values.
bool AstralEdoOperator::refreshSession(const OperatorSettings& settings, AstralTokens& tokens,
                                       OpStatus& status) {
    status.clear();
    if (tokens.refreshToken.empty()) {
        setStatus(status, CodeSessionExpired, "Сессия с Астрал.ЭДО истекла.", "");
        return false;
    }
    const net::Response reply = client(settings)->post(settings.basePath + kRefreshPath,
                                                       net::Body::jsonText(quoteJson(tokens.refreshToken)),
                                                       {{"Accept", "application/json"}});
    AstralTokens renewed;
    if (reply.status == 200 && readAstralTokens(reply.body, renewed)) {
        tokens = renewed;
        return true;
    }
    // The answer of a refresh may carry tokens: only its status is shown.
    setStatus(status, CodeSessionExpired, "Сессия с Астрал.ЭДО истекла — нужен новый вход.",
              astralSecretReplyDetail(reply));
    return false;
}

// Both the caller's token and the stored one must still hold, or a renewal is tried. A successful
// refresh updates the stored tokens, which headers() sends, and leaves the status clear.
void AstralEdoOperator::checkSession(const SessionToken& token, OpStatus& status) {
    status.clear();
    const int64_t at = now();
    // An expiry of zero or less means no known end. The stored token is renewed 60 ahead of its
    // end: with validBefore 1000 it is fresh at 939 (999 < 1000) and no longer at 940.
    const bool fresh = !token.token.empty() && (token.expiresAt <= 0 || at < token.expiresAt) &&
                       !tokens.accessToken.empty() &&
                       (tokens.validBefore <= 0 || at + 60 < tokens.validBefore);
    if (fresh)
        return;
    // A personal token has no refresh step, so the user is sent to the cabinet for a new one.
    if (!settings->apiKey.empty()) {
        setStatus(status, CodeSessionExpired,
                  std::string("Токен Астрал.ЭДО истёк — выпустите новый в кабинете ") + astralCabinetHost +
                      ".",
                  "");
        return;
    }
    refreshSession(*settings, tokens, status);
}

// The gate that mailbox methods pass before their requests: it wants a token and a box id, and
// fetches the id if it is missing. With both present it returns without touching the status, so
// callers clear the status beforehand. Expiry is not tested here but in checkSession().
bool AstralEdoOperator::requireSession(OpStatus& status) {
    if (tokens.accessToken.empty()) {
        setStatus(status, CodeSessionExpired, "Нет активной сессии с Астрал.ЭДО.", "");
        return false;
    }
    if (!settings->boxId.empty())
        return true;
    checkAccount(status);
    return status.code == 0;
}

// Looks up the organisation for the configured INN and brings the settings in line with it.
void AstralEdoOperator::checkAccount(OpStatus& status) {
    status.clear();
    std::string id;
    std::string name;
    std::string globalId;
    if (!AstralEdoRegistrar::listAbonents(*settings, tokens.accessToken, settings->inn, id, name, status,
                                          &globalId)) {
        // A false result with code 0 means that the request went through but no organisation was
        // found; a real error already has its own code and is kept.
        if (status.code == 0)
            setStatus(status, CodeNotOffered,
                      "У учётной записи Астрал.ЭДО ещё нет организации — заявка на регистрацию не отправлена "
                      "или ещё не принята.",
                      "");
        return;
    }
    // A box id already set is never replaced. The name and EDO id are taken over only if the found
    // mailbox is that same one, so details of another mailbox do not get mixed in; empty values do
    // not erase known ones.
    if (settings->boxId.empty())
        settings->boxId = id;
    if (settings->boxId == id) {
        if (!name.empty())
            settings->subscriber = name;
        if (!globalId.empty())
            settings->edoId = globalId;
    }
}

} // namespace edo
