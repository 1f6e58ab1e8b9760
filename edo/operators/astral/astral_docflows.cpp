// Incoming Astral.EDO docflows: the lists of formalized and unformalized
// documents of a period, one docflow, its files with the sender's signature,
// the print form and the docflow's state.
#include <set>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// More rows than this are never read into one list.
const size_t kMaxIncomingRows = 1000;

// Secrets are masked in the whole text before it is cut to 300 characters; cutting first could
// leave part of a secret that the mask no longer recognises.
std::string docflowExcerpt(const JsonValue& docflow) {
    return net::maskSecrets(docflow.dump()).substr(0, 300);
}

// Tells a file name from a plain title: "act.pdf" passes and "act" does not.
bool hasDot(const std::string& name) {
    return name.find('.') != std::string::npos;
}

// The other side of a docflow as its "counterparty" object names it.
PartyInfo docflowParty(const JsonValue& docflow) {
    const JsonValue& party = docflow.get("counterparty");
    PartyInfo info;
    info.inn = party.get("inn").asString();
    info.kpp = party.get("kpp").asString();
    info.name = party.get("name").asString();
    info.edoId = party.get("id").asString();
    return info;
}

} // namespace

// Shared source of listIncoming() and listIncomingFiles(), which pick their own types from it.
// Unlike astralFetchPaged(), a failure on a later page discards the earlier ones and returns an
// empty list with the status set.
std::vector<JsonValue> AstralEdoOperator::incomingDocflows(const ListPeriod& period, OpStatus& status) {
    // The limit sets the size of a page, not the total: 0 gives 100, 50 stays 50 and 800 becomes
    // 500. Reading goes on page after page up to the row cap.
    const int32_t count = period.limit <= 0 ? 100 : std::min<int32_t>(period.limit, 500);
    std::string query = "?count=" + std::to_string(count);
    // A bound that is missing or not positive is left out of the query, which leaves the period
    // open on that side.
    if (period.from && *period.from > 0)
        query += "&From=" + urlEncode(formatIsoUtc(*period.from));
    if (period.to && *period.to > 0)
        query += "&To=" + urlEncode(formatIsoUtc(*period.to));
    const auto http = sessionClient();
    std::vector<JsonValue> rows;
    // Offsets can shift when documents arrive between two requests, so a docflow may show up on
    // two pages. The set of ids keeps the first copy only.
    std::set<std::string> seen;
    for (size_t offset = 0;; offset += static_cast<size_t>(count)) {
        const std::string path = apiPath("/api/v2/docflows/incoming") + query +
                                 (offset > 0 ? "&offset=" + std::to_string(offset) : "");
        const net::Response reply = http->get(path, headers());
        if (reply.status != 200) {
            setStatus(status, CodeConnectionFailed, "Список входящих Астрал.ЭДО не получен.",
                      httpResultText(reply));
            return {};
        }
        const JsonValue page = parseJson(reply.body);
        const std::vector<JsonValue>& items = jsonDataItems(page);
        size_t fresh = 0;
        for (const JsonValue& item : items) {
            const std::string id = item.get("id").asString();
            if (!id.empty() && !seen.insert(id).second)
                continue;
            // Rows without an id are kept but do not count as new, and both callers skip them
            // later.
            if (!id.empty())
                ++fresh;
            rows.push_back(item);
            if (rows.size() >= kMaxIncomingRows)
                return rows;
        }
        // A short page ends the list. A full page with nothing new ends it too; otherwise a server
        // that kept returning the same page would hold the loop forever.
        if (items.size() < static_cast<size_t>(count) || fresh == 0)
            return rows;
    }
}

// Gives the formalized documents: "Informal" docflows belong to listIncomingFiles(), and
// "Template" ones appear in neither list. If the reading fails, the loop has nothing to walk and
// an empty list is returned with the error.
std::vector<IncomingDocumentInfo> AstralEdoOperator::listIncoming(const ListPeriod& period,
                                                                  OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    std::vector<IncomingDocumentInfo> rows;
    for (const JsonValue& item : incomingDocflows(period, status)) {
        const std::string type = item.get("type").asString();
        const std::string id = item.get("id").asString();
        if (type == "Informal" || type == "Template" || id.empty())
            continue;
        IncomingDocumentInfo row;
        row.id = id;
        row.number = numberFromDocumentName(item.get("name").asString());
        row.date = parseIsoDateTimeWithZone(item.get("creationDate").asString());
        // A docflow signed, completed or refused at Astral.EDO (in its
        // cabinet, say) was answered there: the service then moves a document
        // still waiting for our answer to that state. One the sender annulled
        // or revoked becomes cancelled; any other status leaves it alone.
        row.state = astralAnswerState(item.get("status").asString());
        // Answered covers both consent and refusal. A cancelled docflow is not an answer of ours
        // and is flagged separately on the next line.
        row.answered = row.state == DocSigned || row.state == DocCompleted || row.state == DocRejected;
        row.withdrawnBySender = row.state == DocCancelled;
        // "Ucd" is tested first, so a docflow with that primary document gets 2 whatever its type.
        // Otherwise "Utd" gives 0 and any other type 3.
        row.kind = item.get("primaryDocumentType").asString() == "Ucd" ? 2 : (type == "Utd" ? 0 : 3);
        row.seller = docflowParty(item);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The counterpart of listIncoming() for free-form files: the same reading, but only "Informal"
// docflows with an id are taken.
std::vector<IncomingFileInfo> AstralEdoOperator::listIncomingFiles(const ListPeriod& period,
                                                                   OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    std::vector<IncomingFileInfo> rows;
    for (const JsonValue& item : incomingDocflows(period, status)) {
        const std::string id = item.get("id").asString();
        if (item.get("type").asString() != "Informal" || id.empty())
            continue;
        IncomingFileInfo row;
        row.id = id;
        row.title = item.get("name").asString();
        // A title without a dot is not passed off as a file name; the field stays empty and the
        // title still carries the text.
        row.fileName = hasDot(row.title) ? row.title : std::string();
        row.date = parseIsoDateTimeWithZone(item.get("creationDate").asString());
        const std::string word = item.get("status").asString();
        // The flag stays true after the answer, for signed, completed and rejected files alike. It
        // is false for exactly those words that end in state 5 below, so a new status word must be
        // added in both places.
        row.signRequested = word == "ResponseSignatureRequired" || word == "NeedToSignReceiptConfirmation" ||
                            word == "Signed" || word == "Completed" || word == "Rejected";
        if (word == "Signed" || word == "Completed")
            row.state = 3;
        else if (word == "Rejected")
            row.state = 4;
        else if (word == "ResponseSignatureRequired" || word == "NeedToSignReceiptConfirmation")
            row.state = 0;
        else
            row.state = 5;
        row.sender = docflowParty(item);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Does not clear the status, and callers test its code right after the call, so they must pass in
// a clear one. The id must be that of a docflow, not of a document within it.
JsonValue AstralEdoOperator::getDocflow(const std::string& id, OpStatus& status) {
    std::string path;
    if (!astralIdPath("/api/v1/docflows/{id}", id, path, status))
        return {};
    const net::Response reply = sessionClient()->get(apiPath(path), headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Документооборот Астрал.ЭДО не получен.",
                  httpResultText(reply));
        return {};
    }
    return parseJson(reply.body);
}

// Fetches any file by its document id; download() uses it for the document and for its signature.
// It accepts any content type because the body is returned byte for byte. The status must be clear
// on entry, as with getDocflow().
Bytes AstralEdoOperator::getDocumentFile(const std::string& id, OpStatus& status) {
    std::string path;
    if (!astralIdPath("/api/v1/docflows/documents/{id}", id, path, status))
        return {};
    const net::Response reply = sessionClient()->get(apiPath(path), headers("*/*"));
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Файл из Астрал.ЭДО не скачан.", httpResultText(reply));
        return {};
    }
    return toBytes(reply.body);
}

// Follows the ids step by step: the docflow names its primary document and the signature, and each
// is fetched as a separate file. The content is returned only when every step succeeds, never a
// document whose signature failed to arrive.
DocumentContent AstralEdoOperator::download(const std::string& documentId, OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    const JsonValue docflow = getDocflow(documentId, status);
    if (status.code != 0)
        return {};
    const std::string primary = docflow.get("primaryDocumentId").asString();
    if (primary.empty()) {
        setStatus(status, CodeConnectionFailed, "Астрал.ЭДО не назвал первичный документ.",
                  docflowExcerpt(docflow));
        return {};
    }
    DocumentContent content;
    content.bytes = getDocumentFile(primary, status);
    if (status.code != 0)
        return {};
    content.encoding = xmlEncodingOf(content.bytes);
    // Only a docflow without a signature id has no sender's signature; one
    // that does not come down fails the download, so the next
    // synchronisation fetches the document again.
    const std::string signatureId = docflow.get("primaryDocumentSignatureId").asString();
    if (!signatureId.empty()) {
        const Bytes file = getDocumentFile(signatureId, status);
        if (status.code != 0)
            return {};
        // The signature may come as binary DER or as base64 text. DER with a two-byte length
        // starts with bytes 30 82 in hex, which base64 writes as "MI", so these two letters mark
        // the text form. Anything else is taken as binary.
        if (file.size() >= 2 && file[0] == 'M' && file[1] == 'I')
            content.signature = base64Decode(bytesToString(file));
        else
            content.signature = file;
    }
    return content;
}

// Despite its name the file id is a docflow id, the one listIncomingFiles() puts in a row; the
// actual file is found through the primary document.
Bytes AstralEdoOperator::downloadFile(const std::string& fileId, std::string& fileName, OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    const JsonValue docflow = getDocflow(fileId, status);
    if (status.code != 0)
        return {};
    const std::string primary = docflow.get("primaryDocumentId").asString();
    if (primary.empty()) {
        setStatus(status, CodeConnectionFailed, "Астрал.ЭДО не назвал файл документа.",
                  docflowExcerpt(docflow));
        return {};
    }
    const std::string name = docflow.get("name").asString();
    // Without a dot in the docflow's name the caller's file name is left as it was, so a default
    // set before the call survives.
    if (hasDot(name))
        fileName = name;
    return getDocumentFile(primary, status);
}

Bytes AstralEdoOperator::printForm(const std::string& documentId, OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    const JsonValue docflow = getDocflow(documentId, status);
    if (status.code != 0)
        return {};
    std::string path;
    if (!astralIdPath("/api/v1/docflows/documents/{id}/visualization",
                      docflow.get("primaryDocumentId").asString(), path, status))
        return {};
    const net::Response reply = sessionClient()->get(apiPath(path), headers("*/*"));
    // Status 200 is not proof of a print form, so the body must also begin with the PDF signature
    // "%PDF"; an error page sent with 200 is rejected here.
    if (reply.status != 200 || reply.body.size() < 4 || reply.body.compare(0, 4, "%PDF") != 0) {
        setStatus(status, CodeConnectionFailed, "Печатная форма Астрал.ЭДО не получена.",
                  httpResultText(reply));
        return {};
    }
    return toBytes(reply.body);
}

// Returns 0 on failure, so the status has to be checked before the number is used. It goes
// straight to getDocflow() without requireSession(), with the token and box id as they stand. The
// code comes from astralStatusCode(), not from the astralAnswerState() mapping that listIncoming()
// uses.
int32_t AstralEdoOperator::documentState(const std::string& documentId, OpStatus& status) {
    status.clear();
    const JsonValue docflow = getDocflow(documentId, status);
    if (status.code != 0)
        return 0;
    return astralStatusCode(docflow.get("status").asString());
}

} // namespace edo
