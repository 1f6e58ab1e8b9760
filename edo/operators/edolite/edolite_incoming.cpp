// EDO Lite incoming documents: the paged list of transfer documents, the
// download of one document's XML, the seller's signatures from the document
// archive, the notice event signed as the receipt notice, and the Base64
// upload to the participant cabinet that the replies share.
#include <algorithm>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/core/zip.h"
#include "edo/operators/edolite/edolite_internal.h"

namespace edo {

namespace {

// Reads incoming documents through getRouted and getRoutedById, which pick between the True API
// and the legacy host, so each read names a path for both. listIncoming pages through the list and
// lets parseIncomingItem turn entries into records; download then fetches one document by its id.
// fetchSellerSignatures and fetchNoticeEvent supply material for replies and give an empty result
// instead of an error when something is missing. postCabinetBase64 is the one upload here and goes
// to the participant cabinet only.
constexpr int kPageSize = 100;
// Bounds the paging loop if the server keeps announcing another page: 50 pages of 100 entries make
// at most 5000 entries per call.
constexpr int kMaxPages = 50;
constexpr const char* kListTrue = "/api/v3/true-api/elk/incoming-documents";
constexpr const char* kListLegacy = "/incoming-documents";
constexpr const char* kEventsTrue = "/api/v3/true-api/edo/incoming-documents/unsigned-events";
constexpr const char* kEventsLegacy = "/incoming-documents/unsigned-events";

bool endsWith(const std::string& text, const std::string& tail) {
    // The length test must come first; for a shorter text the subtraction would wrap around and
    // compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters lie outside this range and
// stay intact.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

// Accepts a bare array or an object that wraps it, taking the first of the three keys that holds
// an array. contacts uses it for roaming applications too.
std::vector<JsonValue> EdoLiteOperator::listItems(const JsonValue& answer) {
    if (answer.isArray())
        return answer.items();
    for (const char* key : {"items", "content", "data"}) {
        if (answer.get(key).isArray())
            return answer.get(key).items();
    }
    return answer.get("items").items();
}

// A missing type reads as 0, which is not in the table, so such an object is not taken for a
// transfer document.
bool EdoLiteOperator::isUpdTypeCode(const JsonValue& object) {
    static const int kCodes[] = {500, 502, 504, 520, 522, 524, 800, 802, 804, 820, 822, 824};
    const int64_t type = object.get("type").asInt64(0);
    return std::find(std::begin(kCodes), std::end(kCodes), type) != std::end(kCodes);
}

// Handles two shapes: an entry with a "documents" array, or an entry that is itself the document.
// On false, info is left untouched and the caller skips the entry.
bool EdoLiteOperator::parseIncomingItem(const JsonValue& item, IncomingDocumentInfo& info) {
    const JsonValue* document = nullptr;
    const JsonValue& documents = item.get("documents");
    if (documents.isArray() && documents.size() > 0) {
        double newest = 0;
        for (const JsonValue& candidate : documents.items()) {
            if (!isUpdTypeCode(candidate))
                continue;
            const double created = candidate.get("created_at").asNumber(0);
            // The latest created_at wins and a tie goes to the later element: with 10, 30, 30 the
            // third is chosen. The null test lets the first match in whatever its time.
            if (!document || created >= newest) {
                document = &candidate;
                newest = created;
            }
        }
        // An entry whose array holds no suitable document is dropped; its own type is not tried
        // instead.
        if (!document)
            return false;
    } else if (isUpdTypeCode(item)) {
        document = &item;
    } else {
        return false;
    }
    const std::string id = document->get("id").asString();
    if (id.empty())
        return false;
    // Clears whatever the caller's record held, so optional fields missing below keep their
    // defaults.
    info = IncomingDocumentInfo{};
    info.id = id;
    info.kind = 0;
    info.number = document->get("number").asString();
    // A date in another form than a number is left at its default, not converted.
    if (document->get("date").isNumber())
        info.date = document->get("date").asInt64(0);
    // The parties are read from the outer entry, not from the chosen document; the recipient
    // stands in when there is no sender object.
    const JsonValue& party = item.get("sender").isObject() ? item.get("sender") : item.get("recipient");
    info.seller.inn = party.get("inn").asString();
    info.seller.name = party.get("name").asString();
    info.seller.edoId = party.get("extra_id").asString();
    const int64_t status = document->get("status").asInt64(0);
    // The signed test comes first, so a document with is_title_signed set and status 7 is reported
    // as signed. Statuses named in neither branch leave the default state.
    if (document->get("is_title_signed").asBool(false) || status == 4 || status == 61 || status == 62 ||
        status == 63) {
        info.state = DocSigned;
        info.answered = true;
    } else if (status == 7) {
        info.state = DocRejected;
        info.answered = true;
    }
    return true;
}

// Collects pages until the server has no more, the caller's limit is reached or the page cap is
// hit. If a later page fails, the documents gathered so far are returned together with the error
// status.
std::vector<IncomingDocumentInfo> EdoLiteOperator::listIncoming(const ListPeriod& period, OpStatus& status) {
    status.clear();
    std::vector<IncomingDocumentInfo> list;
    // An expiry of 0 means that none is known and is not checked; an expiry equal to the current
    // time already counts as expired.
    if (sessionToken.empty() || (sessionExpiresAt > 0 && sessionExpiresAt <= now())) {
        setStatus(status, CodeSessionExpired, "Нет активной сессии с оператором.", "");
        return list;
    }
    // Zero or a negative limit means no limit.
    const size_t limit = period.limit > 0 ? static_cast<size_t>(period.limit) : 0;
    int64_t offset = 0;
    for (int page = 0;;) {
        std::string query = "?limit=" + std::to_string(kPageSize) + "&offset=" + std::to_string(offset);
        if (period.from && *period.from > 0)
            query += "&created_from=" + std::to_string(*period.from);
        if (period.to && *period.to > 0)
            query += "&created_to=" + std::to_string(*period.to);
        const net::Response result =
            getRouted("list", kListTrue + query, kListLegacy + query, "application/json");
        // failureCode turns a 401 into the session code, so that the service signs in again; other
        // failures count as a lost connection.
        if (result.status != 200) {
            setStatus(status, failureCode(result, CodeConnectionFailed), "Список входящих не получен.",
                      transportErrorText(result));
            return list;
        }
        std::string error;
        const JsonValue answer = parseJson(result.body, &error);
        if (!error.empty()) {
            setStatus(status, CodeOperatorRefused, "ЭДО Лайт вернул непонятный список входящих.", error);
            return list;
        }
        const std::vector<JsonValue> items = answer.isArray() ? answer.items() : answer.get("items").items();
        for (const JsonValue& item : items) {
            IncomingDocumentInfo info;
            if (parseIncomingItem(item, info))
                list.push_back(std::move(info));
        }
        // An empty page ends the loop even if another is announced, since the offset would not
        // move and the same request would repeat.
        if (items.empty() || !answer.get("has_next_page").asBool(false))
            break;
        if (limit > 0 && list.size() >= limit)
            break;
        // Advances by the entries received, not by the documents kept: a page of 100 with 40
        // transfer documents moves the offset by 100 while the list grows by 40.
        offset += static_cast<int64_t>(items.size());
        if (++page >= kMaxPages)
            break;
    }
    // Pages are added whole, so the list can overshoot: with a limit of 30 and 80 documents on the
    // first page, the last 50 are cut here.
    if (limit > 0 && list.size() > limit)
        list.resize(limit);
    return list;
}

net::Response EdoLiteOperator::fetchContent(const std::string& documentId, OpStatus& status) {
    return getRoutedById("content", "/api/v3/true-api/elk/incoming-documents/{id}/content",
                         "/incoming-documents/{id}/content", documentId, "", "application/xml", status);
}

DocumentContent EdoLiteOperator::download(const std::string& documentId, OpStatus& status) {
    status.clear();
    DocumentContent content;
    const net::Response result = fetchContent(documentId, status);
    // A refused id already has its own message in status, which the general check below would
    // overwrite.
    if (status.code == CodeBadInput)
        return content;
    if (result.status != 200) {
        setStatus(status, failureCode(result, CodeConnectionFailed), "Документ не загружен.",
                  transportErrorText(result));
        return content;
    }
    content.bytes = toBytes(result.body);
    content.encoding = xmlEncodingOf(content.bytes);
    return content;
}

// Returns the signatures as Base64 without line breaks. A failed download or an unreadable archive
// gives an empty list, so callers must be ready for no signature.
std::vector<std::string> EdoLiteOperator::fetchSellerSignatures(const std::string& documentId) {
    std::vector<std::string> signatures;
    OpStatus ignored;
    const net::Response result =
        getRoutedById("archive", "/api/v3/true-api/elk/incoming-documents/{id}", "/incoming-documents/{id}",
                      documentId, "", "application/zip", ignored);
    if (result.status != 200)
        return signatures;
    std::vector<ZipEntry> members;
    std::string error;
    if (!readZip(result.body, members, error))
        return signatures;
    std::vector<const ZipEntry*> sellerTitle;
    const ZipEntry* firstSignature = nullptr;
    for (const ZipEntry& member : members) {
        // Lower case lets ".SIG" and ".sig", or "SCHFDOPPR" in either case, match alike.
        const std::string name = asciiLower(member.name);
        bool isSignature = false;
        for (const char* tail : {".sig", ".sgn", ".p7s", ".p7b", ".bin"})
            isSignature = isSignature || endsWith(name, tail);
        if (!isSignature)
            continue;
        if (!firstSignature)
            firstSignature = &member;
        if (name.find("schfdoppr") != std::string::npos)
            sellerTitle.push_back(&member);
    }
    // When no signature name points to the seller's title, only the first signature in the archive
    // is used.
    if (sellerTitle.empty() && firstSignature)
        sellerTitle.push_back(firstSignature);
    for (const ZipEntry* member : sellerTitle) {
        std::string text;
        // 0x30 is the DER tag of a sequence, the first byte of a binary signature, which is
        // encoded here. Other content is taken as Base64 text and only loses its whitespace;
        // Base64 of such a signature starts with "M", so the two forms do not clash.
        if (!member->data.empty() && static_cast<unsigned char>(member->data[0]) == 0x30) {
            text = base64Encode(toBytes(member->data));
        } else {
            for (const char c : member->data) {
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                    text += c;
            }
        }
        if (!text.empty())
            signatures.push_back(std::move(text));
    }
    return signatures;
}

// Takes two requests: the list of unsigned events gives the event id, then the content is fetched
// by document and event. A failure at any step returns an event with an empty id.
EdoLiteOperator::NoticeEvent EdoLiteOperator::fetchNoticeEvent(const std::string& documentId) {
    NoticeEvent event;
    const net::Response list = getRouted("events", kEventsTrue, kEventsLegacy, "application/json");
    if (list.status != 200)
        return event;
    std::string error;
    const JsonValue answer = parseJson(list.body, &error);
    if (!error.empty())
        return event;
    std::string eventId;
    for (const JsonValue& item : listItems(answer)) {
        const int64_t type = item.get("type").asInt64(0);
        std::string reference = item.get("document").get("id").asString();
        // The document may be named by a nested object or by a flat field; both forms are
        // accepted.
        if (reference.empty())
            reference = item.get("document_id").asString();
        if (reference != documentId || (type != 113 && type != 115))
            continue;
        std::string id = item.get("id").asString();
        // Covers an id sent as a number: 57 becomes "57", while zero and negative values count as
        // missing.
        if (id.empty() && item.get("id").asInt64(0) > 0)
            id = std::to_string(item.get("id").asInt64(0));
        if (!id.empty()) {
            // The first matching event in the server's order is taken.
            eventId = id;
            break;
        }
    }
    if (eventId.empty())
        return event;
    OpStatus ignored;
    const net::Response content =
        getRoutedById("event", "/api/v3/true-api/edo/incoming-documents/{id}/events/{event}/content",
                      "/incoming-documents/{id}/events/{event}/content", documentId, eventId, "*/*", ignored);
    if (content.status != 200 || content.body.empty())
        return event;
    // The id is set only once content has arrived, so a non-empty id guarantees non-empty content.
    event.eventId = eventId;
    event.content = toBytes(content.body);
    return event;
}

// Reads the same event list as fetchNoticeEvent but without its type filter, so a document can
// appear several times, once per event.
std::vector<AwaitingEvent> EdoLiteOperator::listAwaitingAnswer(OpStatus& status) {
    status.clear();
    std::vector<AwaitingEvent> list;
    const net::Response result = getRouted("events", kEventsTrue, kEventsLegacy, "application/json");
    if (result.status != 200)
        return list;
    std::string error;
    const JsonValue answer = parseJson(result.body, &error);
    if (!error.empty())
        return list;
    for (const JsonValue& item : listItems(answer)) {
        const std::string eventId = item.get("id").asString();
        const std::string documentId = item.get("document").get("id").asString();
        // Both ids are needed to address an event, so an entry lacking either is left out.
        if (!eventId.empty() && !documentId.empty())
            list.push_back({documentId, eventId});
    }
    return list;
}

// The body travels as Base64 text and the Content-Encoding header tells the server to decode it,
// so the two must change together. pathSuffix is appended directly and must start with a slash.
net::Response EdoLiteOperator::postCabinetBase64(const std::string& pathSuffix, const Bytes& bytes) {
    Headers headers = cabinetHeaders("application/json");
    headers.emplace_back("Content-Encoding", "base64");
    const net::Body body = net::Body::raw(base64Encode(bytes), "text/plain");
    const std::string path = "/bff-elk/g/edo-api/api/v1" + pathSuffix;
    return onCabinet([&](net::HttpClient& client) { return client.post(path, body, headers); });
}

} // namespace edo
