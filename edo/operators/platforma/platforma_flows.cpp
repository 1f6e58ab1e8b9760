// Document flows read page by page and turned into the rows the service
// lists: incoming formalized documents, documents waiting for our answer and
// incoming unformalized documents; and the lookup of one flow by its id.
#include "edo/core/dates.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Both the paged listing and the lookup by id start from this path, and both pass it through
// apiPath so that the settings' base path is applied.
const char* const kFlowsPath = "/document/public/api/v3/document-flows";
// Sent as page_size and also compared with the number of items received, so both uses must keep
// the same value. With kMaxPages it bounds one listing at 50 * 20 = 1000 flows.
constexpr int kPageSize = 50;
constexpr int kMaxPages = 20;
// In seconds: 30 * 24 * 3600 = 2592000. It is subtracted from the current time when the period
// gives no start.
constexpr int64_t kDefaultWindow = 2592000; // 30 days

} // namespace

// Returns the raw JSON text of each flow, which the callers parse themselves. A failed page sets
// the status and ends the reading, but the flows of the earlier pages are still returned, so a
// caller that needs a complete list must look at the status. The session and transport checks are
// left to periodFlows.
std::vector<std::string> PlatformaEdoOperator::listDocumentFlows(int64_t from, int64_t to, OpStatus& status) {
    std::vector<std::string> flows;
    std::string query =
        "?created_after=" + urlEncode(formatIsoUtc(from)) + "&created_before=" + urlEncode(formatIsoUtc(to));
    const std::string recipient =
        settings->boxId.empty() ? std::string() : "&recipient_id=" + urlEncode(settings->boxId);
    const auto http = client();
    // The whole window is read, whatever limit the caller had in mind: a
    // short page ends it, and so does the page cap.
    for (int page = 0; page < kMaxPages; ++page) {
        const net::Response reply = http->get(apiPath(kFlowsPath) + query + "&page=" + std::to_string(page) +
                                                  "&page_size=" + std::to_string(kPageSize) + recipient,
                                              headers("application/json"));
        if (reply.status != 200) {
            setStatus(status, CodeConnectionFailed, "Список документов не получен.",
                      httpResultTextWithError(reply));
            return flows;
        }
        std::vector<std::string> items = jsonArrayItems(reply.body);
        const size_t count = items.size();
        for (std::string& item : items)
            flows.push_back(std::move(item));
        // With 120 flows, pages 0 and 1 are full and page 2 brings 20, which ends the loop. With
        // exactly 100, page 2 comes back with no items and ends it the same way.
        if (count < static_cast<size_t>(kPageSize))
            break;
    }
    return flows;
}

// An empty result goes with a status already set, either by the transport check or by one of the
// two failures below.
std::string PlatformaEdoOperator::findDocumentFlow(const std::string& documentId, OpStatus& status) {
    status.clear();
    if (!transportAllowed(status))
        return {};
    const net::Response reply =
        client()->get(apiPath(kFlowsPath) + "?id=" + urlEncode(documentId) + "&page=0&page_size=5",
                      headers("application/json"));
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Документ у оператора не найден.",
                  httpResultTextWithError(reply));
        return {};
    }
    // The id is compared again here, so an item the service returns under another id is never
    // taken for the requested document. The item is a reference into the array, hence the explicit
    // move instead of a copy.
    for (std::string& item : jsonArrayItems(reply.body)) {
        if (jsonMemberText(item, "id") == documentId)
            return std::move(item);
    }
    // A 200 answer without the document gets a different code from a failed request, and the start
    // of the answer is kept as the detail.
    setStatus(status, CodeOperatorRefused, "Документ " + documentId + " не найден у Платформы ЭДО.",
              reply.excerpt(300));
    return {};
}

// False means that a precondition failed and nothing was requested from the flows list. True means
// only that the list was asked for: a page that failed is reported through the status, next to the
// flows read before it.
bool PlatformaEdoOperator::periodFlows(const ListPeriod& period, std::vector<std::string>& flows,
                                       OpStatus& status) {
    if (!sessionValid()) {
        setStatus(status, CodeSessionExpired, "Нет активной сессии с Платформой ЭДО.", "");
        return false;
    }
    if (!transportAllowed(status))
        return false;
    // Without our own box the recipient and sender checks cannot be made:
    // nothing is listed then.
    if (!requireOwnBox(status))
        return false;
    // The clock is read once, so with both bounds absent the window is exactly kDefaultWindow
    // long. A bound of zero or below counts as absent.
    const int64_t at = now();
    const int64_t from = period.from && *period.from > 0 ? *period.from : at - kDefaultWindow;
    const int64_t to = period.to && *period.to > 0 ? *period.to : at;
    flows = listDocumentFlows(from, to, status);
    return true;
}

std::vector<IncomingDocumentInfo> PlatformaEdoOperator::listIncoming(const ListPeriod& period,
                                                                     OpStatus& status) {
    status.clear();
    return listIncomingRows(period, status);
}

// Does not clear the status; both public callers do that first. A flow that readIncomingDocument
// rejects is left out without an error.
std::vector<IncomingDocumentInfo> PlatformaEdoOperator::listIncomingRows(const ListPeriod& period,
                                                                         OpStatus& status) {
    std::vector<IncomingDocumentInfo> rows;
    std::vector<std::string> flows;
    if (!periodFlows(period, flows, status))
        return rows;
    for (const std::string& flow : flows) {
        IncomingDocumentInfo row;
        if (readIncomingDocument(flow, settings->boxId, row))
            rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<AwaitingEvent> PlatformaEdoOperator::listAwaitingAnswer(OpStatus& status) {
    status.clear();
    ListPeriod period;
    period.limit = 200;
    const std::vector<IncomingDocumentInfo> rows = listIncomingRows(period, status);
    std::vector<AwaitingEvent> events;
    // A partial list is dropped here, whereas listIncoming hands over the rows it has together
    // with the failed status.
    if (status.code != 0)
        return events;
    for (const IncomingDocumentInfo& row : rows) {
        // The row's id fills both fields of the event, as no separate event id is read from the
        // flow.
        if (row.state == DocReceived || row.state == DocToAccept)
            events.push_back({row.id, row.id});
    }
    return events;
}

std::vector<IncomingFileInfo> PlatformaEdoOperator::listIncomingFiles(const ListPeriod& period,
                                                                      OpStatus& status) {
    status.clear();
    std::vector<IncomingFileInfo> rows;
    std::vector<std::string> flows;
    if (!periodFlows(period, flows, status))
        return rows;
    std::vector<std::string> senders;
    for (const std::string& flow : flows) {
        IncomingFileInfo row;
        if (!readIncomingFileFlow(flow, settings->boxId, row))
            continue;
        // The id is copied before the row is moved into the list, because the moved-from row can
        // no longer be relied on for it.
        senders.push_back(row.sender.edoId);
        rows.push_back(std::move(row));
    }
    // The senders are looked up in one call after all rows are collected, not row by row. The
    // lookup takes no status, so a sender missing from its result is no error: that row keeps what
    // was read from the flow.
    const std::map<std::string, PartyInfo> found = lookupSubscriber(senders, "gid");
    for (IncomingFileInfo& row : rows) {
        if (const auto it = found.find(row.sender.edoId); it != found.end())
            row.sender = it->second;
    }
    return rows;
}

} // namespace edo
