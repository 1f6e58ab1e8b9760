// Reading Platforma's flows, subscribers and memberships, and writing its
// request bodies. All bodies are compact JSON text with their members in a
// fixed order; every text value goes through jsonEscape.
#include "edo/operators/platforma/platforma_text.h"

#include <ctime>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/reply_text.h"

namespace edo {

namespace {

// Changes only the letters a to z, so the result does not depend on the locale and the bytes of
// Cyrillic UTF-8 text stay as they are.
std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// compare cuts the range to the length of the text, so a text shorter than the prefix simply gives
// false.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The length is checked first because the subtraction is unsigned and would wrap round for a text
// shorter than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text of a member inside a member object: "id" inside "sender", say.
std::string innerText(std::string_view json, const char* outer, const char* key) {
    return jsonMemberText(jsonMemberRaw(json, outer), key);
}

// Adds the quotes as well as the escaping. Text that is already JSON must not go through here, or
// it would arrive as a string.
std::string quoted(const std::string& text) {
    return "\"" + jsonEscape(text) + "\"";
}

// The name without the sole-proprietor prefix, long form first, each tried once.
std::string withoutProprietorPrefix(std::string name) {
    // The name must be longer than the prefix, so it never becomes empty. «ИП Иванов Иван» becomes
    // «Иванов Иван», and a long prefix followed by the short one loses both.
    for (const std::string prefix : {"Индивидуальный предприниматель ", "ИП "}) {
        if (name.size() > prefix.size() && startsWith(name, prefix))
            name.erase(0, prefix.size());
    }
    return name;
}

// Runs of separators count as one and those at the ends are ignored, so no empty word is returned:
// "  Иванов   Иван " gives two words, and a text of separators alone gives none.
std::vector<std::string> splitWords(const std::string& text, const char* separators) {
    std::vector<std::string> words;
    size_t i = 0;
    while (true) {
        i = text.find_first_not_of(separators, i);
        if (i == std::string::npos)
            break;
        const size_t end = text.find_first_of(separators, i);
        words.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        if (end == std::string::npos)
            break;
        i = end;
    }
    return words;
}

// Joins the words from index first onwards with single spaces. Four words «Иванов Али Мамед оглы»
// with first = 2 give «Мамед оглы»; an index past the end gives an empty string.
std::string joinFrom(const std::vector<std::string>& words, size_t first) {
    std::string out;
    for (size_t i = first; i < words.size(); ++i)
        out += (out.empty() ? "" : " ") + words[i];
    return out;
}

// {"first","last"[,"middle"]}: the form's signer, middle name only when given.
std::string formPersonJson(const RegistrationForm& form) {
    std::string out = "{\"first\":" + quoted(form.signerFirst) + ",\"last\":" + quoted(form.signerLast);
    if (!form.signerMiddle.empty())
        out += ",\"middle\":" + quoted(form.signerMiddle);
    return out + "}";
}

// A JSON number of digits: leading zeros dropped, "0" for none.
std::string jsonDigits(const std::string& digits) {
    // JSON does not allow leading zeros in a number: "0077" becomes 77, while "000" and an empty
    // string become 0. Nothing here checks that the text consists of digits, so callers must make
    // sure of it.
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

std::string localDate(int64_t moment) {
    // A zero or negative moment stands for no date, and today is used. The day is taken in the
    // local time zone, so near midnight it can differ from the UTC day.
    const std::time_t at = static_cast<std::time_t>(moment > 0 ? moment : now());
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

} // namespace

// Tries three member names in order and takes the first that is not empty, so "status" counts only
// when neither spelling of the new status is there. The word is upper-cased because the callers
// compare it with upper-case constants. It is empty when no status is given.
std::string platformaFlowStatus(std::string_view json) {
    std::string word = jsonMemberText(json, "newStatus");
    if (word.empty())
        word = jsonMemberText(json, "newstatus");
    if (word.empty())
        word = jsonMemberText(json, "status");
    return upperAscii(std::move(word));
}

// Short type names must match exactly, while names of the ON_ family match by their beginning, so
// anything may follow them. The case of the letters matters here, and an unknown type gives 3.
int32_t platformaDocumentKind(const std::string& type) {
    if (type == "SELLER_TITLE" || type == "NEW_SELLER_TITLE" || type == "TRADE_SELLER_TITLE")
        return 0;
    if (type == "COR_SELLER_TITLE" || type == "NEW_COR_SELLER_TITLE")
        return 2;
    if (startsWith(type, "ON_NSCHFDOPPR") || startsWith(type, "ON_SCHFDOPPR"))
        return 0;
    if (startsWith(type, "ON_NKORSCHFDOPPR") || startsWith(type, "ON_KORSCHFDOPPR"))
        return 2;
    return 3;
}

// Expects the upper-case word from platformaFlowStatus. Every word not listed, including an empty
// one, falls to DocReceived, so a new word of the service must be added here to be shown as
// something else.
int32_t platformaStatusCode(const std::string& word) {
    if (word == "ACCEPTED")
        return DocCompleted;
    if (word == "CANCELLED")
        return DocCancelled;
    if (word == "REJECTED")
        return DocRejected;
    if (word == "SIGNED" || word == "SENDING" || word == "SENT_TO_OPERATOR" || word == "SENT" ||
        word == "DELIVERED")
        return DocSigned;
    return DocReceived;
}

// Overwrites a field only with a non-empty value, so what the caller has already taken from the
// box id survives. If the JSON holds a name but no INN, the INN from the box id stays.
void readPartyFromJson(PartyInfo& party, const std::string& partyJson) {
    if (partyJson.empty())
        return;
    const std::string inn = jsonFindString(partyJson, "inn");
    const std::string kpp = jsonFindString(partyJson, "kpp");
    std::string name = jsonFindString(partyJson, "name");
    // The name may be an object instead of text; its parts are then joined as last, first, middle,
    // skipping those that are missing.
    if (name.empty()) {
        const std::string object = jsonFindObject(partyJson, "name");
        if (!object.empty()) {
            for (const char* part : {"last", "first", "middle"}) {
                const std::string word = jsonFindString(object, part);
                if (!word.empty())
                    name += (name.empty() ? "" : " ") + word;
            }
        }
    }
    if (!inn.empty())
        party.inn = inn;
    if (!kpp.empty())
        party.kpp = kpp;
    if (!name.empty())
        party.name = name;
}

// Returns the JSON text of the first slave document that matches, or an empty string. An empty own
// box switches the sender check off, and an empty word list matches nothing.
std::string findSlaveDocument(const std::string& ownBoxId, std::string_view flow,
                              const std::vector<std::string>& typeWords) {
    for (const std::string& slave : jsonArrayItems(jsonMemberRaw(flow, "slaves"))) {
        // The emptiness test must stand first, because front() on an empty string is undefined.
        // Items that are not objects are passed over.
        if (slave.empty() || slave.front() != '{')
            continue;
        if (!ownBoxId.empty() && innerText(slave, "sender", "id") != ownBoxId)
            continue;
        // The type is upper-cased and compared by its beginning, so the words in the list must be
        // upper-case: "DP_UVUTOCH" also finds a longer type that starts with it.
        const std::string type = upperAscii(jsonMemberText(slave, "type"));
        for (const std::string& word : typeWords) {
            if (startsWith(type, word))
                return slave;
        }
    }
    return {};
}

// A missing status counts as new. prepareReply therefore treats such a reply as still waiting for
// our signature.
bool isNewFlowStatus(std::string_view json) {
    const std::string word = platformaFlowStatus(json);
    return word.empty() || word == "NEW";
}

bool isCancellationDocument(std::string_view json) {
    const std::string type = upperAscii(jsonMemberText(json, "type"));
    return type == "CANCELLATION" || startsWith(type, "DP_PRANNUL");
}

// The lists are static, so the returned references stay valid after the call. Cancellation kinds
// and unknown kinds get the empty list, with which findSlaveDocument finds nothing.
const std::vector<std::string>& replyTypeWords(int32_t kind) {
    static const std::vector<std::string> receipt{"DP_IZVPOL", "RECEIPT"};
    // Matching is by the beginning of the type, so "CUSTOMER_TITLE" does not cover
    // "NEW_CUSTOMER_TITLE" and both have to be listed.
    static const std::vector<std::string> buyer{"ON_NSCHFDOPPOK", "ON_SCHFDOPPOK", "NEW_CUSTOMER_TITLE",
                                                "CUSTOMER_TITLE"};
    static const std::vector<std::string> rejection{"DP_UVUTOCH", "REJECTION"};
    static const std::vector<std::string> none;
    switch (kind) {
    case ReplyReceipt:
        return receipt;
    case ReplyBuyerTitle:
        return buyer;
    case ReplyClarification:
        return rejection;
    default:
        return none;
    }
}

// While a cancellation is requested, the flow's own status no longer tells how we answered the
// document, so that is worked out from our replies. A buyer's title that is past new gives
// DocSigned, otherwise such a refusal gives DocRejected, otherwise the document counts as
// received. The title is checked first and wins when both are there.
int32_t cancellationRequestedStatus(std::string_view flow, const std::string& ownBoxId) {
    const std::string title = findSlaveDocument(ownBoxId, flow, replyTypeWords(ReplyBuyerTitle));
    if (!title.empty() && !isNewFlowStatus(title))
        return DocSigned;
    const std::string refusal = findSlaveDocument(ownBoxId, flow, replyTypeWords(ReplyClarification));
    if (!refusal.empty() && !isNewFlowStatus(refusal))
        return DocRejected;
    return DocReceived;
}

// Fills the cancellation fields of the row from an offer that is still open, and leaves them
// untouched when there is none. With several open offers the last one stays, because every match
// overwrites the one before.
void readCancellationOffer(std::string_view flow, const std::string& ownBoxId, IncomingDocumentInfo& row) {
    for (const std::string& slave : jsonArrayItems(jsonMemberRaw(flow, "slaves"))) {
        if (slave.empty() || slave.front() != '{' || !isCancellationDocument(slave))
            continue;
        const std::string word = platformaFlowStatus(slave);
        // Answered, unsent and deleted offers are skipped, so the row shows only a cancellation
        // that still waits for a decision.
        if (word == "ACCEPTED" || word == "REJECTED" || word == "NEW" || word == "DELETED")
            continue;
        row.cancelOfferId = jsonMemberText(slave, "id");
        // The reason is looked for in "extra", then in "invoice", then in the offer itself, and
        // the first text that is not empty is kept.
        row.cancelReason = innerText(slave, "extra", "reason");
        if (row.cancelReason.empty())
            row.cancelReason = innerText(slave, "invoice", "reason");
        if (row.cancelReason.empty())
            row.cancelReason = jsonMemberText(slave, "reason");
        // With an unknown own box the offer is never marked as ours, even if its sender is missing
        // too.
        row.cancelOfferedByUs = !ownBoxId.empty() && innerText(slave, "sender", "id") == ownBoxId;
    }
}

namespace {

// The parts of a flow that decide whether it is ours to list: its status
// word (neither new nor deleted) and its recipient (our box when we know it).
struct ListedFlow {
    std::string word;
    std::string recipient;
};

// The word is filled in every case, the recipient only when the status passes. A flow without a
// recipient is accepted, as is any recipient while our own box is unknown.
bool listedForUs(std::string_view flow, const std::string& ownBoxId, ListedFlow& listed) {
    listed.word = platformaFlowStatus(flow);
    if (listed.word == "NEW" || listed.word == "DELETED")
        return false;
    listed.recipient = innerText(flow, "recipient", "id");
    return ownBoxId.empty() || listed.recipient.empty() || listed.recipient == ownBoxId;
}

} // namespace

// False means the row must be dropped, although its id may have been written already. A formalized
// document is read here and an unformalized one by readIncomingFileFlow, so a flow gives a row in
// one of them at most.
bool readIncomingDocument(std::string_view flow, const std::string& ownBoxId, IncomingDocumentInfo& row) {
    row.id = jsonMemberText(flow, "id");
    ListedFlow listed;
    if (row.id.empty() || !listedForUs(flow, ownBoxId, listed))
        return false;
    const std::string& word = listed.word;
    const std::string& recipient = listed.recipient;
    const std::string type = jsonMemberText(flow, "type");
    if (type == "UNFORMALIZED")
        return false;
    row.date = parseIsoDateTime(jsonMemberText(flow, "created"));
    row.kind = platformaDocumentKind(type);
    // CANCELLATION_REQUESTED has to be caught before platformaStatusCode, which does not know the
    // word and would show a document we have signed as merely received.
    row.state = word == "CANCELLATION_REQUESTED" ? cancellationRequestedStatus(flow, ownBoxId)
                                                 : platformaStatusCode(word);
    readCancellationOffer(flow, ownBoxId, row);
    // The parties come from the box ids first; the invoice data read below then replaces only what
    // it really contains.
    row.seller = partyFromBoxId(innerText(flow, "sender", "id"));
    row.buyer = partyFromBoxId(recipient);
    std::string invoice = jsonMemberRaw(flow, "extra");
    // If "extra" is missing or is not an object, "invoice" is read instead. The raw text "null",
    // for example, does not begin with a brace and leads there.
    if (invoice.size() < 2 || invoice.front() != '{')
        invoice = jsonMemberRaw(flow, "invoice");
    if (invoice.size() >= 2 && invoice.front() == '{') {
        row.number = jsonMemberText(invoice, "num");
        readPartyFromJson(row.seller, jsonMemberRaw(invoice, "seller"));
        readPartyFromJson(row.buyer, jsonMemberRaw(invoice, "buyer"));
    }
    return true;
}

// Reads the flows that readIncomingDocument turns away as UNFORMALIZED. The sender is known only
// from the box id here, as no invoice data is consulted.
bool readIncomingFileFlow(std::string_view flow, const std::string& ownBoxId, IncomingFileInfo& row) {
    ListedFlow listed;
    if (jsonMemberText(flow, "type") != "UNFORMALIZED" || !listedForUs(flow, ownBoxId, listed))
        return false;
    const std::string& word = listed.word;
    row.id = jsonMemberText(flow, "id");
    if (row.id.empty())
        return false;
    row.sender = partyFromBoxId(innerText(flow, "sender", "id"));
    row.title = jsonMemberText(flow, "topic");
    // A topic with a dot is taken for a file name: «Договор.pdf» fills both fields, while
    // «Договор» leaves fileName empty.
    row.fileName = row.title.find('.') != std::string::npos ? row.title : std::string();
    row.number = jsonMemberText(flow, "docNum");
    if (row.number.empty()) {
        const std::string extra = jsonMemberRaw(flow, "extra");
        if (extra.size() >= 2)
            row.number = jsonMemberText(extra, "num");
    }
    row.date = parseIsoDateTime(jsonMemberText(flow, "created"));
    // Only the text "true" means that no signature is expected; a missing member leaves the
    // request on. unformalizedCard writes the same member when we are the sender.
    row.signRequested = jsonMemberText(flow, "oneWay") != "true";
    // The mapping differs from platformaStatusCode: ACCEPTED is DocSigned here and DocCompleted
    // there. A delivered file is complete only when no signature was asked for; otherwise it stays
    // received until someone answers.
    if (word == "ACCEPTED")
        row.state = DocSigned;
    else if (word == "REJECTED")
        row.state = DocRejected;
    else if (word == "DELIVERED" && !row.signRequested)
        row.state = DocCompleted;
    else
        row.state = DocReceived;
    return true;
}

// An unknown state is returned unchanged, so a new word of the service still reaches the user.
std::string titleTransferStateText(const std::string& state) {
    if (state == "SUCCESSFUL")
        return "Права перешли в Честном знаке";
    if (state == "SENT")
        return "Честный знак обрабатывает документ";
    if (state == "FAILED")
        return "Честный знак нашёл ошибки — права не перешли";
    if (state == "FAILED_TO_SEND")
        return "Документ не отправлен в Честный знак";
    return state;
}

// The raw member is needed because its first character tells an object from a text. An object is a
// person's name: last «Иванов» and first «Иван» give «ИП Иванов Иван». An object without any parts
// gives an empty string and not a bare prefix.
std::string subscriberDisplayName(std::string_view item) {
    const std::string raw = jsonMemberRaw(jsonMemberRaw(item, "details"), "name");
    if (raw.empty() || raw == "null")
        return {};
    if (raw.front() == '{') {
        std::string name;
        for (const char* part : {"last", "first", "middle"}) {
            const std::string word = jsonMemberText(raw, part);
            if (!word.empty())
                name += (name.empty() ? "" : " ") + word;
        }
        return name.empty() ? name : "ИП " + name;
    }
    return jsonRawText(raw);
}

// Starts from an empty party and copies every field, empty ones too, whereas readPartyFromJson
// only adds to a party that is already there.
PartyInfo readSubscriberParty(std::string_view item) {
    PartyInfo party;
    party.edoId = jsonMemberText(item, "gid");
    const std::string details = jsonMemberRaw(item, "details");
    party.inn = jsonMemberText(details, "inn");
    party.kpp = jsonMemberText(details, "kpp");
    party.ogrn = jsonMemberText(details, "ogrn");
    party.name = subscriberDisplayName(item);
    return party;
}

// Skips an item without a GID and one whose GID is already in the list. The first entry wins, so
// its source is kept when the same box turns up again from another source.
void appendCounterpartyBox(std::vector<CounterpartyBox>& boxes, std::string_view item,
                           const std::string& source) {
    const std::string id = jsonMemberText(item, "gid");
    if (id.empty())
        return;
    for (const CounterpartyBox& box : boxes) {
        if (box.id == id)
            return;
    }
    CounterpartyBox box;
    box.id = id;
    box.operatorName = operatorNameByBoxId(id);
    box.name = subscriberDisplayName(item);
    box.kpp = innerText(item, "details", "kpp");
    box.source = source;
    boxes.push_back(std::move(box));
}

// Walks the whole tree, so boxes are found at any depth and the caller need not know how the reply
// is nested. The result is added to boxes, which may already hold entries from elsewhere.
void collectMembershipBoxes(const JsonValue& value, std::vector<RegistrarBox>& boxes) {
    if (value.isArray()) {
        for (const JsonValue& item : value.items())
            collectMembershipBoxes(item, boxes);
        return;
    }
    if (!value.isObject())
        return;
    std::string id = value.get("subscriberGid").asString();
    // A plain "gid" may belong to something other than a subscriber, so it is accepted only when
    // an INN can be read from it. "subscriberGid" is taken without this test.
    if (id.empty()) {
        const std::string gid = value.get("gid").asString();
        if (!partyFromBoxId(gid).inn.empty())
            id = gid;
    }
    if (!id.empty()) {
        std::string name = value.get("subscriberName").asString();
        if (name.empty())
            name = value.get("name").asString();
        // The same box may occur several times in the tree; only its first occurrence is added,
        // with the name found there.
        bool listed = false;
        for (const RegistrarBox& box : boxes)
            listed = listed || box.id == id;
        if (!listed)
            boxes.push_back({id, name, partyFromBoxId(id).inn, ""});
    }
    // The members are searched even when this object has given a box itself, since further
    // memberships may be nested in it.
    for (const JsonMember& member : value.members())
        collectMembershipBoxes(member.value, boxes);
}

// Accepts both an array and a single object. Items without a subscriberGid are left out, so every
// returned membership has an id that can be stored as a box.
std::vector<Membership> readMemberships(std::string_view body) {
    std::vector<std::string> items = jsonArrayItems(body);
    if (items.empty()) {
        // A single membership written as one object.
        size_t first = body.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && body[first] == '{')
            items.emplace_back(body.substr(first));
    }
    std::vector<Membership> memberships;
    for (const std::string& item : items) {
        Membership membership;
        membership.gid = jsonMemberText(item, "subscriberGid");
        if (membership.gid.empty())
            continue;
        membership.name = jsonMemberText(item, "subscriberName");
        membership.inn = jsonMemberText(item, "inn");
        // If the INN is not given, it is taken from the GID, so that chooseMembership can still
        // compare it with the form.
        if (membership.inn.empty())
            membership.inn = partyFromBoxId(membership.gid).inn;
        memberships.push_back(std::move(membership));
    }
    return memberships;
}

// Returns a pointer into the given vector, valid only while that vector lives unchanged, or null
// when no INN matches. An empty INN accepts the first membership.
const Membership* chooseMembership(const std::vector<Membership>& memberships, const std::string& inn) {
    for (const Membership& membership : memberships) {
        if (inn.empty() || membership.inn == inn)
            return &membership;
    }
    return nullptr;
}

// Expects the surname first. «Иванов Али Мамед оглы» gives last «Иванов», first «Али» and middle
// «Мамед оглы». An empty result tells the caller that the name is not complete enough for a
// signer.
std::string signerPersonJson(const std::string& fullName) {
    const std::vector<std::string> words = splitWords(withoutProprietorPrefix(fullName), " \t\r\n");
    // The size must be tested before words[1] is read. A second word that ends with a full stop is
    // an initial, as in «Иванов И. И.», and is not accepted as a first name.
    if (words.size() < 2 || endsWith(words[1], "."))
        return {};
    std::string out = "{\"last\":" + quoted(words[0]) + ",\"first\":" + quoted(words[1]);
    if (words.size() >= 3)
        out += ",\"middle\":" + quoted(joinFrom(words, 2));
    return out + "}";
}

// Gives the words without judging them, so there may be fewer than two; consigneeTitleData copes
// with that by writing empty names.
std::vector<std::string> waybillSignerWords(const std::string& fullName) {
    return splitWords(withoutProprietorPrefix(fullName), " \t");
}

// The person is inserted as ready JSON and must not be empty, or the object would be malformed.
// Only the position is escaped here.
std::string signerObjectJson(const std::string& person, const std::string& position) {
    return "{\"person\":" + person + ",\"position\":" + quoted(position) + "}";
}

// The person is ready JSON from signerPersonJson and appears twice, as the one who received the
// goods and as the signer. The callers must make sure it is not empty.
std::string acceptanceBody(const ReplyRequest& request, const std::string& person) {
    std::string type = "UtdAcceptance";
    // The type name follows the format version of the document being answered: "5.03" gives
    // UtdV0503Acceptance, and any version other than the two listed keeps the general name.
    if (request.formatVersion == "5.03")
        type = "UtdV0503Acceptance";
    else if (request.formatVersion == "5.02")
        type = "UtdV0502Acceptance";
    // The user's remarks replace the standard sentence completely. Without remarks the sentence
    // follows the result, and an unknown or empty result reads as acceptance without differences,
    // while acceptanceType still carries the result as given.
    std::string content = request.remarks;
    if (content.empty()) {
        if (request.result == "ACCEPTED_WITH_DIFF")
            content = "Товары (работы, услуги) приняты с расхождениями";
        else if (request.result == "NOT_ACCEPTED")
            content = "Товары (работы, услуги) не приняты";
        else
            content = "Товары (работы, услуги) приняты без расхождений";
    }
    return "{\"type\":\"" + type + "\",\"date\":\"" + localDate(request.date) +
           "\",\"details\":{\"acceptanceType\":" + quoted(request.result) +
           ",\"operationContent\":" + quoted(content) +
           ",\"receivingPerson\":{\"type\":\"LE\",\"name\":" + person +
           ",\"orgName\":" + quoted(request.orgName) + ",\"inn\":" + quoted(request.orgInn) +
           ",\"position\":" + quoted(request.signerPosition) + "}},\"signer\":{\"name\":" + person +
           ",\"signingAuthorizationMethod\":\"ELECTRONIC_SIGNATURE\"}}";
}

std::string rejectionBody(const ReplyRequest& request, const std::string& signer) {
    const std::string reason = request.reason.empty() ? std::string("Документ не принят") : request.reason;
    // The reason is shortened before it is escaped; the other way round the cut could fall inside
    // an escape sequence and break the JSON.
    return "{\"reason\":" + quoted(utf8Prefix(reason, 1000)) + ",\"signer\":" + signer + "}";
}

// Takes the description as it comes, so the caller shortens it beforehand. The person must be a
// complete JSON object.
std::string universalMessageBody(const std::string& ownBoxId, const std::string& recipientBoxId,
                                 const std::string& word, const std::string& description,
                                 const std::string& person) {
    return "{\"sender\":{\"id\":" + quoted(ownBoxId) + "},\"recipient\":{\"id\":" + quoted(recipientBoxId) +
           "},\"status\":" + quoted(word) + ",\"description\":" + quoted(description) +
           ",\"senderPerson\":" + person + "}";
}

// Adds the file's extension to a topic that lacks it: topic «Договор» with file «scan.pdf» gives
// «Договор.pdf», while «Договор.pdf» stays as it is. Only the part after the last dot counts, dot
// included, and a file name without a dot leaves the subject alone.
std::string unformalizedSubject(const UnformalizedOutgoing& document) {
    std::string subject = document.topic.empty() ? document.fileName : document.topic;
    const size_t dot = document.fileName.rfind('.');
    if (dot == std::string::npos)
        return subject;
    const std::string extension = document.fileName.substr(dot);
    if (subject.size() >= extension.size() && !endsWith(subject, extension))
        subject += extension;
    return subject;
}

// Number, date and label are left out altogether when they are not set, so the service does not
// receive empty values for them.
std::string unformalizedCard(const UnformalizedOutgoing& document, const std::string& senderBox) {
    std::string card = "{\"senderGid\":" + quoted(senderBox) +
                       ",\"recipientGid\":" + quoted(document.recipientBoxId) +
                       ",\"type\":\"UNFORMALIZED\",\"topic\":" + quoted(unformalizedSubject(document));
    if (!document.number.empty())
        card += ",\"docNum\":" + quoted(document.number);
    if (document.date > 0)
        card += ",\"docDate\":" + quoted(formatDate(document.date));
    if (!document.label.empty())
        card += ",\"labels\":[" + quoted(document.label) + "]";
    // The meaning is turned round: a document that wants a counter-signature is not one-way.
    card += std::string(",\"oneWay\":") + (document.counterSignature ? "false" : "true") + "}";
    return card;
}

std::string consigneeTitleData(const std::vector<std::string>& signerWords, const std::string& position,
                               bool accept) {
    // The sizes are checked because the word list may be short; a missing surname or first name is
    // written as an empty string.
    std::string fio = "{\"фамилия\":" + quoted(signerWords.size() > 0 ? signerWords[0] : std::string()) +
                      ",\"имя\":" + quoted(signerWords.size() > 1 ? signerWords[1] : std::string());
    // The third word and all that follow go together into the patronymic, as in signerPersonJson.
    if (signerWords.size() >= 3)
        fio += ",\"отчество\":" + quoted(joinFrom(signerWords, 2));
    fio += "}";
    std::string signer = "{\"фио\":" + fio + ",\"статПодп\":\"1\"";
    if (!position.empty())
        signer += ",\"должн\":" + quoted(position);
    signer += "}";
    const std::string operation =
        accept ? "Лицом, управомоченным на получение груза, при указанных обстоятельствах принят от "
                 "перевозчика груз с указанными характеристиками"
               : "Лицом, управомоченным на получение груза, при указанных обстоятельствах отказано в "
                 "принятии от перевозчика груза с указанными характеристиками";
    return "{\"документ\":{\"подписант\":" + signer + ",\"содИнфГП\":{\"содОпПр\":" + quoted(operation) +
           "}}}";
}

// Drops everything except digits: "+7 (12) 3-45" becomes "712345". A text without digits gives
// "0", so the result can always stand as a number once jsonDigits has removed leading zeros.
std::string digitsOrZero(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    return digits.empty() ? "0" : digits;
}

// Must run before subscriberRequestBody, which writes both values without quotes: a letter in them
// would break the JSON. Empty values pass, because jsonDigits writes them as 0.
bool checkRegistrationNumbers(const RegistrationForm& form, OpStatus& status) {
    if (!form.taxBranch.empty() && !isAllDigits(form.taxBranch)) {
        setStatus(status, 15, "Код налогового органа пишется цифрами — исправьте его в форме регистрации.",
                  "taxBranch=" + form.taxBranch);
        return false;
    }
    if (!form.region.empty() && !isAllDigits(form.region)) {
        setStatus(status, 15, "Код региона пишется цифрами — исправьте его в форме регистрации.",
                  "region=" + form.region);
        return false;
    }
    return true;
}

// The phone number goes as a bare JSON number. digitsOrZero removes the punctuation first and
// jsonDigits then drops leading zeros, so the form may hold it in any notation.
std::string userRequestBody(const RegistrationForm& form) {
    return "{\"certificate\":" + quoted(base64Encode(form.certificate)) +
           ",\"edmUser\":{\"email\":" + quoted(form.email) + ",\"fullName\":" + formPersonJson(form) +
           ",\"phone\":" + jsonDigits(digitsOrZero(form.phone)) +
           ",\"position\":" + quoted(form.signerPosition) + "}}";
}

// Expects a form that has passed checkRegistrationNumbers. The signature is the detached one over
// the offer text, already in base64.
std::string subscriberRequestBody(const RegistrationForm& form, const std::string& offerSignatureBase64) {
    std::string details;
    // A sole proprietor has no KPP, and the name is the signer's person object; any other type
    // sends a KPP and a plain text name. Both branches leave the object open for the members added
    // below.
    if (form.type == "SP")
        details = "{\"inn\":" + quoted(form.inn) + ",\"name\":" + formPersonJson(form);
    else
        details = "{\"inn\":" + quoted(form.inn) + ",\"kpp\":" + quoted(form.kpp) +
                  ",\"name\":" + quoted(form.name);
    // The leading zeros of the tax office code are lost in a JSON number: "0101" is sent as 101.
    details += ",\"ogrn\":" + quoted(form.ogrn) + ",\"taxBranch\":" + jsonDigits(form.taxBranch);
    std::string address = "{\"state\":" + jsonDigits(form.region);
    // Holds pointers to the form's fields and not copies, so it is valid only while the form
    // lives. The order of the entries is their order in the body, and empty fields are skipped in
    // the loop.
    const std::pair<const char*, const std::string*> optional[] = {
        {"zip", &form.zip},           {"district", &form.district},
        {"city", &form.city},         {"settlement", &form.settlement},
        {"street", &form.street},     {"house", &form.house},
        {"building", &form.building}, {"apartment", &form.apartment}};
    for (const auto& [key, value] : optional) {
        if (!value->empty())
            address += ",\"" + std::string(key) + "\":" + quoted(*value);
    }
    // The first brace closes the address and the second closes details, which was left open above.
    details += ",\"address\":" + address + "}}";
    return "{\"type\":" + quoted(form.type) + ",\"details\":" + details +
           ",\"offerAcceptance\":{\"signature\":" + quoted(offerSignatureBase64) +
           ",\"signer\":" + formPersonJson(form) + "}}";
}

} // namespace edo
