// The True API login by a signed challenge, the token cache in chz.db and
// the authorized requests.
#include <cstdlib>
#include <stdexcept>

#include "edo/core/dates.h"
#include "edo/core/login_shapes.h"
#include "edo/core/text.h"
#include "edo/core/token_expiry.h"
#include "services/chz/chz_client.h"
#include "services/chz/chz_store.h"
#include "services/chz/token_seal.h"

namespace brevanta::services::chz {

namespace {

// Supplies each authorized request with a token, taken from the store while it is fresh and
// otherwise obtained by signing a challenge from the server. authorizedRequest() asks token(),
// which returns the cached value or calls login(); login() runs signIn(), works out the expiry and
// hands the result to storeToken(). The store holds three settings that belong together: the
// sealed token, its expiry and the INN with the address it was issued for. A signer must be set
// before a login, and the store pointer must not be null.
constexpr int kAttempts = 4;
// A cached token is used only while it has longer than this to live.
constexpr int64_t kTokenMargin = 600;
// The life assumed for a token whose expiry nobody states.
constexpr int64_t kAssumedTokenLife = 32400;

void refuseBadInn(const std::string& inn) {
    // login() calls this only for a non-empty INN, so a login without any INN remains possible.
    if (!isValidInn(inn))
        throw ChzError("ИНН организации «" + inn + "» неверный: нужно 10 или 12 цифр.");
}

} // namespace

std::string ChzClient::cachedToken() const {
    const std::string sealed = store_->setting("token", "");
    if (sealed.empty())
        return {};
    std::string key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        key = tokenKey_;
    }
    // A token that does not open under the current key counts as no token, which leads to a login
    // instead of an error.
    return openToken(key, sealed).value_or(std::string());
}

void ChzClient::storeToken(const std::string& token, int64_t till, const std::string& forKey) {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        key = tokenKey_;
    }
    const std::string sealed = sealToken(key, token);
    // An empty result means the token could not be sealed. The login still succeeds and the token
    // serves the current call, but the next call finds nothing new in the cache.
    if (sealed.empty()) {
        // The cache is left as it is: a token sealed under the key that the
        // secret layer could not give now opens again once it does.
        if (!noKeyReported_.exchange(true))
            log(2,
                "Токен ГИС МТ не сохранён: нет ключа для его защиты — каждый запрос снова входит в ГИС МТ");
        return;
    }
    store_->setSetting("token", sealed);
    store_->setSetting("token_till", std::to_string(till));
    store_->setSetting("token_for", forKey);
}

std::string ChzClient::token(bool forceLogin) {
    const std::string cached = cachedToken();
    if (!forceLogin && !cached.empty()) {
        // The same text that login() stored. A changed INN or address no longer matches, so a
        // token issued for other settings is not reused.
        const std::string key = configSnapshot().inn + "|" + baseUrl();
        if (store_->setting("token_for", "") == key) {
            int64_t till = 0;
            try {
                till = tokenTill();
            } catch (const std::exception&) {
                till = 0; // an expiry that does not read is no expiry: a login follows
            }
            // With an expiry of 10000 the token is used at 9399 but not at 9400, so it does not
            // run out in the middle of the work that follows.
            if (till > clock_->wallSeconds() + kTokenMargin)
                return cached;
        }
    }
    return login();
}

int64_t ChzClient::tokenTill() const {
    const std::string till = store_->setting("token_till", "");
    if (till.empty())
        return 0;
    // Throws on text that does not start with a number or is out of range; token() turns that into
    // 0, while other callers have to catch it themselves.
    return std::stoll(till);
}

std::string ChzClient::login() {
    Signer signer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signer = signer_;
    }
    // Tested before any traffic, so a missing certificate costs no request.
    if (!signer)
        throw ChzError("Нет подписи: выберите сертификат организации в настройках.");
    const Config config = configSnapshot();
    if (!config.inn.empty())
        refuseBadInn(config.inn);
    const std::string base = baseUrl();
    log(1, "Вход в ГИС МТ: " + base + ", ИНН " + config.inn +
               (config.innOnLogin ? " (ИНН в запросе — МЧД)" : ""));
    edo::JsonValue reply;
    try {
        reply = signIn(config.innOnLogin);
    } catch (const ChzError& error) {
        // A second try makes sense only if the first went without the INN, one is configured and
        // the refusal was 400 or 403. Other errors go to the caller unchanged.
        if (config.innOnLogin || config.inn.empty() || (error.code != 400 && error.code != 403))
            throw;
        log(1, "Вход без ИНН отклонён (" + std::to_string(error.code) + ") — пробуем с ИНН (МЧД)");
        // Runs the whole exchange again, with a newly requested challenge and a new signature.
        reply = signIn(true);
    }
    // The UUID form is preferred; the JWT field is read only when that one is empty.
    std::string token = reply.get("uuidToken").asString();
    std::string kind = "UUID";
    if (token.empty()) {
        token = reply.get("token").asString();
        kind = "JWT";
    }
    if (token.empty())
        throw ChzError("ГИС МТ не выдал токен: " + maskForLog(reply.dump()));
    const std::string expireDate = reply.get("expireDate").asString();
    int64_t till = edo::parseTokenExpiry(expireDate, clock_->wallSeconds());
    // Zero stands for an expiry that is missing, unreadable or already past; the token's own
    // claims are tried next.
    if (till == 0) {
        if (!expireDate.empty())
            log(2, "Срок токена ГИС МТ «" + expireDate + "» не разобран или уже прошёл — считаем срок сами");
        till = jwtExpiry(token);
    }
    storeToken(token, till, config.inn + "|" + base);
    log(1, "Вход в ГИС МТ выполнен, токен " + kind + " до " + edo::formatIsoUtc(till));
    return token;
}

edo::JsonValue ChzClient::signIn(bool withInn) {
    const std::string base = baseUrl();
    const edo::JsonValue key = edo::parseJson(request("GET", base + "/auth/key", "", "", kAttempts));
    const std::string uuid = key.get("uuid").asString();
    const std::string data = key.get("data").asString();
    if (uuid.empty() || data.empty())
        throw ChzError("ГИС МТ вернул неожиданный ответ на /auth/key");
    // Only a challenge is signed with the organisation's key; what else came
    // is never shown, it may be a document someone wanted signed.
    if (!edo::isLoginChallenge(data))
        throw ChzError(
            "ГИС МТ прислал для подписи при входе не строку входа — вход отклонён, ничего не подписано.");
    // Copied so that the signer runs outside mutex_: signing may take long, and a callback that
    // used the client's setters under the lock would deadlock.
    Signer signer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signer = signer_;
    }
    std::string signError;
    const std::string signature = signer ? signer(data, signError) : std::string();
    if (signature.empty())
        throw ChzError("Подпись не создана: " + signError);
    const std::string inn = configSnapshot().inn;
    edo::JsonValue body = edo::JsonValue::object();
    // The uuid goes back as received, so the server can match the signature to its challenge.
    body.set("uuid", key.get("uuid"));
    body.set("data", signature);
    body.set("unitedToken", true);
    if (withInn && !inn.empty())
        body.set("inn", inn);
    return edo::parseJson(request("POST", base + "/auth/simpleSignIn", body.dump(), "", kAttempts));
}

// Reads "exp" from the middle of three dot-separated parts. A token without two dots, such as a
// UUID, or without a numeric "exp" gets 32400 seconds from now, which is nine hours.
int64_t ChzClient::jwtExpiry(const std::string& token) const {
    const size_t first = token.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second != std::string::npos) {
        const edo::JsonValue claims = edo::parseJson(
            edo::bytesToString(edo::base64Decode(token.substr(first + 1, second - first - 1))));
        const edo::JsonValue& exp = claims.get("exp");
        if (exp.isNumber())
            return exp.asInt64(clock_->wallSeconds() + kAssumedTokenLife);
    }
    return clock_->wallSeconds() + kAssumedTokenLife;
}

std::string ChzClient::authorizedRequest(const std::string& method, const std::string& url,
                                         const std::string& body, int attempts) {
    const std::string used = token(false);
    try {
        return request(method, url, body, used, attempts);
    } catch (const ChzError& error) {
        if (error.code != 401)
            throw;
    }
    log(1, "Токен не принят (401) — входим заново");
    // A refused token is never offered again, also when the new login fails.
    if (cachedToken() == used)
        store_->setSetting("token", "");
    // Tried once more only: a second 401 reaches the caller, which prevents an endless round of
    // logins.
    return request(method, url, body, token(true), attempts);
}

edo::JsonValue ChzClient::requestJson(const std::string& method, const std::string& url,
                                      const std::string& body, int attempts) {
    const std::string reply = authorizedRequest(method, url, body, attempts);
    // An empty successful reply is not an error; the caller gets a default value whose fields it
    // must expect to be absent.
    if (reply.empty())
        return {};
    std::string error;
    edo::JsonValue value = edo::parseJson(reply, &error);
    if (!error.empty())
        throw ChzError("ГИС МТ вернул не JSON: " + error);
    return value;
}

} // namespace brevanta::services::chz
