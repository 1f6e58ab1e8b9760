// Counterparties at Saby: boxes found by INN, the contacts list made of
// Saby's invitation changes, invitations sent; our own participant id and
// what the account check learns after a login.
#include <unordered_map>

#include "edo/core/dates.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/saby/saby_internal.h"

namespace edo {

namespace {

// 365 days of 86400 seconds, counted back from now.
constexpr int64_t kInvitationWindowSeconds = 31536000;

// The states given to contacts and boxes. invitationContacts picks one of the three for each
// contact; findBoxes copies that state to the box with the same id.
const char kEstablished[] = "ESTABLISHED";
const char kAwaitApproval[] = "AWAIT_APPROVAL";
const char kBroken[] = "BROKEN";

// The participant of an INN and a KPP, asking for the list of its ids.
JsonValue participantWithIds(const std::string& inn, const std::string& kpp) {
    // findBoxes and ownBoxId both send this and then read the ids from "Идентификатор" of the
    // answer.
    JsonValue participant = sabyParticipant(inn, kpp);
    participant.set("ДопПоля", "СписокИдентификаторов");
    return sabyObject({{"Участник", participant}});
}

} // namespace

// Builds one contact per counterparty out of a list of changes, where the same counterparty can
// appear several times. As a side effect it fills counterpartyRequisites, which invite reads
// later.
std::vector<CounterpartyContact> SabyEdoOperator::invitationContacts(OpStatus& status) {
    status.clear();
    const JsonValue params = sabyObject(
        {{"Фильтр", sabyObject({{"ДатаВремяС", formatSabyDateTime(now() - kInvitationWindowSeconds)},
                                {"Навигация", sabyObject({{"РазмерСтраницы", 200}})}})}});
    JsonValue result;
    if (!call(kSabyServiceEndpoint, "СБИС.СписокИзмененийПриглашений", params, result, status))
        return {};
    // A public catalog of the service's methods names the list
    // "СписокПриглашений"; the other shapes are read first.
    const JsonValue& entries = result.isArray()                      ? result
                               : result.get("Приглашение").isArray() ? result.get("Приглашение")
                               : result.get("Приглашения").isArray() ? result.get("Приглашения")
                                                                     : result.get("СписокПриглашений");
    std::vector<CounterpartyContact> list;
    std::unordered_map<std::string, size_t> byKey;
    for (const JsonValue& item : entries.items()) {
        // An element may wrap the invitation in a member of its own or be the invitation itself.
        const JsonValue& entry = item.get("Приглашение").isObject() ? item.get("Приглашение") : item;
        const JsonValue& party = entry.get("Контрагент");
        CounterpartyContact contact;
        contact.boxId = sabyText(party, "ИдентификаторАЯ");
        contact.inn = sabyText(party, "ИНН");
        contact.kpp = sabyText(party, "КПП");
        contact.name = sabyText(party, "Название");
        // A contact without a name shows its INN, and its box id when the INN is missing too.
        if (contact.name.empty())
            contact.name = contact.inn.empty() ? contact.boxId : "ИНН " + contact.inn;
        contact.operatorName = operatorNameByBoxId(contact.boxId);
        const std::string code = entry.get("Состояние").get("Код").asString();
        // Code "7" is established and "9" is broken; any other code, a missing one included,
        // counts as waiting for approval.
        contact.state = code == "7" ? kEstablished : code == "9" ? kBroken : kAwaitApproval;
        // Saby spells the member with a Latin "C" after "Тип" in some answers.
        std::string event = entry.get("ТипCобытия").get("Код").asString();
        // Only "15" matters below, so any other value under the first spelling gives way to the
        // second.
        if (event != "15")
            event = entry.get("ТипСобытия").get("Код").asString();
        // Both conditions are needed: once the invitation is established or broken there is
        // nothing left to answer, whatever event is listed.
        contact.invitedUs = event == "15" && contact.state == kAwaitApproval;
        contact.invitationId = sabyText(entry, "Идентификатор");
        const std::string changed = sabyText(entry, "ДатаВремяИзменения");
        // The creation time stands in when no change time is given. This time decides below which
        // of two entries for one counterparty is kept.
        contact.at = parseSabyDateTime(changed.empty() ? sabyText(entry, "ДатаВремяСоздания") : changed);
        if (!contact.boxId.empty() && !contact.inn.empty())
            counterpartyRequisites[contact.boxId] = {contact.inn, contact.kpp};
        // The prefix keeps an INN used as a key apart from box ids.
        const std::string key = contact.boxId.empty() ? "inn:" + contact.inn : contact.boxId;
        // The map holds positions in `list`, not pointers, because push_back may move the
        // elements. An entry as new or newer replaces the kept one in its place: with times 100,
        // 300 and 200 for one box, the entry of 300 stays and the contact keeps its original
        // position.
        const auto [place, added] = byKey.emplace(key, list.size());
        if (added)
            list.push_back(std::move(contact));
        else if (contact.at >= list[place->second].at)
            list[place->second] = std::move(contact);
    }
    return list;
}

std::vector<CounterpartyContact> SabyEdoOperator::contacts(OpStatus& status) {
    return invitationContacts(status);
}

// Asks for the participant first and for the invitations second, then joins the two by box id. An
// id found here also gets its INN and KPP remembered, so a following invite can send them.
std::vector<CounterpartyBox> SabyEdoOperator::findBoxes(const std::string& inn, const std::string& kpp,
                                                        OpStatus& status) {
    status.clear();
    JsonValue result;
    if (!call(kSabyServiceEndpoint, "СБИС.ИнформацияОКонтрагенте", participantWithIds(inn, kpp), result,
              status))
        return {};
    const PartyInfo party = sabyParticipantName(result);
    // The invitations only add states to the boxes. Their status is kept apart so that a failure
    // there does not turn a successful search into a failed one.
    OpStatus contactsStatus;
    std::unordered_map<std::string, std::string> states;
    // Contacts without a box id all land under the empty key, which is never looked up because
    // boxes without an id are skipped below.
    for (const CounterpartyContact& contact : invitationContacts(contactsStatus))
        states[contact.boxId] = contact.state;
    // The answer may carry a list of ids or a single plain id. The single one is wrapped in the
    // shape of a list element, so one loop reads both.
    JsonValue ids = JsonValue::array();
    const JsonValue& named = result.get("Идентификатор");
    if (named.isArray()) {
        ids = named;
    } else if (!named.asString().empty()) {
        ids.push(sabyObject({{"ИдентификаторУчастника", named.asString()}}));
    }
    std::vector<CounterpartyBox> boxes;
    for (const JsonValue& element : ids.items()) {
        CounterpartyBox box;
        box.id = sabyText(element, "ИдентификаторУчастника");
        if (box.id.empty())
            continue;
        box.name = party.name;
        // The KPP in Saby's answer goes before the one the caller asked with.
        box.kpp = party.kpp.empty() ? kpp : party.kpp;
        box.operatorName = element.get("Оператор").get("Название").asString();
        if (box.operatorName.empty())
            box.operatorName = operatorNameByBoxId(box.id);
        box.source = sabyText(element, "Роуминг") == "Да" ? "fns" : "platform";
        // A state known from the invitations wins over what the participant's answer says about
        // the connection.
        if (const auto known = states.find(box.id); known != states.end()) {
            box.state = known->second;
        } else {
            const JsonValue& connection = element.get("СостояниеПодключения");
            // Without an invitation, a box whose id starts with "2BE" counts as established when
            // its connection state is absent or has code "0". In other cases the state keeps its
            // initial value.
            if (box.id.rfind("2BE", 0) == 0 && (connection.isNull() || sabyText(connection, "Код") == "0"))
                box.state = kEstablished;
        }
        // Must come before the push below, which moves `box` away.
        counterpartyRequisites[box.id] = {inn, box.kpp};
        boxes.push_back(std::move(box));
    }
    return boxes;
}

// Needs our own box id first, so the first call may cost an extra request. The INN and KPP are
// added only if contacts or findBoxes has met this box before; otherwise the box id alone names
// the counterparty.
std::string SabyEdoOperator::invite(const std::string& boxId, OpStatus& status) {
    status.clear();
    const std::string ours = ownBoxId(status);
    // With no box of our own nothing is sent, and the caller gets the status that ownBoxId has
    // set.
    if (status.code != 0)
        return {};
    JsonValue counterparty = sabyObject({{"ИдентификаторАЯ", boxId}});
    if (const auto known = counterpartyRequisites.find(boxId); known != counterpartyRequisites.end()) {
        counterparty.set("ИНН", known->second.first);
        if (!known->second.second.empty())
            counterparty.set("КПП", known->second.second);
    }
    const JsonValue params =
        sabyObject({{"Приглашение", sabyObject({{"НашаОрганизация", sabyObject({{"ИдентификаторАЯ", ours}})},
                                                {"Контрагент", counterparty}})}});
    JsonValue result;
    if (!call(kSabyServiceEndpoint, "СБИС.ОтправитьПриглашение", params, result, status))
        return {};
    return "приглашение отправлено";
}

// Sends no request: the answer is CodeNotOffered for either choice, and `accept` only picks the
// verb in the message.
std::string SabyEdoOperator::answerInvitation(const CounterpartyContact&, bool accept, OpStatus& status) {
    setStatus(status, CodeNotOffered,
              std::string("Saby не даёт ") + (accept ? "принять" : "отклонить") +
                  " приглашение через API — это делается в кабинете Saby, раздел «Контрагенты». После этого "
                  "обмен появится здесь сам.",
              "");
    return {};
}

// Looks in the settings, then in the cache, and only then asks Saby by our INN. A box id in the
// settings therefore overrides one learned earlier.
std::string SabyEdoOperator::ownBoxId(OpStatus& status) {
    status.clear();
    if (settings && !settings->boxId.empty())
        return settings->boxId;
    if (!ownBoxIdCache.empty())
        return ownBoxIdCache;
    if (!settings || settings->inn.empty()) {
        setStatus(status, CodeNotOffered, "Для приглашения в Saby укажите ИНН организации в подключении.",
                  "");
        return {};
    }
    JsonValue result;
    if (!call(kSabyServiceEndpoint, "СБИС.ИнформацияОКонтрагенте",
              participantWithIds(settings->inn, settings->kpp), result, status))
        return {};
    const JsonValue& named = result.get("Идентификатор");
    // A single id is taken as it stands; the prefix test applies only to ids that come in a list.
    if (!named.isArray()) {
        ownBoxIdCache = named.asString();
    } else {
        for (const JsonValue& element : named.items()) {
            const std::string id = sabyText(element, "ИдентификаторУчастника");
            if (id.rfind("2BE", 0) != 0)
                continue;
            // The first "2BE" id is held until one marked as main replaces it. Of three such ids
            // with the second marked, the first is taken, then the second, and the third is
            // ignored.
            if (ownBoxIdCache.empty() || sabyText(element, "Основной") == "Да")
                ownBoxIdCache = id;
        }
    }
    // The cache stays empty in this case, so the next call asks Saby again. The start of the
    // answer, at most 300 bytes, goes into the status as the detail.
    if (ownBoxIdCache.empty()) {
        const std::string text = result.dump();
        setStatus(status, CodeOperatorRefused, "Saby не назвал ящик нашей организации.",
                  text.size() > 300 ? text.substr(0, 300) : text);
    }
    return ownBoxIdCache;
}

// Writes what it learns into the settings and reports no failure of its own: both requests use
// local statuses, so `status` stays clear even when Saby does not answer.
void SabyEdoOperator::checkAccount(OpStatus& status) {
    status.clear();
    if (!settings)
        return;
    OpStatus asked;
    JsonValue answer;
    // The service's public help (page auth_infouser) sends the method an
    // empty "Параметр" and nests the user under "Пользователь"; a name at
    // the top of the result is read first.
    if (!call(kSabyServiceEndpoint, "СБИС.ИнформацияОТекущемПользователе",
              sabyObject({{"Параметр", JsonValue::object()}}), answer, asked))
        return;
    auto fullName = [](const JsonValue& user) {
        std::string name = sabyText(user, "Фамилия");
        for (const char* key : {"Имя", "Отчество"}) {
            const std::string part = sabyText(user, key);
            if (!part.empty())
                name += " " + part;
        }
        return name;
    };
    std::string name = fullName(answer);
    if (name.empty())
        name = fullName(answer.get("Пользователь"));
    // When the answer holds no name, the login stands in, or a fixed text for a connection without
    // one, so the subscriber is never left blank.
    if (name.empty())
        name = settings->login.empty() ? "вход по подписи" : settings->login;
    settings->subscriber = name;
    OpStatus learned;
    const std::string id = ownBoxId(learned);
    // An id that could not be learned leaves the stored one untouched.
    if (!id.empty())
        settings->edoId = id;
}

} // namespace edo
