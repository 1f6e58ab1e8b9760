// The mailbox registration request at Astral.EDO, built step by step on each
// press: sign-in (with the user account made by e-mail when needed), the
// request carrying the certificate, the organisation's requisites, a tariff
// and the dispatch; later the request's state, which connects the abonent
// once the request is accepted.
#include "edo/core/text.h"
#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// The message comes without closing punctuation: "Астрал.ЭДО не принял тариф" ends in a full stop
// when the reply gives no reason, and in a colon and the reason when it does.
std::string withReason(const std::string& message, const net::Response& reply) {
    const std::string reason = astralErrorText(reply);
    return message + (reason.empty() ? "." : ": " + reason);
}

// The region is set unconditionally because the caller builds an address only when it is filled
// in. Empty optional parts are left out instead of being sent as empty strings.
JsonValue addressObject(const RegistrationForm& form) {
    JsonValue address = JsonValue::object();
    address.set("regionCode", form.region);
    setJsonIfNotEmpty(address, "postalIndex", form.zip);
    setJsonIfNotEmpty(address, "area", form.district);
    setJsonIfNotEmpty(address, "city", form.city);
    setJsonIfNotEmpty(address, "settlement", form.settlement);
    setJsonIfNotEmpty(address, "street", form.street);
    setJsonIfNotEmpty(address, "house", form.house);
    setJsonIfNotEmpty(address, "housing", form.building);
    setJsonIfNotEmpty(address, "apartment", form.apartment);
    return address;
}

} // namespace

// Looks for a request to continue and stores its id in requestId. A failed list is not reported:
// requestId stays as it was, and registerSubscriber then goes on to create a request.
void AstralEdoRegistrar::findOpenRequest(const std::string& inn, std::string& statusWord) {
    std::string path = url("/api/v1/registration/requests") + "?count=50";
    if (!inn.empty())
        path += "&Inn=" + urlEncode(inn);
    const net::Response reply = AstralEdoOperator::client(*settings)->get(path, headers());
    if (reply.status != 200)
        return;
    const JsonValue body = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(body)) {
        const std::string word = item.get("status").asString();
        // A removed or rejected request cannot be continued, so the search moves on; the first
        // other request with an id, in the order of the reply, is taken.
        if (word == "Removed" || word == "Rejected")
            continue;
        statusWord = word;
        const std::string id = item.get("id").asString();
        if (!id.empty()) {
            requestId = id;
            return;
        }
    }
}

// An empty result has two meanings, told apart by status: a non-zero code means that the directory
// was not read, code 0 that it has no such code. Status is not cleared here, so it must be clean
// on entry.
std::string AstralEdoRegistrar::taxAuthorityIdByCode(const std::string& code, OpStatus& status) {
    const net::Response reply = AstralEdoOperator::client(*settings)->get(
        url("/api/v1/registration/tax-authority") + "?count=20&search=" + urlEncode(code), headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Справочник ИФНС Астрал.ЭДО не получен.",
                  httpResultText(reply));
        return {};
    }
    const JsonValue body = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(body)) {
        // The search text goes to the server, but a row counts only when its code is equal in
        // full; a near match would register the organisation with the wrong tax office.
        if (item.get("code").asString() == code)
            return item.get("id").asString();
    }
    return {};
}

// Callers set result.done to true beforehand; this method only lowers it, when the id does not fit
// the path or the state cannot be read. For an accepted request it also connects the abonent by
// writing to the shared settings.
void AstralEdoRegistrar::readRequestStatus(RegistrationResult& result, OpStatus& status) {
    std::string path;
    if (!astralIdPath("/api/v1/registration/requests/{id}", requestId, path, status)) {
        result.done = false;
        return;
    }
    const net::Response reply = AstralEdoOperator::client(*settings)->get(url(path), headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Статус заявки Астрал.ЭДО не получен.",
                  httpResultText(reply));
        result.done = false;
        return;
    }
    const JsonValue request = parseJson(reply.body);
    const std::string word = request.get("status").asString();
    result.progress.push_back("Заявка " + requestId + ": " + astralRequestStatusText(word) + ".");
    // Other states are a normal outcome: done stays true with an empty boxId, so done alone does
    // not mean that a mailbox is connected.
    if (word != "Accepted")
        return;
    std::string abonentId = request.get("abonentId").asString();
    std::string name = request.get("organizationShortName").asString();
    // Only the request's own organisation may be connected: without its INN
    // the abonent named by the request stands alone.
    const std::string inn = request.get("inn").asString();
    if (!inn.empty()) {
        std::string foundId;
        std::string foundName;
        // The lookup has its own status so that its failure does not spoil a request that was read
        // well. In that case the abonent id and name given by the request itself are used.
        OpStatus lookup;
        if (listAbonents(*settings, tokens.accessToken, inn, foundId, foundName, lookup)) {
            abonentId = foundId;
            if (!foundName.empty())
                name = foundName;
        }
    }
    // An accepted request may not name its abonent yet. Nothing is written then, and a later
    // status check can still connect it.
    if (abonentId.empty())
        return;
    settings->boxId = abonentId;
    // An empty name does not overwrite the subscriber already in the settings.
    if (!name.empty())
        settings->subscriber = name;
    result.boxId = abonentId;
    result.progress.push_back("Организация подключена: " + (name.empty() ? abonentId : name) + ".");
}

// Can be pressed again after a stop: requestId survives between calls, so a later press continues
// the same request, sending requisites and tariff anew. The steps run in order, and each failure
// returns at once with done false and the progress so far.
RegistrationResult AstralEdoRegistrar::registerSubscriber(const RegistrationForm& form,
                                                          const std::string& thumbprint,
                                                          const std::shared_ptr<ICryptoProvider>& provider,
                                                          OpStatus& status) {
    RegistrationResult result;
    status.clear();
    // Both are needed: the thumbprint picks the certificate for signing in, and the certificate's
    // bytes are the body of a new request.
    if (thumbprint.empty() || form.certificate.empty()) {
        setStatus(status, CodeNotOffered, "Нужен сертификат для регистрации.", "");
        return result;
    }
    if (!createAccount(form, thumbprint, provider, result, status))
        return result;

    {
        std::string id;
        std::string name;
        OpStatus lookup;
        // An organisation that already has an abonent is connected straight away, without a
        // request. Not finding one is the usual case for a new subscriber, so that error goes into
        // the local status and is dropped.
        if (listAbonents(*settings, tokens.accessToken, form.inn, id, name, lookup)) {
            result.progress.push_back("Организация уже зарегистрирована в Астрал.ЭДО: " +
                                      (name.empty() ? id : name) + " — подключаю её.");
            settings->boxId = id;
            if (!name.empty())
                settings->subscriber = name;
            result.done = true;
            result.boxId = id;
            return result;
        }
    }

    const auto http = AstralEdoOperator::client(*settings);
    std::string word;
    // An open request is looked for before a new one is created, so that a restarted program does
    // not file a second request for the same organisation.
    if (requestId.empty())
        findOpenRequest(form.inn, word);
    if (requestId.empty()) {
        result.progress.push_back("Создание заявки на подключение...");
        // The certificate travels as base64 text inside a file part, not as raw bytes.
        const net::Response reply =
            http->post(url("/api/v1/registration"),
                       net::Body::multipart({{"certificateBody", base64Encode(form.certificate),
                                              "certificate.cer", "application/octet-stream"}}),
                       headers());
        if (reply.status != 200) {
            setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не создал заявку", reply),
                      httpResultText(reply));
            return result;
        }
        const JsonValue created = parseJson(reply.body);
        // Without an id none of the following steps could address the request. The detail shows at
        // most a masked, shortened piece of the reply.
        if (created.get("id").asString().empty()) {
            setStatus(status, CodeOperatorRefused, "Астрал.ЭДО не вернул номер заявки.",
                      utf8Prefix(net::maskSecrets(reply.body), 300));
            return result;
        }
        requestId = created.get("id").asString();
        word = created.get("status").asString();
    } else {
        result.progress.push_back("Продолжаю заявку " + requestId + ".");
    }

    // In these states the request has already left, so requisites, tariff and dispatch are skipped
    // and its state is read instead. An accepted one is connected by that read.
    if (word == "Sent" || word == "AwaitingPayment" || word == "Accepted") {
        result.progress.push_back("Заявка уже отправлена — " + astralRequestStatusText(word) + ".");
        result.done = true;
        readRequestStatus(result, status);
        return result;
    }

    std::string requestPath;
    if (!astralIdPath("/api/v1/registration/requests/{id}", requestId, requestPath, status))
        return result;

    // Requisites.
    result.progress.push_back("Заполнение реквизитов...");
    JsonValue requisites = JsonValue::object();
    // The KPP is left out for type "SP" even when the form has one.
    if (form.type != "SP" && !form.kpp.empty())
        requisites.set("kpp", form.kpp);
    // An id chosen in the form wins; the code in taxBranch is looked up only without it. When both
    // are empty, no tax authority is sent.
    if (!form.taxAuthorityId.empty() || !form.taxBranch.empty()) {
        std::string taxAuthority = form.taxAuthorityId;
        if (taxAuthority.empty()) {
            taxAuthority = taxAuthorityIdByCode(form.taxBranch, status);
            // The code is checked before the empty id, so that a directory that could not be read
            // is not reported as an unknown tax office.
            if (status.code != 0)
                return result;
            if (taxAuthority.empty()) {
                setStatus(
                    status, CodeNotOffered,
                    "Астрал.ЭДО не знает ИФНС с кодом " + form.taxBranch + " — проверьте код налоговой.", "");
                return result;
            }
        }
        requisites.set("taxAuthorityId", taxAuthority);
    }
    if (!form.region.empty()) {
        // The form has one address, and it serves as both the legal and the actual one.
        requisites.set("legalAddress", addressObject(form));
        requisites.set("actualAddress", addressObject(form));
    }
    setJsonIfNotEmpty(requisites, "email", form.email);
    setJsonIfNotEmpty(requisites, "phone", normalizePhone(form.phone));
    const net::Response patched =
        http->patch(url(requestPath), net::Body::jsonText(requisites.dump()), headers());
    if (patched.status != 200) {
        setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не принял реквизиты", patched),
                  httpResultText(patched));
        return result;
    }

    // Tariff.
    std::string tariffId = form.tariffId;
    if (tariffId.empty()) {
        const std::vector<RegistrationTariff> offered = tariffs(status);
        // A failed list is empty too; checking the code first keeps its own error from being
        // replaced by the request to choose a tariff.
        if (status.code != 0)
            return result;
        // A single tariff is taken without asking. With none or several the user has to choose,
        // and the request created above waits in requestId for the next press.
        if (offered.size() != 1) {
            setStatus(
                status, CodeNotOffered,
                "Заявка создана, осталось выбрать тариф — выберите его в списке и нажмите «Зарегистрировать» "
                "ещё раз.",
                "");
            return result;
        }
        tariffId = offered[0].id;
        result.progress.push_back("Тариф: " + offered[0].title + " (единственный доступный).");
    }
    JsonValue tariff = JsonValue::object();
    tariff.set("id", tariffId);
    JsonValue tariffList = JsonValue::array();
    // The body is a list even for one tariff: [{"id":"..."}].
    tariffList.push(tariff);
    const net::Response chosen =
        http->put(url(requestPath + "/tariff"), net::Body::jsonText(tariffList.dump()), headers());
    if (chosen.status != 200) {
        setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не принял тариф", chosen),
                  httpResultText(chosen));
        return result;
    }

    // Dispatch.
    result.progress.push_back("Отправка заявки в Астрал.ЭДО...");
    // Dispatch comes last, after the service has accepted both the requisites and the tariff; a
    // refusal of either has already returned above.
    const net::Response dispatched =
        http->put(url(requestPath + "/dispatch"), net::Body::jsonText("{}"), headers());
    if (dispatched.status != 200) {
        setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не принял заявку", dispatched),
                  httpResultText(dispatched));
        return result;
    }
    result.progress.push_back("Заявка отправлена. Астрал рассматривает её не сразу — проверьте позже кнопкой "
                              "«Проверить статус заявки».");
    // Set before the state is read, because readRequestStatus can only take it back.
    result.done = true;
    readRequestStatus(result, status);
    return result;
}

// Works within a signed-in session and does not sign in itself. It may also finish the
// registration: reading an accepted request writes the box id into the settings.
RegistrationResult AstralEdoRegistrar::registrationStatus(OpStatus& status) {
    RegistrationResult result;
    status.clear();
    if (tokens.accessToken.empty()) {
        setStatus(status, CodeNotOffered,
                  "Сначала нажмите «Зарегистрировать» — статус смотрится после входа.", "");
        return result;
    }
    if (requestId.empty()) {
        std::string word;
        // There is no form here, so the search runs without an INN and takes the account's first
        // open request in the reply. The status word is not needed, as the state is read afresh
        // below.
        findOpenRequest("", word);
    }
    if (requestId.empty()) {
        setStatus(status, CodeNotOffered, "Заявок на регистрацию не найдено.", "");
        return result;
    }
    result.done = true;
    readRequestStatus(result, status);
    return result;
}

} // namespace edo
