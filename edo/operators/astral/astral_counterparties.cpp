// The Astral.EDO address book: established contacts and invitations both
// ways merged into one list, mailboxes found by INN with their exchange
// states, invitations sent and answered, and the contact id that sending
// names as recipient.
#include <unordered_set>

#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

const char* const kContactsPath = "/api/v1/counterparties/contacts";
const char* const kIncomingInvitationsPath = "/api/v1/invitations/incoming";
const char* const kOutgoingInvitationsPath = "/api/v1/invitations/outgoing";

// Pages of this many items, and no list read beyond this offset.
const int kPageSize = 100;
const int kMaxOffset = 5000;

// The party sits under a different key in each list ("counterparty", "sender" or "recipient"),
// while the operator is read from the item itself. If the item names no operator, it is derived
// from the box id. The box id may come out empty, which callers must handle.
CounterpartyContact contactOf(const JsonValue& item, const char* partyKey) {
    const JsonValue& party = item.get(partyKey);
    CounterpartyContact contact;
    contact.boxId = party.get("globalId").asString();
    contact.name = party.get("organizationName").asString();
    if (contact.name.empty())
        contact.name = party.get("name").asString();
    contact.inn = party.get("inn").asString();
    contact.kpp = party.get("kpp").asString();
    contact.operatorName = item.get("operator").get("name").asString();
    if (contact.operatorName.empty())
        contact.operatorName = operatorNameByBoxId(contact.boxId);
    return contact;
}

// The message is passed without its final stop: "X" becomes "X." when the reply gives no reason
// and "X: reason" when it does.
std::string withReason(const std::string& message, const net::Response& reply) {
    const std::string reason = astralErrorText(reply);
    return message + (reason.empty() ? "." : ": " + reason);
}

// Recognises the GUID layout 8-4-4-4-12 by its length of 36 and its first two dashes: the first at
// index 8, the second at 8 + 1 + 4 = 13. The other characters are not examined.
bool isContactId(const std::string& value) {
    return value.size() == 36 && value[8] == '-' && value[13] == '-';
}

} // namespace

// Hands items to the reader as each page arrives, so if the third page fails the reader has
// already seen the first two. The status is written only on failure; callers start with a clear
// one.
bool astralFetchPaged(const std::string& path, const std::string& filter, net::HttpClient& client,
                      const net::Headers& headers, const std::function<void(const JsonValue&)>& reader,
                      OpStatus& status) {
    for (int offset = 0;;) {
        std::string target =
            path + "?count=" + std::to_string(kPageSize) + "&offset=" + std::to_string(offset);
        if (!filter.empty())
            target += "&filter=" + urlEncode(filter);
        const net::Response reply = client.get(target, headers);
        if (reply.status != 200) {
            setStatus(status, CodeConnectionFailed, "Список контрагентов Астрал.ЭДО не получен.",
                      httpResultText(reply));
            return false;
        }
        // The parsed page is held in a variable because items is a reference that may point into
        // it.
        const JsonValue page = parseJson(reply.body);
        const std::vector<JsonValue>& items = jsonDataItems(page);
        for (const JsonValue& item : items)
            reader(item);
        // A page that is not full is the last. For 250 items the pages hold 100, 100 and 50; for
        // exactly 200 a third, empty page is needed to see the end.
        if (items.size() < static_cast<size_t>(kPageSize))
            return true;
        // Offsets 0 to 4900 are requested, which is 50 pages at most. Reaching the limit ends the
        // reading with true, just as the end of the list does.
        offset += kPageSize;
        if (offset >= kMaxOffset)
            return true;
    }
}

// Reads three lists in a fixed order: established contacts, invitations to us, then our own
// invitations. The order matters, because the last list is checked against the first two. A
// failure stops the reading and returns false, but the rows gathered so far stay in the output.
bool AstralEdoOperator::collectContacts(std::vector<CounterpartyContact>& out, const std::string& filter,
                                        OpStatus& status) {
    const auto http = sessionClient();
    const net::Headers list = headers();
    const bool established = astralFetchPaged(
        apiPath(kContactsPath), filter, *http, list,
        [&out](const JsonValue& item) {
            CounterpartyContact contact = contactOf(item, "counterparty");
            // An established contact without a box id is dropped. Invitations without one are
            // kept, since they can still be answered by their invitation id.
            if (contact.boxId.empty())
                return;
            contact.state = "ESTABLISHED";
            out.push_back(std::move(contact));
        },
        status);
    if (!established)
        return false;
    const bool incoming = astralFetchPaged(
        apiPath(kIncomingInvitationsPath), filter, *http, list,
        [&out](const JsonValue& item) {
            CounterpartyContact contact = contactOf(item, "sender");
            contact.state = "AWAIT_APPROVAL";
            contact.invitedUs = true;
            contact.invitationId = item.get("id").asString();
            contact.at = parseIsoDateTimeWithZone(item.get("sentDate").asString());
            out.push_back(std::move(contact));
        },
        status);
    if (!incoming)
        return false;
    // An invitation of ours to a counterparty already listed is not listed again.
    std::unordered_set<std::string> listed;
    for (const CounterpartyContact& known : out)
        listed.insert(known.boxId);
    return astralFetchPaged(
        apiPath(kOutgoingInvitationsPath), filter, *http, list,
        [&out, &listed](const JsonValue& item) {
            CounterpartyContact contact = contactOf(item, "recipient");
            // insert() reports false for an id seen before, which covers the earlier lists and
            // also a second invitation of ours to the same box, so the first one read stays. Rows
            // with an empty id are not compared with each other.
            if (!contact.boxId.empty() && !listed.insert(contact.boxId).second)
                return;
            const std::string word = item.get("invitationStatus").asString();
            // A status word other than "Rejected" or "Accepted" counts as still waiting.
            contact.state =
                word == "Rejected" ? "REJECTED" : (word == "Accepted" ? "ESTABLISHED" : "AWAIT_APPROVAL");
            contact.invitationId = item.get("id").asString();
            contact.at = parseIsoDateTimeWithZone(item.get("sentDate").asString());
            out.push_back(std::move(contact));
        },
        status);
}

// Reads the lists without a filter. If one of them fails, the rows read before it are returned
// together with the error status, so a non-empty result does not prove success.
std::vector<CounterpartyContact> AstralEdoOperator::contacts(OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    std::vector<CounterpartyContact> out;
    collectContacts(out, "", status);
    return out;
}

// Works in two steps: the search by INN gives bare box ids, then our contact lists supply names
// and exchange states for those they know. A box absent from the lists keeps its name and state
// unset.
std::vector<CounterpartyBox> AstralEdoOperator::findBoxes(const std::string& inn, const std::string& kpp,
                                                          OpStatus& status) {
    status.clear();
    if (inn.empty()) {
        setStatus(status, CodeBadInput, "Укажите ИНН контрагента.", "");
        return {};
    }
    if (!requireSession(status))
        return {};
    std::string path = apiPath("/api/v1/counterparties/globalIds") + "?inn=" + urlEncode(inn);
    if (!kpp.empty())
        path += "&kpp=" + urlEncode(kpp);
    const net::Response reply = sessionClient()->get(path, headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, withReason("Поиск контрагента в Астрал.ЭДО не удался", reply),
                  httpResultText(reply));
        return {};
    }
    std::vector<CounterpartyBox> boxes;
    // The parsed reply needs a name of its own: a temporary inside the loop header could be gone
    // while the loop still reads its items.
    const JsonValue parsed = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(parsed)) {
        // The items are expected to be plain strings, not objects; anything else is skipped.
        const std::string id = item.isString() ? item.asString() : std::string();
        if (id.empty())
            continue;
        CounterpartyBox box;
        box.id = id;
        box.operatorName = operatorNameByBoxId(id);
        box.kpp = kpp;
        // An id starting with "2AE", the prefix that info() gives for this operator, is marked
        // "platform"; one starting with, say, "2BM" is marked "fns".
        box.source = id.compare(0, 3, "2AE") == 0 ? "platform" : "fns";
        boxes.push_back(std::move(box));
    }
    std::vector<CounterpartyContact> known;
    // The contact lists get a status of their own, so that their failure does not discard the
    // boxes already found. It is copied to the caller's status at the end, and boxes and an error
    // may then be returned together.
    OpStatus gathering;
    collectContacts(known, inn, gathering);
    for (CounterpartyBox& box : boxes) {
        for (const CounterpartyContact& contact : known) {
            if (contact.boxId != box.id)
                continue;
            box.name = contact.name;
            // A KPP given in the search was already copied to every box; the contact's KPP only
            // fills a gap.
            if (box.kpp.empty())
                box.kpp = contact.kpp;
            box.state = contact.state;
            // Holds the box of whoever made the invitation: theirs if they invited us, ours
            // otherwise.
            box.invitedBy = contact.invitedUs ? contact.boxId : settings->boxId;
        }
    }
    if (gathering.code != 0)
        status = gathering;
    return boxes;
}

// If the other side has already invited us, that invitation is accepted instead of sending a
// second one the opposite way. A failure in reading the lists is not reported: whatever was
// gathered is searched, and without a match a new invitation goes out.
std::string AstralEdoOperator::invite(const std::string& boxId, OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    std::vector<CounterpartyContact> known;
    OpStatus gathering;
    collectContacts(known, boxId, gathering);
    for (const CounterpartyContact& contact : known) {
        // The invitation id is required because answerInvitation() refuses a contact without one.
        if (contact.boxId == boxId && contact.invitedUs && !contact.invitationId.empty())
            return answerInvitation(contact, true, status);
    }
    JsonValue body = JsonValue::object();
    body.set("recipientGlobalId", boxId);
    const net::Response reply =
        sessionClient()->post(apiPath("/api/v1/invitations"), net::Body::jsonText(body.dump()), headers());
    if (reply.status != 200) {
        setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не отправил приглашение", reply),
                  httpResultText(reply));
        return {};
    }
    return "Приглашение к обмену отправлено — ждём, когда контрагент его примет.";
}

// One method for both answers: the flag picks the path ending and the wording. The returned text
// is for the user, and it is empty on failure.
std::string AstralEdoOperator::answerInvitation(const CounterpartyContact& contact, bool accept,
                                                OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    if (contact.invitationId.empty()) {
        setStatus(status, CodeOperatorRefused, "У приглашения нет идентификатора — обновите список.", "");
        return {};
    }
    std::string path;
    if (!astralIdPath(accept ? "/api/v1/invitations/{id}/acceptance" : "/api/v1/invitations/{id}/rejection",
                      contact.invitationId, path, status))
        return {};
    const net::Response reply = sessionClient()->put(apiPath(path), net::Body::jsonText(""), headers());
    // The answer may come with no content, so 204 counts as success along with 200.
    if (reply.status != 200 && reply.status != 204) {
        setStatus(
            status, CodeOperatorRefused,
            withReason(std::string("Астрал.ЭДО не ") + (accept ? "принял" : "отклонил") + " приглашение",
                       reply),
            httpResultText(reply));
        return {};
    }
    return accept ? "Приглашение принято — можно обмениваться документами." : "Приглашение отклонено.";
}

// Sending needs the party's "id", while the rest of the program knows its "globalId", which
// contactOf() stores as the box id. A value that already looks like a contact id is returned
// without a request.
std::string AstralEdoOperator::contactIdByGlobalId(const std::string& globalId, OpStatus& status) {
    if (isContactId(globalId))
        return globalId;
    const net::Response reply =
        sessionClient()->get(apiPath(kContactsPath) + "?count=20&filter=" + urlEncode(globalId), headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Адресная книга Астрал.ЭДО не получена.",
                  httpResultText(reply));
        return {};
    }
    const JsonValue parsed = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(parsed)) {
        const JsonValue& party = item.get("counterparty");
        // The filter only narrows the list, so the global id is compared in full here. An entry
        // that matches but has no id is passed over.
        if (party.get("globalId").asString() == globalId && !party.get("id").asString().empty())
            return party.get("id").asString();
    }
    setStatus(
        status, CodeOperatorRefused,
        "С этим контрагентом в Астрал.ЭДО обмен не настроен. Найдите его по ИНН и отправьте приглашение — "
        "после его согласия документ уйдёт.",
        globalId);
    return {};
}

} // namespace edo
