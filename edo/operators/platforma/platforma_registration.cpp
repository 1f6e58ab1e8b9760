// Registration of the certificate's user and the organisation (or sole
// proprietor) of the form: the user through the partner token, then, signed
// in by certificate, an organisation already among the user's mailboxes is
// connected, or the public offer is signed, the subscriber registered and
// the user attached to it. Meant to be run again after a failure: what
// exists already is recognised and not registered twice.
#include "edo/core/text.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Sent as the body type of both registration requests, and again as the Accept value when the
// subscriber is created and the user is attached.
const char* const kJsonUtf8 = "application/json;charset=UTF-8";

} // namespace

// Every step adds a line to result.progress, and a failing step leaves its code in status and
// returns with done not set. Only two paths set done: connecting an organisation found among the
// memberships, and reaching the end of the full registration. Both also store the GID in
// settings->boxId, so the caller's settings change only on success, apart from the subscriber name
// taken from a membership.
RegistrationResult PlatformaEdoRegistrar::registerSubscriber(const RegistrationForm& form,
                                                             const std::string& thumbprint,
                                                             const std::shared_ptr<ICryptoProvider>& provider,
                                                             OpStatus& status) {
    status.clear();
    RegistrationResult result;
    // The thumbprint selects the key for login and for signing the offer, while the certificate
    // bytes go into the user request, so both are required before anything is sent.
    if (thumbprint.empty() || form.certificate.empty()) {
        setStatus(status, CodeNotOffered, "Нужен сертификат для регистрации.", "");
        return result;
    }
    // The numbers go into the request as bare JSON numbers: nothing else may.
    if (!checkRegistrationNumbers(form, status) || !platformaTransportAllowed(*settings, status))
        return result;
    const std::unique_ptr<net::HttpClient> http = client();

    if (!settings->partnerToken.empty()) {
        result.progress.push_back("Регистрация пользователя в ЭДО...");
        const net::Response user = http->post(
            apiPath("/security/public/api/v3/partner/users"),
            net::Body::jsonText(userRequestBody(form), kJsonUtf8),
            {{"Accept", "application/json"}, {"Authorization", "Bearer " + settings->partnerToken}});
        // A missing answer is told apart from a refusal, so that a network failure is reported as
        // CodeConnectionFailed and not as a decision of the operator.
        if (!user.answered()) {
            setStatus(status, CodeConnectionFailed, "Платформа ЭДО недоступна.",
                      "нет соединения с " + settings->host);
            return result;
        }
        // A conflict counts as progress: when an earlier run registered the user and then failed
        // at the offer, the next run gets 409 here and goes on to the login.
        if (user.status == 409) {
            result.progress.push_back("Пользователь уже был зарегистрирован — продолжаю.");
        } else if (user.status == 200) {
            result.progress.push_back("Пользователь зарегистрирован.");
        } else {
            setStatus(status, CodeOperatorRefused, "Платформа ЭДО отказала в регистрации пользователя.",
                      std::to_string(user.status) + " " + user.excerpt(300));
            return result;
        }
    } else {
        result.progress.push_back(
            "Партнёрского токена нет — регистрацию пользователя пропускаю, вхожу сертификатом.");
    }

    result.progress.push_back("Вход по сертификату...");
    // The token is not const because it is replaced after the subscriber has been created.
    SessionToken login = tokenBySignature(thumbprint, provider, status);
    if (status.code != 0) {
        result.progress.push_back("Не удалось войти: " + status.message);
        // Only the message is replaced, and the code stays CodeLoginRefused. The advice fits only
        // when there is no partner token, because then the user step above was skipped and the
        // certificate may be unknown to the service.
        if (settings->partnerToken.empty() && status.code == CodeLoginRefused)
            status.message =
                std::string("Этот сертификат ещё не зарегистрирован в Платформе ЭДО. Зарегистрируйтесь им в "
                            "личном кабинете ") +
                kPlatformaCabinetHost +
                " и повторите — программа доделает остальное. Либо укажите партнёрский токен, тогда "
                "регистрация пройдёт целиком отсюда.";
        return result;
    }
    const net::Headers withLogin{{"Accept", "application/json"}, {"Authorization", "Bearer " + login.token}};

    // An organisation already among the user's mailboxes is connected, not registered again.
    std::string preRegistered;
    const net::Response memberships =
        http->get(apiPath("/subscriber/public/api/v3/memberships?user-id=me"), withLogin);
    // An answer other than 200 does not stop the run; it goes on to the offer as if no membership
    // had been found.
    if (memberships.status == 200) {
        const std::vector<Membership> list = readMemberships(memberships.body);
        // The pointer refers to an element of list, so it may be used only inside this block; what
        // is needed later is copied into strings. With an empty INN in the form the first
        // membership is taken.
        if (const Membership* existing = chooseMembership(list, form.inn)) {
            // A membership with the demo flag is not enough: its GID is remembered, and the offer
            // and the subscriber request still follow.
            if (checkDemoFlag(*http, login.token, form.inn, existing->gid)) {
                preRegistered = existing->gid;
                result.progress.push_back("Организация только предрегистрирована (демо): " + existing->gid +
                                          " — завершаю регистрацию.");
            } else {
                std::string label = existing->gid;
                if (!existing->name.empty()) {
                    settings->subscriber = existing->name;
                    label = existing->name + " (" + existing->gid + ")";
                }
                result.progress.push_back("Организация уже зарегистрирована: " + label + " — подключаю её.");
                result.done = true;
                result.boxId = existing->gid;
                settings->boxId = existing->gid;
                return result;
            }
        }
    }

    result.progress.push_back("Получение и подпись публичной оферты...");
    const net::Response offer =
        http->get(apiPath("/subscriber/public/api/v3/offer"), {{"Authorization", "Bearer " + login.token}});
    if (offer.status != 200) {
        setStatus(status, CodeConnectionFailed, "Не удалось получить оферту.", httpResultText(offer));
        return result;
    }
    // The signature covers the offer's body exactly as received, so the text must not be trimmed
    // or re-encoded before signing.
    const Bytes offerSignature = provider->signDetached(thumbprint, toBytes(offer.body), status);
    // An empty signature without an error code is turned into a failure, so that the subscriber
    // request never carries an empty offer acceptance.
    if (status.code == 0 && offerSignature.empty())
        setStatus(status, CodeSigningFailed, "Подпись не создана.", "");
    if (status.code != 0) {
        result.progress.push_back("Подпись оферты не удалась: " + status.message);
        return result;
    }

    result.progress.push_back("Регистрация абонента (организации)...");
    const net::Response subscriber =
        http->post(apiPath("/subscriber/public/api/v3/subscribers"),
                   net::Body::jsonText(subscriberRequestBody(form, base64Encode(offerSignature)), kJsonUtf8),
                   {{"Accept", kJsonUtf8}, {"Authorization", "Bearer " + login.token}});
    if (subscriber.status != 200 && subscriber.status != 201) {
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО отказала в регистрации абонента.",
                  httpResultText(subscriber));
        return result;
    }
    const std::string gid = jsonFindString(subscriber.body, "gid");
    // Without a GID the user could not be attached and no box could be stored, so a successful
    // HTTP status alone is not enough. The whole body is kept as the detail.
    if (gid.empty()) {
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО не вернула GID абонента.",
                  subscriber.excerpt(subscriber.body.size()));
        return result;
    }
    result.progress.push_back("Абонент зарегистрирован: " + gid);

    result.progress.push_back("Присоединение к абоненту...");
    // The first token was issued before this subscriber was registered. The attach request below
    // uses the new one, while withLogin still holds the old text.
    login = tokenBySignature(thumbprint, provider, status);
    if (status.code != 0) {
        result.progress.push_back("Не удалось обновить токен: " + status.message);
        return result;
    }
    // When the service returns the GID of the pre-registered organisation, the user is already
    // among its members and attaching is skipped. With no such organisation preRegistered is
    // empty, and since gid is not empty here, the request is made.
    if (gid != preRegistered) {
        std::string segment;
        // The GID comes from a reply and becomes part of a URL path, so it must pass
        // platformaPathId first; only the resulting segment is put into the template.
        if (!platformaPathId(gid, segment, status))
            return result;
        const net::Response member = http->put(
            apiPath(fillIdTemplate("/subscriber/public/api/v3/subscribers/{id}/members/me", segment)),
            net::Body::jsonText("{}", "application/json"),
            {{"Accept", kJsonUtf8}, {"Authorization", "Bearer " + login.token}});
        if (member.status != 200) {
            setStatus(status, CodeOperatorRefused, "Не удалось присоединить пользователя к абоненту.",
                      httpResultText(member));
            return result;
        }
    }
    result.progress.push_back("Готово: абонент " + gid + " зарегистрирован и присоединён.");
    result.done = true;
    result.boxId = gid;
    settings->boxId = gid;
    return result;
}

} // namespace edo
