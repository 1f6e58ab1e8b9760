// What the service needs about one listed document: its file with the
// sender's signature, the file of an unformalized document or of a reply,
// the operator's printed form, the document's state, and the state of the
// title's transfer to the marking system.
#include "edo/core/text.h"
#include "edo/operators/operator_helpers.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Fetches the content and the states of single documents by id. An id is checked and encoded
// before it enters a path, and a request that fails leaves an error in the status with an empty or
// partly filled result. downloadFile() and replyDocumentContent() share documentFile(), which
// leaves clearing the status and checking the transport to its callers. download() combines two
// requests and succeeds only if the second does not fail either. documentState() is the exception:
// it turns a failed search into an ordinary state.
const char* const kDocuments = "/document/public/api/v3/documents/";
// Signatures and printed forms are asked for under v4, the content under v3. The paths end in a
// slash because the encoded id is appended directly.
const char* const kDocumentsV4 = "/document/public/api/v4/documents/";
const char* const kTransfers = "/crpt/public/api/v3/true-label/title-transfers/";

// Looks at the leading marker of the data, so an error page sent with status 200 is not handed on
// as a printed form. Fewer than four bytes are never a PDF.
bool isPdf(const std::string& body) {
    return body.size() >= 4 && body.compare(0, 4, "%PDF") == 0;
}

} // namespace

// Loads the file first and the signature second. A 404 for the signature still gives a successful
// result with the signature field empty, so the caller must expect that.
DocumentContent PlatformaEdoOperator::download(const std::string& documentId, OpStatus& status) {
    status.clear();
    DocumentContent content;
    std::string id;
    // Either check sets the status itself, and a refused id stops here before the transport is
    // looked at.
    if (!platformaPathId(documentId, id, status) || !transportAllowed(status))
        return content;
    const auto http = client();
    const net::Response file = http->get(apiPath(kDocuments + id + "/content"), headers("application/xml"));
    if (file.status != 200) {
        setStatus(status, CodeConnectionFailed, "Документ не загружен.", httpResultTextWithError(file));
        return content;
    }
    content.bytes = toBytes(file.body);
    content.encoding = xmlEncodingOf(content.bytes);
    const net::Response signature =
        http->get(apiPath(kDocumentsV4 + id + "/signature"), headers("application/json"));
    if (signature.status == 200) {
        const std::string value = jsonFindString(signature.body, "value");
        if (!value.empty())
            content.signature = base64Decode(value);
    } else if (signature.status != 404) {
        // Only "there is none" lets the document be stored without the
        // sender's signature; anything else leaves it for the next exchange.
        setStatus(status, CodeConnectionFailed,
                  "Подпись отправителя не загружена — документ будет загружен при следующем обмене.",
                  httpResultTextWithError(signature));
        // Returns an empty object instead of the content already loaded, so the caller has nothing
        // it could store without the signature.
        return {};
    }
    return content;
}

// The file name argument is not filled in, so the caller keeps whatever name it had.
Bytes PlatformaEdoOperator::downloadFile(const std::string& fileId, std::string&, OpStatus& status) {
    status.clear();
    if (!transportAllowed(status))
        return {};
    return documentFile(fileId, "Файл документа не загружен.", status);
}

// Neither clears the status nor checks the transport; the caller is expected to have done both.
Bytes PlatformaEdoOperator::replyDocumentContent(const std::string& documentId, OpStatus& status) {
    return documentFile(documentId, "Ответный документ не загружен.", status);
}

// The failure text comes from the caller, so one request serves several kinds of file. Empty bytes
// can also mean an empty file, so success is read from the status.
Bytes PlatformaEdoOperator::documentFile(const std::string& documentId, const std::string& failure,
                                         OpStatus& status) {
    std::string id;
    if (!platformaPathId(documentId, id, status))
        return {};
    const net::Response reply = client()->get(apiPath(kDocuments + id + "/content"), headers("*/*"));
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, failure, httpResultTextWithError(reply));
        return {};
    }
    return toBytes(reply.body);
}

Bytes PlatformaEdoOperator::printForm(const std::string& documentId, OpStatus& status) {
    status.clear();
    std::string id;
    if (!platformaPathId(documentId, id, status) || !transportAllowed(status))
        return {};
    const net::Response reply =
        client()->get(apiPath(kDocumentsV4 + id + "/watermarked-content"), headers("application/pdf, */*"));
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Печатная форма оператора не получена.",
                  httpResultTextWithError(reply));
        return {};
    }
    // Status 200 alone is not trusted. The start of the answer goes into the detail, because it
    // often says what came in place of the form.
    if (!isPdf(reply.body)) {
        setStatus(status, CodeOperatorRefused, "Оператор вернул не PDF вместо печатной формы.",
                  reply.excerpt(200));
        return {};
    }
    return toBytes(reply.body);
}

// Does not report failures: if the document flow cannot be found, the status is cleared and the
// state is DocReceived. A caller therefore cannot tell "unknown" from "received".
int32_t PlatformaEdoOperator::documentState(const std::string& documentId, OpStatus& status) {
    status.clear();
    const std::string flow = findDocumentFlow(documentId, status);
    if (status.code != 0) {
        status.clear();
        return DocReceived;
    }
    return platformaStatusCode(platformaFlowStatus(flow));
}

TitleTransferState PlatformaEdoOperator::titleTransferStatus(const std::string& documentId,
                                                             OpStatus& status) {
    status.clear();
    TitleTransferState state;
    std::string id;
    if (!platformaPathId(documentId, id, status) || !transportAllowed(status))
        return state;
    const auto http = client();
    const net::Response reply = http->get(apiPath(kTransfers + id), headers("application/json"));
    // No transfer recorded is a normal answer, not an error: the state comes back empty with a
    // clear status. An empty list below ends the same way.
    if (reply.status == 404)
        return state;
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Состояние передачи в Честный знак не получено.",
                  httpResultTextWithError(reply));
        return state;
    }
    std::string chosen;
    std::string best;
    bool any = false;
    // Picks the newest entry by its "updated" text, or "instant" where that is missing. The texts
    // are compared as strings, which follows time only if they share one format. On equal keys the
    // later item wins: for b, d, d, c the third is chosen.
    for (const std::string& item : jsonArrayItems(reply.body)) {
        std::string key = jsonMemberText(item, "updated");
        if (key.empty())
            key = jsonMemberText(item, "instant");
        if (!any || key >= best) {
            any = true;
            best = key;
            chosen = item;
        }
    }
    if (!any)
        return state;
    state.state = jsonMemberText(chosen, "status");
    state.receiptId = jsonMemberText(chosen, "externalId");
    state.updated = best;
    state.title = titleTransferStateText(state.state);
    // Only a failed transfer has its details fetched; other states are complete already and cost
    // no second request.
    if (state.state != "FAILED" && state.state != "FAILED_TO_SEND")
        return state;
    // An entry without its own id falls back to the document's id. The fallback is raw, so it
    // passes the path check again like any other.
    std::string transferId = jsonMemberText(chosen, "id");
    if (transferId.empty())
        transferId = documentId;
    OpStatus refused;
    if (!platformaPathId(transferId, id, refused))
        return state; // the details are extra: a transfer id that would leave its segment is not asked for
    const net::Response details =
        http->get(apiPath(kTransfers + id + "/details"), headers("application/json, */*"));
    // A failed details request is not reported, since the state itself is already known. Without a
    // description, the first part of the answer is shown instead.
    if (details.status == 200) {
        state.details = jsonMemberText(details.body, "description");
        if (state.details.empty())
            state.details = details.excerpt(500);
    }
    return state;
}

} // namespace edo
