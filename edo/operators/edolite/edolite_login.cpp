// EDO Lite login: the True API sign-in in up to three variants, each token
// checked with a real list request before it is accepted, then the
// participant-cabinet sign-in, whose failure never fails the login.
// The sign-in answers carry tokens: no part of their bodies goes into a
// status, a message or a log line.
#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/login_shapes.h"
#include "edo/core/text.h"
#include "edo/core/token_expiry.h"
#include "edo/operators/edolite/edolite_internal.h"
#include "edo/operators/operator_helpers.h"

namespace edo {

namespace {

// Signs the user in by signing a server challenge with the certificate and trading the signature
// for a token. login orders the variants and, for each, has trueApiLogin fetch a challenge, sign
// it and return candidate tokens, which probeToken then tries in turn. The first token not
// answered with 401 is stored in sessionToken and sessionExpiresAt, and its variant in
// lastLoginVariant for the next sign-in. After that cabinetLogin runs its own challenge exchange
// and leaves the outcome in cabinetToken or cabinetError. Both exchanges read settings without a
// null test, so login has to check it first.
constexpr const char* kTrueApi = "/api/v3/true-api";
constexpr std::chrono::seconds kLoginReadTimeout{20};

// Compares the two switches that make up a variant, so that login can find the remembered one in a
// freshly built list.
bool sameVariant(const EdoLiteOperator::LoginVariant& a, const EdoLiteOperator::LoginVariant& b) {
    return a.unitedToken == b.unitedToken && a.withInn == b.withInn;
}

// The server's reason for a refused sign-in, without the body itself: the
// status and, when the answer names one, its error text.
std::string refusalDetail(const net::Response& result) {
    if (!result.answered())
        return "нет соединения";
    std::string detail = std::to_string(result.status);
    const std::string reason = EdoLiteOperator::errorBodyText(result);
    // A text that is just "ответ" and the status, such as "ответ 403", would repeat the number
    // already in detail, so it is dropped. Other text is appended, cut to 200 bytes.
    if (reason != "ответ " + std::to_string(result.status))
        detail += " " + reason.substr(0, 200);
    return detail;
}

} // namespace

std::string EdoLiteOperator::loginVariantLabel(const LoginVariant& variant) {
    return std::string(variant.unitedToken ? "UUID" : "JWT") + (variant.withInn ? " с ИНН" : " без ИНН");
}

// A refused variant moves on to the next one, while a connection or signing failure ends the login
// at once. On failure the returned token is left unfilled and status holds the cause. On success
// the same token and expiry are in the returned value and in the object's session fields.
SessionToken EdoLiteOperator::login(const std::string& thumbprint,
                                    const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    status.clear();
    SessionToken token;
    if (!settings || !settings->enabled) {
        setStatus(status, CodeNotOffered, "Подключение к оператору выключено: не заданы учётные данные.", "");
        return token;
    }
    if (!checkTransport(status))
        return token;
    net::Timeouts timeouts = requestTimeouts();
    timeouts.read = kLoginReadTimeout;
    const std::unique_ptr<net::HttpClient> client = cabinetClient(timeouts);

    const bool hasInn = !settings->inn.empty();
    // With an INN the order is UUID with INN, UUID without it, JWT with it. Without an INN only
    // two are left, UUID and JWT, both without it.
    std::vector<LoginVariant> variants{{true, hasInn}};
    if (hasInn)
        variants.push_back({true, false});
    variants.push_back({false, hasInn});
    // Moves the variant that worked last time to the front, which saves refused attempts. If JWT
    // with INN is remembered, the order becomes JWT with INN, UUID with INN, UUID without. A
    // remembered variant that is no longer in the list, for example after the INN was removed,
    // changes nothing.
    if (lastLoginVariant) {
        for (size_t i = 0; i < variants.size(); ++i) {
            if (sameVariant(variants[i], *lastLoginVariant)) {
                // This must be a copy: erase shifts the elements, so a reference to variants[i]
                // would no longer name the remembered one.
                const LoginVariant remembered = variants[i];
                variants.erase(variants.begin() + static_cast<long>(i));
                variants.insert(variants.begin(), remembered);
                break;
            }
        }
    }

    // Cleared before the probes, so that the "list" entry read for loginMode below cannot be left
    // over from an earlier login.
    legacyMethods.clear();
    std::string summary;
    auto addRefusal = [&summary](const std::string& text) {
        if (!summary.empty())
            summary += "; ";
        summary += text;
    };
    for (const LoginVariant& variant : variants) {
        OpStatus attempt;
        const LoginCandidates candidates = trueApiLogin(*client, thumbprint, provider, variant, attempt);
        // Only a refusal may depend on the variant. Other failures, such as no connection or no
        // signature, would meet the next variant as well, so they are reported as they are.
        if (attempt.code != CodeOk && attempt.code != CodeLoginRefused) {
            status = attempt;
            return token;
        }
        // A final answer carries the refusal code too, so without this test the loop would go on
        // and ask for another challenge.
        if (candidates.final) {
            status = attempt;
            return token;
        }
        const std::string label = loginVariantLabel(variant);
        if (attempt.code == CodeLoginRefused) {
            addRefusal(label + ": " + attempt.message + (attempt.detail.empty() ? "" : " " + attempt.detail));
            continue;
        }
        for (const std::string& candidate : candidates.tokens) {
            // Only 401 turns a token down; any other status lets it through. A variant may offer
            // two tokens, and the second is tried before the next variant is.
            if (probeToken(candidate) == 401) {
                addRefusal(label + ": ЭДО Лайт ответил 401");
                continue;
            }
            token.token = candidate;
            token.expiresAt = candidates.expiresAt;
            sessionToken = candidate;
            sessionExpiresAt = candidates.expiresAt;
            lastLoginVariant = variant;
            loginMode =
                "вход " + label + (legacyMethods.count("list") ? ", старые методы ЭДО Лайт" : ", True API");
            // The cabinet sign-in writes to a separate status, so its failure cannot overwrite the
            // success of the main login. Its outcome is read from cabinetToken instead.
            OpStatus scratch;
            cabinetLogin(thumbprint, provider, scratch);
            loginMode += cabinetToken.empty() ? ", без кабинета" : ", кабинет";
            return token;
        }
    }
    // Reached when each variant was refused or had its tokens answered with 401. The summary joins
    // the reasons in the order tried, for example "UUID с ИНН: ЭДО Лайт ответил 401; JWT с ИНН:
    // ...".
    setStatus(
        status, CodeLoginRefused,
        "ЭДО Лайт не принял вход ни одним способом. Проверьте, что сертификат принадлежит участнику "
        "оборота, зарегистрированному в «Честном знаке», и что ЭДО Лайт подключён в его личном кабинете.",
        summary);
    return token;
}

// Makes one full exchange for one variant: key, signature, sign-in. Each call fetches its own
// challenge, so a signature is not carried over from one variant to another. Tokens are returned
// unproven, and the caller has to probe them before use.
EdoLiteOperator::LoginCandidates
EdoLiteOperator::trueApiLogin(net::HttpClient& client, const std::string& thumbprint,
                              const std::shared_ptr<ICryptoProvider>& provider, const LoginVariant& variant,
                              OpStatus& status) {
    status.clear();
    LoginCandidates candidates;
    const Headers headers{{"Accept", "application/json"}};
    const net::Response challenge = client.get(std::string(kTrueApi) + "/auth/key", headers);
    if (challenge.status != 200) {
        setStatus(status, CodeConnectionFailed, "True API (ГИС МТ) недоступен.",
                  challenge.answered() ? std::to_string(challenge.status)
                                       : "нет соединения с " + markingHost());
        return candidates;
    }
    const std::string uuid = jsonFindString(challenge.body, "uuid");
    const std::string data = jsonFindString(challenge.body, "data");
    if (uuid.empty() || data.empty()) {
        setStatus(status, CodeLoginRefused, "True API вернул неожиданный ответ.", challenge.excerpt(300));
        return candidates;
    }
    // This test must stay ahead of signAttached, because whatever is signed here carries the
    // user's own signature. The final flag stops login from trying the other variants with the
    // same server.
    if (!isLoginChallenge(data)) {
        // Never shown: it may be a document someone wanted signed.
        setStatus(
            status, CodeLoginRefused,
            "True API прислал для подписи при входе не строку входа — вход отклонён, ничего не подписано.",
            "строка " + std::to_string(data.size()) + " байт");
        candidates.final = true;
        return candidates;
    }
    if (!provider) {
        setStatus(status, CodeSigningFailed, "Подпись не создана: нет средства подписи.", "");
        return candidates;
    }
    const Bytes signature = provider->signAttached(thumbprint, toBytes(data), status);
    // The signer's own code and message go back unchanged, and login decides by the code whether
    // to go on.
    if (status.code != 0)
        return candidates;

    // The JSON is put together by hand, so the values that come from outside are escaped; base64
    // has no characters that need it. The inn field is left out altogether when the variant does
    // not use it.
    std::string body = "{\"uuid\":\"" + jsonEscape(uuid) + "\",\"data\":\"" + base64Encode(signature) +
                       "\",\"unitedToken\":" + (variant.unitedToken ? "true" : "false");
    if (variant.withInn)
        body += ",\"inn\":\"" + jsonEscape(settings->inn) + "\"";
    body += "}";
    const net::Response answer =
        client.post(std::string(kTrueApi) + "/auth/simpleSignIn", net::Body::jsonText(body), headers);
    if (answer.status != 200) {
        setStatus(status, CodeLoginRefused, "True API не принял подпись.", refusalDetail(answer));
        return candidates;
    }
    const std::string uuidToken = jsonFindString(answer.body, "uuidToken");
    const std::string plainToken = jsonFindString(answer.body, "token");
    // The order here is the order of probing: the uuidToken goes first and only when the variant
    // asked for it. The comparison below keeps the same value from being probed twice.
    if (variant.unitedToken && !uuidToken.empty())
        candidates.tokens.push_back(uuidToken);
    if (!plainToken.empty() && plainToken != uuidToken)
        candidates.tokens.push_back(plainToken);
    if (candidates.tokens.empty()) {
        setStatus(status, CodeLoginRefused, "True API не выдал токен.",
                  "ответ 200 без подходящего токена (" + std::to_string(answer.body.size()) + " байт)");
        return candidates;
    }
    const int64_t current = now();
    // A known expiry is moved 600 earlier, so the token is given up before the server drops it,
    // but never to less than 60 from now. An expiry of current + 3600 becomes current + 3000, and
    // current + 300 becomes current + 60. A result of 0 means no usable date, and current + 32400
    // is taken.
    const int64_t limit = parseTokenExpiry(jsonFindString(answer.body, "expireDate"), current);
    if (limit != 0)
        candidates.expiresAt = std::max(current + 60, limit - 600);
    else
        candidates.expiresAt = current + 32400;
    return candidates;
}

// Asks for a single incoming document, with the candidate in its own header because sessionToken
// is not set yet. Going through requestWithFallback under the name "list" gives both the True API
// path and the legacy one a chance to take the token.
int EdoLiteOperator::probeToken(const std::string& candidate) {
    const Headers headers{{"Accept", "application/json"}, {"Authorization", "Bearer " + candidate}};
    const std::string query = "?limit=1&offset=0";
    const net::Response result = requestWithFallback(
        "list", "/api/v3/true-api/elk/incoming-documents" + query, "/incoming-documents" + query,
        [&headers](net::HttpClient& client, const std::string& path) { return client.get(path, headers); });
    return result.status;
}

void EdoLiteOperator::cabinetLogin(const std::string& thumbprint,
                                   const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    cabinetToken.clear();
    cabinetError.clear();
    const Headers headers{{"Accept", "application/json"}};
    // The first pass sends mrdToken as false, the second as true. The second is needed only when
    // the first answer had no token but listed organisations. Each pass fetches and signs a new
    // challenge.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (!cabinetToken.empty())
            break;
        const net::Response challenge = onCabinet(
            [&](net::HttpClient& client) { return client.get("/bff-elk/api/v1/auth/key", headers); });
        if (!isSuccess(challenge)) {
            cabinetError = "кабинет ГИС МТ недоступен (" + transportErrorText(challenge) + ")";
            break;
        }
        const JsonValue key = parseJson(challenge.body);
        const std::string uuid = key.get("uuid").asString();
        const std::string data = key.get("data").asString();
        if (uuid.empty() || data.empty()) {
            cabinetError = "кабинет не выдал строку для подписи";
            break;
        }
        if (!isLoginChallenge(data)) {
            cabinetError = "кабинет прислал для подписи не строку входа — ничего не подписано";
            break;
        }
        status.clear();
        const Bytes signature =
            provider ? provider->signAttached(thumbprint, toBytes(data), status) : Bytes{};
        // The signer's message is kept in cabinetError and status is cleared, so the caller sees
        // no error from this step.
        if (!provider || status.code != 0) {
            cabinetError = provider ? status.message : "нет средства подписи";
            status.clear();
            break;
        }
        JsonValue kep = JsonValue::object();
        kep.set("data", base64Encode(signature));
        kep.set("mrdToken", attempt == 2);
        kep.set("uuid", uuid);
        if (!settings->inn.empty())
            kep.set("inn", settings->inn);
        JsonValue body = JsonValue::object();
        body.set("kep", kep);
        const std::string text = body.dump();
        const net::Response answer = onCabinet([&](net::HttpClient& client) {
            return client.post("/bff-elk/v1/united-auth/login",
                               net::Body::jsonText(text, "application/json;charset=UTF-8"), headers);
        });
        if (!isSuccess(answer)) {
            cabinetError = "кабинет не принял вход: " + errorBodyText(answer);
            break;
        }
        const JsonValue reply = parseJson(answer.body);
        cabinetToken = reply.get("access_token").asString();
        // An array of organisations without a token is not a failure yet and leads to the second
        // pass. With neither of them another pass is not tried.
        if (cabinetToken.empty() && !reply.get("organisations").isArray()) {
            cabinetError = "кабинет не выдал токен";
            break;
        }
    }
    // Covers the case where both passes ended with organisations but no token, so that an empty
    // cabinetToken always comes with a reason.
    if (cabinetToken.empty() && cabinetError.empty())
        cabinetError = "кабинет не выдал токен";
}

} // namespace edo
