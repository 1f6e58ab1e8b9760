// EDO Lite counterparties: boxes by INN (cabinet suggestions first, then the
// True API), invitations to roaming, the contacts book, and the
// organisation's own EDO Lite id learned from the cabinet profile.
#include <map>

#include "edo/core/text.h"
#include "edo/operators/edolite/edolite_internal.h"
#include "edo/operators/operator_helpers.h"

namespace edo {

namespace {

// Looks up a counterparty's boxes, sends invitations and builds the contacts list, sending its
// requests through onCabinet. findBoxes tries cabinetBoxSearch first when a cabinet token is held
// and turns to the True API when that fails or finds nothing. Link words from the cabinet pass
// through normalizeLinkState, so callers compare one small set of states. The shared state is
// ownEdoId: checkAccount, invite and contacts can fill it, and invite needs it to name the sender.
// Supporting requests may fail quietly, while the main request of a call reports through status.
constexpr const char* kEdoApi = "/bff-elk/g/edo-api/api/v1";

// Ten digits is the length of an organisation's INN, twelve that of a person's; the check digits
// are not verified. cabinetBoxSearch joins the value into a query string as it stands, so the
// digits-only rule also keeps that URL well formed.
bool isInn(const std::string& text) {
    return (text.size() == 10 || text.size() == 12) && isAllDigits(text);
}

// Keeps one box per id: cabinetBoxSearch asks here before adding, so the first source to name an
// id wins.
bool contains(const std::vector<CounterpartyBox>& boxes, const std::string& id) {
    for (const CounterpartyBox& box : boxes) {
        if (box.id == id)
            return true;
    }
    return false;
}

} // namespace

// Folds the server's link words into four states, whatever their letter case: "sent" becomes
// "SENT" and then AWAIT_APPROVAL.
std::string EdoLiteOperator::normalizeLinkState(const std::string& word) {
    std::string upper = word;
    for (char& c : upper) {
        // Only ASCII letters are folded, so the result does not depend on the locale.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "ACTIVE" || upper == "ESTABLISHED")
        return "ESTABLISHED";
    if (upper == "AWAIT" || upper == "SENDING" || upper == "NEW" || upper == "SENT")
        return "AWAIT_APPROVAL";
    if (upper == "REJECTED" || upper == "DECLINED")
        return "REJECTED";
    if (upper == "BROKEN" || upper == "BLOCKED" || upper == "DELETED")
        return "BROKEN";
    // An empty or unknown word counts as no link, so a new server status never passes for an
    // established one.
    return "NONE";
}

// Accepts the id with or without its prefix: "2LT-abc" and "abc" both store "abc" in ownEdoId and
// "2LT-abc" in the settings.
void EdoLiteOperator::rememberOwnEdoId(const std::string& id) {
    std::string rest = id.compare(0, 4, "2LT-") == 0 ? id.substr(4) : id;
    // An answer without an id must not wipe one learned earlier.
    if (rest.empty())
        return;
    ownEdoId = rest;
    // The settings pointer may be null; the id is then kept in this object only.
    if (settings)
        settings->edoId = "2LT-" + rest;
}

// Asks the cabinet profile only while no id is known, so later calls cost no request. Callers
// check the cabinet token first, since this method does not.
bool EdoLiteOperator::ensureOwnEdoId(OpStatus& status) {
    if (!ownEdoId.empty())
        return true;
    const Headers headers = cabinetHeaders("application/json");
    const net::Response reply = onCabinet(
        [&](net::HttpClient& client) { return client.get("/bff-elk/v1/profile/edo/invites", headers); });
    if (isSuccess(reply))
        rememberOwnEdoId(parseJson(reply.body).get("edoIdEdoLite").asString());
    // Tests the stored id, not the reply: a successful answer may still carry no id, and both
    // cases end in the same message.
    if (!ownEdoId.empty())
        return true;
    setStatus(status, CodeNotOffered,
              "У организации нет ID в ЭДО Лайт — подключите ЭДО Лайт в личном кабинете «Честного знака» "
              "(Профиль → Операторы ЭДО).",
              transportErrorText(reply));
    return false;
}

void EdoLiteOperator::checkAccount(OpStatus& status) {
    status.clear();
    // Without a cabinet token the profile cannot be asked; the check then ends with a clear
    // status.
    if (cabinetToken.empty())
        return;
    // The outcome goes into a local status and is dropped, so an organisation without an EDO Lite
    // id still passes the account check. The call is made for its side effect, filling ownEdoId.
    OpStatus own;
    ensureOwnEdoId(own);
}

// Merges two cabinet answers: the operators list gives link states by box id, the suggestions give
// names, KPP and the right to send. Only a failed suggestions request is an error; without the
// operators list the search goes on with fewer known states.
std::vector<CounterpartyBox> EdoLiteOperator::cabinetBoxSearch(const std::string& query, OpStatus& status) {
    status.clear();
    std::vector<CounterpartyBox> boxes;
    std::map<std::string, std::string> states;
    std::map<std::string, std::string> operatorNames;
    const Headers headers = cabinetHeaders("application/json");
    const std::string operatorsPath = "/bff-elk/v1/profile/edo/operators?query=" + query + "&limit=10";
    const net::Response operators =
        onCabinet([&](net::HttpClient& client) { return client.get(operatorsPath, headers); });
    if (isSuccess(operators)) {
        const JsonValue answer = parseJson(operators.body);
        for (const JsonValue& item : answer.get("items").items()) {
            for (const JsonValue& entry : item.get("operators").items()) {
                const std::string id = entry.get("edoId").asString();
                // When an id occurs twice in the answer, the later entry replaces the earlier one.
                states[id] = normalizeLinkState(entry.get("status").asString());
                operatorNames[id] = entry.get("edoOperator").asString();
            }
        }
    }
    const std::string suggestionsPath =
        std::string(kEdoApi) + "/participants/suggestions?query=" + query + "&limit=10";
    const net::Response suggestions =
        onCabinet([&](net::HttpClient& client) { return client.get(suggestionsPath, headers); });
    if (!isSuccess(suggestions)) {
        setStatus(status, CodeConnectionFailed, "Поиск контрагента в кабинете не удался.",
                  transportErrorText(suggestions));
        return {};
    }
    const JsonValue answer = parseJson(suggestions.body);
    for (const JsonValue& item : answer.get("items").items()) {
        const JsonValue& participant = item.get("participant");
        const std::string inn = participant.get("inn").asString();
        // Suggestions may match something other than the INN, so a participant with a different
        // INN is dropped. One with no INN at all is kept.
        if (!inn.empty() && inn != query)
            continue;
        const bool edoLite = item.get("prefix_edo_id").asString() == "2LT";
        const std::string participantId = item.get("participant_id_edo").asString();
        // EDO Lite ids arrive split into prefix and number and are joined here; other operators'
        // ids are taken whole.
        const std::string id = edoLite ? "2LT-" + participantId : participantId;
        // A "2LT" prefix with an empty participant id gives a bare "2LT-", which is no box and is
        // skipped like an empty id.
        if (id.empty() || id == "2LT-" || contains(boxes, id))
            continue;
        CounterpartyBox box;
        box.id = id;
        box.name = participant.get("name").asString();
        box.kpp = participant.get("kpp").asString();
        box.operatorName = item.get("name_edo_id").asString();
        if (box.operatorName.empty())
            box.operatorName = operatorNameByBoxId(id);
        box.source = "platform";
        // Inside EDO Lite no invitation is needed, so such a box counts as linked at once, as does
        // one that allows sending. The state from the operators list decides only for the rest.
        if (edoLite || item.get("allow_sending").asBool(false))
            box.state = "ESTABLISHED";
        else if (states.count(id))
            box.state = states[id];
        else
            box.state = "NONE";
        boxes.push_back(std::move(box));
    }
    // Adds boxes that only the operators list knew. This runs after the suggestions so that their
    // fuller entries take precedence; boxes added here carry no name or KPP.
    for (const auto& [id, state] : states) {
        if (id.empty() || contains(boxes, id))
            continue;
        CounterpartyBox box;
        box.id = id;
        box.operatorName = !operatorNames[id].empty() ? operatorNames[id] : operatorNameByBoxId(id);
        box.source = "fns";
        box.state = state;
        boxes.push_back(std::move(box));
    }
    return boxes;
}

// An empty result with a clear status means that no box was found; a failure is told apart by its
// status code.
std::vector<CounterpartyBox> EdoLiteOperator::findBoxes(const std::string& inn, const std::string&,
                                                        OpStatus& status) {
    status.clear();
    if (!isInn(inn)) {
        setStatus(status, CodeBadInput, "Укажите ИНН контрагента: 10 или 12 цифр.", "");
        return {};
    }
    if (!cabinetToken.empty()) {
        // A separate status keeps a cabinet failure from reaching the caller, because the True API
        // may still answer.
        OpStatus cabinet;
        std::vector<CounterpartyBox> boxes = cabinetBoxSearch(inn, cabinet);
        if (cabinet.code == 0 && !boxes.empty())
            return boxes;
    }
    std::string path;
    if (!net::fillPathIds(path, "/api/v4/true-api/edo/inn/{id}", {{"id", inn}}, status))
        return {};
    const Headers headers = trueApiHeaders("application/json");
    const net::Response reply = onCabinet([&](net::HttpClient& client) { return client.get(path, headers); });
    if (!reply.answered()) {
        setStatus(status, CodeConnectionFailed, "Поиск контрагента в ЭДО Лайт не удался.",
                  "нет соединения с " + markingHost() + " (" + reply.error + ")");
        return {};
    }
    std::string error;
    const JsonValue body = parseJson(reply.body, &error);
    // A 400 is examined before the general check because it can be an ordinary outcome, not a
    // failure.
    if (reply.status == 400) {
        const std::string reason = body.get("error_message").asString();
        // The organisation is served by another operator: nothing to offer here, yet no error, so
        // status stays clear.
        if (reason.find("другого оператора") != std::string::npos)
            return {};
        if (reason.empty())
            setStatus(status, CodeOperatorRefused, "ЭДО Лайт не нашёл организацию по ИНН.",
                      reply.excerpt(300));
        else
            setStatus(status, CodeOperatorRefused, net::maskSecrets(reason), "");
        return {};
    }
    const std::string id = body.get("id").asString();
    // A 200 alone is not enough: unreadable JSON or a missing id also counts as a failed search.
    if (reply.status != 200 || !error.empty() || id.empty()) {
        setStatus(status, CodeConnectionFailed, "Поиск контрагента в ЭДО Лайт не удался.",
                  reply.summary(300));
        return {};
    }
    CounterpartyBox box;
    box.id = id;
    box.operatorName = operatorNameByBoxId(id);
    box.name = body.get("name").asString();
    box.source = "platform";
    box.state = "ESTABLISHED";
    return {box};
}

// Returns a text for the user on success; on failure the result is empty and status holds the
// reason.
std::string EdoLiteOperator::invite(const std::string& boxId, OpStatus& status) {
    status.clear();
    // Comes before the cabinet check, so this answer is given even without a cabinet sign-in.
    if (boxId.compare(0, 4, "2LT-") == 0)
        return "Внутри ЭДО Лайт приглашение не нужно: документы ходят сразу.";
    // The token is checked first because ensureOwnEdoId may send a cabinet request.
    if (!requireCabinet(status))
        return {};
    if (!ensureOwnEdoId(status))
        return {};
    JsonValue body = JsonValue::object();
    // ownEdoId is stored without its prefix, so the prefix is put back here.
    body.set("owner", "2LT-" + ownEdoId);
    body.set("partner", boxId);
    body.set("type", "ЗАПРОС");
    const std::string text = body.dump();
    const Headers headers = cabinetHeaders("application/json");
    const net::Response reply = onCabinet([&](net::HttpClient& client) {
        return client.post("/bff-elk/v1/profile/edo/create-invitation",
                           net::Body::jsonText(text, "application/json;charset=UTF-8"), headers);
    });
    if (isSuccess(reply))
        return "Приглашение отправлено. Ответ придёт через оператора контрагента — обычно в течение суток.";
    setStatus(status, CodeOperatorRefused, "ЭДО Лайт не отправил приглашение: " + errorBodyText(reply),
              transportErrorText(reply));
    return {};
}

// Adds one contact from either of two answer shapes; idKey and innKey name the fields of the shape
// at hand, with common names as fallback. An item without a box id is left out.
void EdoLiteOperator::addContact(std::vector<CounterpartyContact>& list, const JsonValue& item,
                                 const std::string& idKey, const std::string& innKey) {
    std::string boxId = item.get(idKey).asString();
    if (boxId.empty())
        boxId = item.get("edoId").asString();
    if (boxId.empty())
        boxId = item.get("partner").asString();
    if (boxId.empty())
        return;
    for (const CounterpartyContact& contact : list) {
        // The first entry for a box stays, so the order in which contacts feeds its sources
        // decides which one wins.
        if (contact.boxId == boxId)
            return;
    }
    CounterpartyContact contact;
    contact.boxId = boxId;
    contact.inn = item.get(innKey).asString();
    if (contact.inn.empty())
        contact.inn = item.get("inn").asString();
    // The first non-empty name is taken; if no key has one, the contact keeps an empty name.
    for (const char* key : {"name", "partnerName", "participantName", "organisationName"}) {
        contact.name = item.get(key).asString();
        if (!contact.name.empty())
            break;
    }
    contact.operatorName = item.get("edoOperator").asString();
    if (contact.operatorName.empty())
        contact.operatorName = operatorNameByBoxId(boxId);
    contact.state = normalizeLinkState(item.get("status").asString());
    contact.invitationId = item.get("id").asString();
    list.push_back(std::move(contact));
}

// Invitations come first and are required; roaming applications only add boxes not yet listed.
std::vector<CounterpartyContact> EdoLiteOperator::contacts(OpStatus& status) {
    status.clear();
    std::vector<CounterpartyContact> list;
    if (!requireCabinet(status))
        return list;
    const Headers headers = cabinetHeaders("application/json");
    const net::Response invites = onCabinet(
        [&](net::HttpClient& client) { return client.get("/bff-elk/v1/profile/edo/invites", headers); });
    if (!isSuccess(invites)) {
        setStatus(status, CodeConnectionFailed, "Список приглашений ЭДО Лайт не получен.",
                  transportErrorText(invites));
        return list;
    }
    const JsonValue profile = parseJson(invites.body);
    // The same profile answer carries the organisation's own id, which saves ensureOwnEdoId a
    // request later.
    rememberOwnEdoId(profile.get("edoIdEdoLite").asString());
    for (const JsonValue& item : profile.get("edoInvites").items())
        addContact(list, item, "edoId", "inn");
    const net::Response roaming = onCabinet([&](net::HttpClient& client) {
        return client.get("/bff-elk/g/edo/roaming/api/roaming-applications", headers);
    });
    // A failed roaming request leaves the invitations as the result, with status still clear.
    if (isSuccess(roaming)) {
        for (const JsonValue& item : listItems(parseJson(roaming.body)))
            addContact(list, item, "participantEdoId", "participantInn");
    }
    return list;
}

// Sends nothing: both accepting and declining end in CodeNotOffered, with directions to the
// cabinet page.
std::string EdoLiteOperator::answerInvitation(const CounterpartyContact&, bool, OpStatus& status) {
    setStatus(status, CodeNotOffered,
              "Ответить на приглашение в ЭДО Лайт можно только в личном кабинете «Честного знака» (Профиль → "
              "Операторы ЭДО → Роуминг).",
              "");
    return {};
}

} // namespace edo
