// Other subscribers seen from our box: mailboxes found by INN in the
// service's directory and in the registry of all operators' subscribers,
// the exchange state with each, our roaming contacts, and invitations to
// exchange (sent, accepted or broken off).
#include "edo/operators/operator_helpers.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Finds counterparties' mailboxes and manages the exchange with them, with our own box as one side
// of each contact or invitation. findBoxes() joins the service's directory with the registry, and
// fillExchangeStates() then marks the boxes found. invite() uses the same marking on a single box
// to decide whether anything needs sending, and answerInvitation() accepts by inviting back. The
// settings must hold our box id before a contact or invitation path is built, so those calls run
// ownSubscriberGid() first.
const char* const kSubscribers = "/subscriber/public/api/v3/subscribers";
// Limits how many box ids go into one request address: 120 boxes are asked in three requests of
// 50, 50 and 20.
constexpr size_t kStateBatch = 50;
constexpr int kContactPage = 1000;
// At most five pages are read, at offsets 0 to 4000; contacts beyond the limit are not listed.
constexpr int kContactLimit = 5000;

// A contact with no state is given the word "NONE", so callers never compare with an empty string.
std::string stateWord(const std::string& contact) {
    const std::string word = jsonMemberText(jsonMemberRaw(contact, "state"), "status");
    return word.empty() ? "NONE" : word;
}

// Gives the box ids of both sides as listed, ours included, so users of the list must pick out the
// other side themselves.
std::vector<std::string> parties(const std::string& contact) {
    std::vector<std::string> ids;
    for (const std::string& raw : jsonArrayItems(jsonMemberRaw(contact, "parties")))
        ids.push_back(jsonRawText(raw));
    return ids;
}

const char* const kNoOwnBox = "Не известен наш ящик в Платформе ЭДО.";

} // namespace

// The boxes and the status have to be read together: once the directory has answered, a later
// failure sets an error but still returns the boxes found so far.
std::vector<CounterpartyBox> PlatformaEdoOperator::findBoxes(const std::string& inn, const std::string& kpp,
                                                             OpStatus& status) {
    status.clear();
    std::vector<CounterpartyBox> boxes;
    if (inn.empty()) {
        setStatus(status, CodeBadInput, "Укажите ИНН контрагента.", "");
        return boxes;
    }
    if (!transportAllowed(status))
        return boxes;
    std::string query = "?inn=" + urlEncode(inn);
    if (!kpp.empty())
        query += "&kpp=" + urlEncode(kpp);
    const auto http = client();
    const net::Response directory = http->get(apiPath(kSubscribers + query), headers("application/json"));
    if (directory.status != 200) {
        setStatus(status, CodeConnectionFailed, "Поиск контрагента в Платформе ЭДО не удался.",
                  httpResultTextWithError(directory));
        return boxes;
    }
    std::vector<std::string> byInn;
    for (std::string& item : jsonArrayItems(directory.body)) {
        const std::string itemInn = jsonMemberText(jsonMemberRaw(item, "details"), "inn");
        // Entries that name another INN are dropped. One without an INN stays, because nothing
        // contradicts the search.
        if (itemInn.empty() || itemInn == inn)
            byInn.push_back(std::move(item));
    }
    std::vector<std::string> kept = byInn;
    // Narrows by KPP among the entries that passed the INN check. With entries of KPP A and B,
    // asking for A keeps the first, and asking for C keeps both. An entry without a KPP counts as
    // a match, so if one is present, asking for C keeps it alone.
    if (!kpp.empty()) {
        std::vector<std::string> byKpp;
        for (const std::string& item : byInn) {
            const std::string itemKpp = jsonMemberText(jsonMemberRaw(item, "details"), "kpp");
            if (itemKpp.empty() || itemKpp == kpp)
                byKpp.push_back(item);
        }
        // A KPP that no subscriber has narrows nothing.
        if (!byKpp.empty())
            kept = std::move(byKpp);
    }
    for (const std::string& item : kept)
        appendCounterpartyBox(boxes, item, "platform");
    const net::Response registry = http->get(apiPath("/subscriber/public/api/v3/shared-subscribers" + query),
                                             headers("application/json"));
    if (registry.status == 200) {
        for (const std::string& item : jsonArrayItems(registry.body))
            appendCounterpartyBox(boxes, item, "fns");
    } else if (registry.status != 400 && registry.status != 404) {
        setStatus(status, CodeConnectionFailed, "Поиск в реестре операторов ЭДО не удался.",
                  httpResultTextWithError(registry));
        return boxes;
    }
    // A separate status is used because the states are an addition: if they cannot be read, the
    // boxes are still returned along with the error.
    if (!boxes.empty()) {
        OpStatus states;
        fillExchangeStates(boxes, states);
        if (states.code != 0)
            status = states;
    }
    return boxes;
}

// Fills in state and invitedBy for the boxes that appear among our contacts; the others keep the
// values they came with. If our own box is unknown and no error was met, it returns quietly and
// nothing is marked.
void PlatformaEdoOperator::fillExchangeStates(std::vector<CounterpartyBox>& boxes, OpStatus& status) {
    OpStatus learnt;
    ownSubscriberGid(learnt);
    if (learnt.code != 0) {
        status = learnt;
        return;
    }
    const std::string& own = settings->boxId;
    if (own.empty())
        return;
    std::string ownSegment;
    if (!platformaPathId(own, ownSegment, status))
        return;
    const auto http = client();
    for (size_t start = 0; start < boxes.size(); start += kStateBatch) {
        std::string gids;
        // The comma depends on the start of the batch, not on zero, so the second and later
        // batches do not begin with one.
        for (size_t i = start; i < boxes.size() && i < start + kStateBatch; ++i)
            gids += (i > start ? "," : "") + boxes[i].id;
        const net::Response reply = http->get(apiPath("/roaming/public/api/v3/subscribers/" + ownSegment +
                                                      "/contacts?gids=" + urlEncode(gids) + "&limit=1000"),
                                              headers("application/json"));
        if (reply.status != 200) {
            setStatus(status, CodeConnectionFailed, "Состояние обмена с контрагентом не получено.",
                      httpResultTextWithError(reply));
            return;
        }
        for (const std::string& contact : jsonArrayItems(reply.body)) {
            const std::string word = stateWord(contact);
            const std::string from = jsonMemberText(jsonMemberRaw(contact, "state"), "fromParty");
            // Both sides of the contact are compared with the boxes, because their order in the
            // list is not relied on. All boxes with that id are marked, so a duplicate gets the
            // same state.
            for (const std::string& party : parties(contact)) {
                for (CounterpartyBox& box : boxes) {
                    if (box.id != party)
                        continue;
                    box.state = word;
                    // fromParty is read as the invited side, as in contacts() below, so the
                    // inviter is the other one. With our box A and theirs B: fromParty A gives B,
                    // fromParty B gives A, and an empty one leaves the inviter unknown.
                    box.invitedBy = from == own ? box.id : from.empty() ? std::string() : own;
                }
            }
        }
    }
}

// Reads the contact pages first and adds names afterwards. If a page fails, the contacts read so
// far are returned with the error, without names.
std::vector<CounterpartyContact> PlatformaEdoOperator::contacts(OpStatus& status) {
    status.clear();
    std::vector<CounterpartyContact> entries;
    if (!transportAllowed(status))
        return entries;
    ownSubscriberGid(status);
    if (status.code != 0)
        return entries;
    const std::string& own = settings->boxId;
    // Here an unknown box is an error, unlike in fillExchangeStates(), since an empty list would
    // look like having no contacts.
    if (own.empty()) {
        setStatus(status, CodeNotOffered, kNoOwnBox, "");
        return entries;
    }
    std::string ownSegment;
    if (!platformaPathId(own, ownSegment, status))
        return entries;
    const auto http = client();
    for (int offset = 0; offset < kContactLimit; offset += kContactPage) {
        const net::Response reply = http->get(apiPath("/roaming/public/api/v3/subscribers/" + ownSegment +
                                                      "/contacts?offset=" + std::to_string(offset) +
                                                      "&limit=" + std::to_string(kContactPage)),
                                              headers("application/json"));
        if (reply.status != 200) {
            setStatus(status, CodeConnectionFailed, "Список контрагентов не получен.",
                      httpResultTextWithError(reply));
            return entries;
        }
        const std::vector<std::string> items = jsonArrayItems(reply.body);
        for (const std::string& item : items) {
            std::string gid;
            for (const std::string& party : parties(item)) {
                if (party != own)
                    gid = party;
            }
            // A contact that lists nobody but us has no box to show and is left out.
            if (gid.empty())
                continue;
            CounterpartyContact contact;
            contact.boxId = gid;
            // A first value taken from the box id; the directory's INN replaces it below when
            // there is one.
            contact.inn = partyFromBoxId(gid).inn;
            contact.operatorName = operatorNameByBoxId(gid);
            contact.state = stateWord(item);
            // Both conditions are needed: the invitation is still open, and we are the side that
            // was invited. One that we sent ourselves has the same state word but the other box in
            // fromParty.
            contact.invitedUs = contact.state == "AWAIT_APPROVAL" &&
                                jsonMemberText(jsonMemberRaw(item, "state"), "fromParty") == own;
            entries.push_back(std::move(contact));
        }
        // A page that is not full is the last one. With 2300 contacts the third page brings 300
        // and ends the loop. The raw item count is used, because skipped contacts would make a
        // full page look short.
        if (items.size() < static_cast<size_t>(kContactPage))
            break;
    }
    std::vector<std::string> ids;
    for (const CounterpartyContact& contact : entries)
        ids.push_back(contact.boxId);
    // One lookup after all pages lets the ids be asked in full batches. Its failures are silent: a
    // contact that is not found keeps an empty name and the INN from its box id.
    const std::map<std::string, PartyInfo> found = lookupSubscriber(ids, "gid");
    for (CounterpartyContact& contact : entries) {
        const auto it = found.find(contact.boxId);
        if (it == found.end())
            continue;
        contact.name = it->second.name;
        if (!it->second.inn.empty())
            contact.inn = it->second.inn;
        contact.kpp = it->second.kpp;
    }
    return entries;
}

// Our box must already be in the settings, and both ids are checked before they enter the path.
// The result already includes the base path, so callers add only the query and must not pass it
// through apiPath() again.
bool PlatformaEdoOperator::invitationPath(const std::string& boxId, std::string& path,
                                          OpStatus& status) const {
    std::string own;
    std::string gid;
    if (!platformaPathId(settings->boxId, own, status) || !platformaPathId(boxId, gid, status))
        return false;
    path = apiPath(fillGidTemplate("/subscriber/public/api/v3/subscribers/{id}/invitations/{gid}", own, gid));
    return true;
}

// Sends an invitation only if none is needed less: it first rules out a shared operator, an
// established exchange and an earlier invitation still on its way. On success it returns a
// sentence for the user, on failure an empty string with the status set. The same request also
// accepts an invitation from the other side.
std::string PlatformaEdoOperator::invite(const std::string& boxId, OpStatus& status) {
    status.clear();
    if (!transportAllowed(status))
        return {};
    ownSubscriberGid(status);
    if (status.code != 0)
        return {};
    const std::string& own = settings->boxId;
    if (own.empty()) {
        setStatus(status, CodeNotOffered, kNoOwnBox, "");
        return {};
    }
    // The first three characters of a box id stand for its operator, so two ids that both start
    // with "PF-" need no invitation, and no request is sent.
    if (own.substr(0, 3) == boxId.substr(0, 3))
        return "Контрагент у того же оператора — приглашение не нужно, документы можно отправлять сразу.";
    std::string path;
    if (!invitationPath(boxId, path, status))
        return {};
    // A list of one box reuses the state lookup. Here its error stops the call, because without
    // the state it is unknown whether an invitation is needed.
    std::vector<CounterpartyBox> boxes(1);
    boxes[0].id = boxId;
    fillExchangeStates(boxes, status);
    if (status.code != 0)
        return {};
    if (boxes[0].state == "ESTABLISHED")
        return "Обмен уже настроен.";
    const auto http = client();
    const net::Response sent = http->get(path, headers("application/json"));
    // The address that takes new invitations also lists the earlier ones. If the list cannot be
    // read, the check is skipped and the invitation is sent anyway.
    if (sent.status == 200) {
        std::string newest;
        std::string newestTime;
        for (const std::string& item : jsonArrayItems(sent.body)) {
            // Other kinds, such as a BREAK, are passed over so that only invitations are judged.
            if (jsonMemberText(item, "type") != "REQUEST")
                continue;
            std::string time = jsonMemberText(item, "updated");
            if (time.empty())
                time = jsonMemberText(item, "created");
            // The first invitation is taken even without a time. After that only a strictly later
            // one replaces it, so on equal times the earlier item in the list stays.
            if (newest.empty() || time > newestTime) {
                newest = item;
                newestTime = time;
            }
        }
        const std::string word = newest.empty() ? std::string() : jsonMemberText(newest, "status");
        if (word == "SENDING" || word == "SENT")
            return "Приглашение уже отправлено — ждём, когда контрагент его примет.";
        // A failed invitation is reported with its reason and not sent again. Any other word, or
        // no earlier invitation, goes on to the request below.
        if (word == "FAILED") {
            const std::string error = jsonMemberRaw(newest, "error");
            std::string reason = jsonMemberText(error, "message");
            if (reason.empty())
                reason = jsonMemberText(error, "originalMessage");
            // The last resort is the raw error object, so that the user sees at least something
            // about the cause.
            if (reason.empty())
                reason = error;
            setStatus(status, CodeOperatorRefused, "Приглашение к ЭДО не дошло: " + utf8Prefix(reason, 500),
                      maskSecretsForLog(newest).substr(0, 400));
            return {};
        }
    }
    const net::Response put =
        http->put(path + "?type=REQUEST", net::Body::raw(std::string(), "application/json"),
                  headers("application/json"));
    if (put.status != 200 && put.status != 201 && put.status != 204) {
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО не отправила приглашение.",
                  httpResultTextWithError(put));
        return {};
    }
    // Uses the inviter learnt before sending. If it was unknown or us, our request opened the
    // invitation; if it was the other box, the same request accepted theirs.
    if (boxes[0].invitedBy.empty() || boxes[0].invitedBy == own)
        return "Приглашение к обмену отправлено — ждём, когда контрагент его примет.";
    return "Приглашение контрагента принято.";
}

// Accepting is the same request as inviting, so it goes through invite() with all its checks. Only
// a refusal is handled here.
std::string PlatformaEdoOperator::answerInvitation(const CounterpartyContact& contact, bool accept,
                                                   OpStatus& status) {
    status.clear();
    if (accept)
        return invite(contact.boxId, status);
    if (!transportAllowed(status))
        return {};
    ownSubscriberGid(status);
    if (status.code != 0)
        return {};
    // Without our own box the refusal cannot be addressed.
    if (settings->boxId.empty()) {
        setStatus(status, CodeNotOffered, kNoOwnBox, "");
        return {};
    }
    std::string path;
    if (!invitationPath(contact.boxId, path, status))
        return {};
    // Goes to the same address as an invitation; only the type differs, and the body is empty in
    // both cases.
    const net::Response put = client()->put(
        path + "?type=BREAK", net::Body::raw(std::string(), "application/json"), headers("application/json"));
    if (put.status != 200 && put.status != 201 && put.status != 204) {
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО не отправила отказ от обмена.",
                  httpResultTextWithError(put));
        return {};
    }
    return "Отказ от обмена отправлен.";
}

} // namespace edo
