// The Platforma registrar: its own sign-in by certificate, the mailboxes the
// signed-in user may work with, and the pre-registration check of an
// organisation. Registration itself is in platforma_registration.cpp.
#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/trace.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

const char* const kMemberships = "/subscriber/public/api/v3/memberships?user-id=me";
const char* const kProfile = "/security/public/api/v3/users/me";

// The token is a parameter because checkDemoFlag works with the token its caller passes, not with
// the registrar's own.
net::Headers bearer(const std::string& token) {
    return {{"Accept", "application/json"}, {"Authorization", "Bearer " + token}};
}

// Masking comes before the cut: cutting first could leave half a secret at the end that the mask
// would no longer recognise. The limit counts bytes, not characters.
std::string traceExcerpt(const net::Response& reply) {
    return maskSecretsForLog(reply.body).substr(0, 2000);
}

} // namespace

// In the initializer the inner name is the parameter, which is empty after the move; the methods
// read the member.
PlatformaEdoRegistrar::PlatformaEdoRegistrar(std::shared_ptr<OperatorSettings> settings)
    : settings(std::move(settings)) {}

std::shared_ptr<IEdoRegistrar> makePlatformaRegistrar(std::shared_ptr<OperatorSettings> settings) {
    return std::make_shared<PlatformaEdoRegistrar>(std::move(settings));
}

// Each call makes a new client, so a method with several requests, such as boxes, keeps the one it
// got.
std::unique_ptr<net::HttpClient> PlatformaEdoRegistrar::client() const {
    return platformaClient(*settings, platformaTimeouts().registrarClient);
}

std::string PlatformaEdoRegistrar::apiPath(const std::string& path) const {
    return platformaApiPath(settings->basePath, path);
}

// An expiry of zero or below means that no end is known, and the token then counts as valid.
// Otherwise the end itself is excluded: with expiry 1000 the token holds at 999 and no longer at
// 1000.
bool PlatformaEdoRegistrar::tokenValid() const {
    return !token.empty() && (expiry <= 0 || now() < expiry);
}

// Only fetches the token; storing it is up to the caller, as login does. The temporary client
// lives until the end of the full return expression, so it outlasts the request made with it.
SessionToken PlatformaEdoRegistrar::tokenBySignature(const std::string& thumbprint,
                                                     const std::shared_ptr<ICryptoProvider>& provider,
                                                     OpStatus& status) const {
    if (!platformaTransportAllowed(*settings, status))
        return {};
    return requestPlatformaToken(*client(), *settings, thumbprint, provider, true, status);
}

std::vector<RegistrationTariff> PlatformaEdoRegistrar::tariffs(OpStatus& status) {
    status.clear();
    return {};
}

// Leaves the status as the caller passed it, unlike tariffs, which clears it.
RegistrationResult PlatformaEdoRegistrar::registrationStatus(OpStatus&) {
    return {};
}

// A token that is still valid is kept and no request is made. Otherwise the result is stored
// whether or not the sign-in succeeded, so callers judge the outcome by the status.
void PlatformaEdoRegistrar::login(const std::string& thumbprint,
                                  const std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) {
    status.clear();
    if (tokenValid())
        return;
    const SessionToken fresh = tokenBySignature(thumbprint, provider, status);
    token = fresh.token;
    expiry = fresh.expiresAt;
    // Only the message is replaced; the code and the detail stay as the token request set them.
    if (status.code == CodeLoginRefused)
        status.message =
            "Этот сертификат не зарегистрирован в Платформе ЭДО — войти им нельзя. Нужна регистрация: "
            "кнопка «Зарегистрироваться».";
}

// Needs a successful login first. The boxes come from the memberships answer, then from a text
// scan of the same answer, then from the user's profile, each tried only while the list is empty.
// Only the memberships request can fail the call; a failed profile request just leaves less data,
// so an empty list with a clear status is possible.
std::vector<RegistrarBox> PlatformaEdoRegistrar::boxes(OpStatus& status) {
    status.clear();
    std::vector<RegistrarBox> found;
    if (!tokenValid()) {
        setStatus(status, CodeLoginRefused, "Сначала войдите сертификатом.", "");
        return found;
    }
    if (!platformaTransportAllowed(*settings, status))
        return found;
    const std::unique_ptr<net::HttpClient> http = client();
    const net::Response memberships = http->get(apiPath(kMemberships), bearer(token));
    if (memberships.status != 200) {
        setStatus(status, CodeConnectionFailed, "Список ящиков Платформы ЭДО не получен.",
                  httpResultText(memberships));
        return found;
    }
    trace("Платформа ЭДО, memberships: " + std::to_string(memberships.status) + " " +
          traceExcerpt(memberships));
    collectMembershipBoxes(parseJson(memberships.body), found);
    if (found.empty()) {
        // An answer the parser refuses may still name the boxes.
        const std::string& body = memberships.body;
        const std::string key = "\"subscriberGid\"";
        // Cutting the body at the current key makes the search read the value of this occurrence,
        // and stepping past the key guarantees progress. An id met twice is listed once: ids A, B,
        // A give two boxes.
        for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + key.size())) {
            const std::string gid = jsonFindString(body.substr(at), "subscriberGid");
            bool listed = false;
            for (const RegistrarBox& box : found)
                listed = listed || box.id == gid;
            // Only the id and the INN derived from it are known here. The empty name lets the last
            // step below fill it in when this is the only box.
            if (!gid.empty() && !listed)
                found.push_back({gid, "", partyFromBoxId(gid).inn, ""});
        }
    }
    if (found.empty()) {
        const net::Response profile = http->get(apiPath(kProfile), bearer(token));
        if (profile.answered())
            trace("Платформа ЭДО, users/me: " + std::to_string(profile.status) + " " + traceExcerpt(profile));
        if (profile.status == 200)
            collectMembershipBoxes(parseJson(profile.body), found);
    }
    // Done for a single box only, since the profile is compared with that one entry.
    if (found.size() == 1 && found[0].name.empty()) {
        const net::Response profile = http->get(apiPath(kProfile), bearer(token));
        if (profile.status == 200) {
            const std::string& body = profile.body;
            // The places are tried in this order and the first one with a name and the box's own
            // INN wins. Requiring the INN to match keeps another organisation's name off the box.
            for (const std::string& place :
                 {body, jsonFindObject(body, "subscriber"), jsonFindObject(body, "organization")}) {
                const std::string inn = jsonFindString(place, "inn");
                const std::string name = jsonFindString(place, "name");
                if (!inn.empty() && inn == found[0].inn && !name.empty()) {
                    found[0].name = name;
                    found[0].kpp = jsonFindString(place, "kpp");
                    break;
                }
            }
        }
    }
    return found;
}

// False also covers a check that could not be made: a failed request goes to the trace only, so
// the caller cannot tell it from a negative answer.
bool PlatformaEdoRegistrar::checkDemoFlag(net::HttpClient& client, const std::string& accessToken,
                                          const std::string& inn, const std::string& boxId) const {
    // The INN contained in the box id takes precedence; the one passed in is used only when the id
    // yields none.
    std::string asked = partyFromBoxId(boxId).inn;
    if (asked.empty())
        asked = inn;
    const net::Response reply = client.get(
        apiPath("/subscriber/public/api/v3/subscribers?inn=" + urlEncode(asked)), bearer(accessToken));
    if (reply.status != 200) {
        trace("Платформа ЭДО, признак demo не проверен: " + httpResultText(reply));
        return false;
    }
    // The search is by INN and may return several subscribers, so the box is picked by its exact
    // id. The first match decides, and any text other than "true" counts as not demo.
    for (const std::string& item : jsonArrayItems(reply.body)) {
        if (jsonMemberText(item, "gid") == boxId)
            return jsonMemberText(jsonMemberRaw(item, "details"), "demo") == "true";
    }
    return false;
}

} // namespace edo
