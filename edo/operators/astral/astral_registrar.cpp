// The Astral.EDO registrar: its own sign-in (certificate or personal token),
// the user account made by e-mail when the certificate has none, the
// tariffs, the account's mailboxes and the abonent of an INN.
#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/request_text.h"

namespace edo {

// Takes its own reference to the settings. Nothing is requested here; tokens and requestId start
// empty and are filled by login, createAccount and the registration steps.
AstralEdoRegistrar::AstralEdoRegistrar(std::shared_ptr<OperatorSettings> settings)
    : settings(std::move(settings)) {}

std::shared_ptr<IEdoRegistrar> makeAstralRegistrar(std::shared_ptr<OperatorSettings> settings) {
    // The registrar's methods use settings without a null check, so a registrar without settings
    // is never handed out from here.
    if (!settings)
        return nullptr;
    return std::make_shared<AstralEdoRegistrar>(std::move(settings));
}

net::Headers AstralEdoRegistrar::headers() const {
    // The box id is cleared in a copy, so the shared settings keep theirs while the header list is
    // built without a mailbox. The registrar works on the account as a whole, before a box is
    // chosen.
    OperatorSettings withoutBox = *settings;
    withoutBox.boxId.clear();
    return AstralEdoOperator::headers(withoutBox, tokens.accessToken, "application/json");
}

bool AstralEdoRegistrar::sessionKept() const {
    // With validBefore 1000 the token is kept at second 939 (999 < 1000) and dropped at 940. A
    // validBefore of 0 counts as no known end, so such a token, a personal one for instance, stays
    // in use.
    return !tokens.accessToken.empty() && (tokens.validBefore < 1 || now() + 60 < tokens.validBefore);
}

// The outputs are written only when an abonent is chosen; on false the caller's id, name and
// globalId stay as they were. Callers that merely probe pass a status of their own, since a
// missing INN is reported as an error here.
bool AstralEdoRegistrar::listAbonents(const OperatorSettings& settings, const std::string& token,
                                      const std::string& inn, std::string& id, std::string& name,
                                      OpStatus& status, std::string* globalId) {
    status.clear();
    OperatorSettings withoutBox = settings;
    withoutBox.boxId.clear();
    const net::Response reply = AstralEdoOperator::client(settings)->get(
        settings.basePath + "/api/v1/abonents?count=100",
        AstralEdoOperator::headers(withoutBox, token, "application/json"));
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Список абонентов Астрал.ЭДО не получен.",
                  httpResultText(reply));
        return false;
    }
    const JsonValue* chosen = nullptr;
    // chosen points into this value, so body has to live until id and name are copied out below.
    const JsonValue body = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(body)) {
        // An abonent without an id cannot be connected, so it is passed over even when its INN
        // matches.
        if (item.get("id").asString().empty())
            continue;
        // The mailbox of another organisation is never taken for ours.
        if (inn.empty() || item.get("inn").asString() == inn) {
            chosen = &item;
            break;
        }
    }
    if (!chosen) {
        if (!inn.empty())
            setStatus(status, CodeNotOffered,
                      "В учётной записи Астрал.ЭДО нет организации с ИНН " + inn +
                          " — заявка на её подключение не отправлена или ещё не принята.",
                      "");
        return false;
    }
    id = chosen->get("id").asString();
    if (globalId)
        *globalId = chosen->get("globalId").asString();
    name = chosen->get("shortName").asString();
    // The full name stands in for a missing short one. Both may be absent, so name can be empty on
    // success and callers show the id instead.
    if (name.empty())
        name = chosen->get("fullName").asString();
    return true;
}

// A session that still holds is kept, then a personal token from the settings is preferred, and
// the certificate comes last. A failed certificate login leaves tokens untouched and the reason in
// status.
void AstralEdoRegistrar::login(const std::string& thumbprint,
                               const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    status.clear();
    if (sessionKept())
        return;
    if (!settings->apiKey.empty()) {
        // The personal token is adopted without a request, so one the server does not accept shows
        // up at the first call that uses it.
        tokens.accessToken = settings->apiKey;
        return;
    }
    AstralTokens fresh;
    if (astralLoginByCertificate(*settings, thumbprint, provider, fresh, nullptr, status))
        tokens = fresh;
}

// Tries the same ways in as login, then makes a user account if the certificate was refused. It
// does not clear status on entry; registerSubscriber does that before the call.
bool AstralEdoRegistrar::createAccount(const RegistrationForm& form, const std::string& thumbprint,
                                       const std::shared_ptr<ICryptoProvider>& provider,
                                       RegistrationResult& result, OpStatus& status) {
    if (sessionKept())
        return true;
    if (!settings->apiKey.empty()) {
        tokens.accessToken = settings->apiKey;
        return true;
    }
    result.progress.push_back("Вход в Астрал.ЭДО по сертификату...");
    bool refused = false;
    AstralTokens fresh;
    if (astralLoginByCertificate(*settings, thumbprint, provider, fresh, &refused, status)) {
        tokens = fresh;
        return true;
    }
    // Any failure other than a refusal ends here with the login's own status. A new account is
    // attempted only when the service answered and did not let the certificate in.
    if (!refused)
        return false;
    if (form.email.empty()) {
        setStatus(status, CodeNotOffered,
                  "Учётной записи в Астрал.ЭДО ещё нет. Укажите e-mail — Астрал заведёт её на этот адрес.",
                  "");
        return false;
    }
    result.progress.push_back("Создание учётной записи пользователя (" + form.email + ")...");
    // The refusal is expected from here on. Its code has to go, because the check after
    // signAttached reads any non-zero code as a failed signature.
    status.clear();
    const auto http = AstralEdoOperator::client(*settings);
    // There is no session yet, so the request carries no bearer token; the e-mail is encoded
    // because it becomes part of the query.
    const net::Response challenge =
        http->get(url("/api/v1/account") + "?email=" + urlEncode(form.email), {{"Accept", "text/plain"}});
    // The challenge is a secret of this exchange: only its status may be shown.
    if (challenge.status != 200 || challenge.body.empty()) {
        setStatus(status, CodeConnectionFailed, "Астрал.ЭДО не выдал данные для учётной записи.",
                  astralSecretReplyDetail(challenge));
        return false;
    }
    std::string challengeText;
    if (!astralChallenge(challenge.body, challengeText, status))
        return false;
    if (!provider) {
        setStatus(status, CodeProviderUnavailable, "Нет криптопровайдера для подписи входа.", "");
        return false;
    }
    // The extracted challenge text is signed, not the raw body, which may be a JSON string literal
    // with quotes and escapes.
    const Bytes signedData = provider->signAttached(thumbprint, toBytes(challengeText), status);
    if (status.code != 0)
        return false;
    const net::Response reply = http->put(url("/api/v1/account/certificate"),
                                          net::Body::multipart({{"signedData", bytesToString(signedData),
                                                                 "account.sig", "application/octet-stream"}}),
                                          {{"Accept", "application/json"}});
    if (reply.status != 200) {
        const std::string reason = astralErrorText(reply);
        setStatus(status, CodeOperatorRefused,
                  "Астрал.ЭДО не создал учётную запись" + (reason.empty() ? std::string(".") : ": " + reason),
                  httpResultText(reply));
        return false;
    }
    result.progress.push_back("Учётная запись создана, вход...");
    // The reply to the new account is not read for tokens, so a second login with the same
    // certificate fetches them. No refused flag is passed: another refusal is a plain failure and
    // does not start a second creation.
    if (!astralLoginByCertificate(*settings, thumbprint, provider, fresh, nullptr, status))
        return false;
    tokens = fresh;
    return true;
}

std::vector<RegistrationTariff> AstralEdoRegistrar::tariffs(OpStatus& status) {
    status.clear();
    // Without a session the list is empty and the code stays 0, so an empty result alone does not
    // mean that the service offers no tariffs.
    if (tokens.accessToken.empty())
        return {};
    const net::Response reply =
        AstralEdoOperator::client(*settings)->get(url("/api/v1/registration/tariffs"), headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Список тарифов Астрал.ЭДО не получен.",
                  httpResultText(reply));
        return {};
    }
    std::vector<RegistrationTariff> list;
    const JsonValue body = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(body)) {
        RegistrationTariff tariff;
        tariff.id = item.get("id").asString();
        // The id is what the registration sends back as the choice, so a tariff without one could
        // not be selected.
        if (tariff.id.empty())
            continue;
        tariff.title = item.get("name").asString();
        const std::string duration = item.get("duration").asString();
        const std::string limit = item.get("limit").asString();
        // A name "Старт" with duration "365" and limit "100" becomes "Старт · 365 дн. · 100 док.";
        // a missing part is left out together with its separator.
        if (!duration.empty())
            tariff.title += " · " + duration + " дн.";
        if (!limit.empty())
            tariff.title += " · " + limit + " док.";
        list.push_back(std::move(tariff));
    }
    return list;
}

std::vector<RegistrarBox> AstralEdoRegistrar::boxes(OpStatus& status) {
    status.clear();
    // Unlike tariffs, a missing session is an error here, worded for a certificate login that has
    // just failed.
    if (tokens.accessToken.empty()) {
        setStatus(
            status, CodeLoginRefused,
            "Вход в Астрал.ЭДО этим сертификатом не удался — учётной записи нет или сертификат к ней не "
            "привязан.",
            "");
        return {};
    }
    const net::Response reply =
        AstralEdoOperator::client(*settings)->get(url("/api/v1/abonents") + "?count=100", headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Список ящиков Астрал.ЭДО не получен.",
                  httpResultText(reply));
        return {};
    }
    std::vector<RegistrarBox> list;
    const JsonValue body = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(body)) {
        RegistrarBox box;
        box.id = item.get("id").asString();
        if (box.id.empty())
            continue;
        box.name = item.get("shortName").asString();
        if (box.name.empty())
            box.name = item.get("fullName").asString();
        box.inn = item.get("inn").asString();
        box.kpp = item.get("kpp").asString();
        list.push_back(std::move(box));
    }
    return list;
}

} // namespace edo
