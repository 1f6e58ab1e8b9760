// Answers built by the service: the reply document is created inside the
// document's flow (or an unsigned universal message is sent instead), its
// bytes are downloaded for our detached signature, and only the signature
// goes back.
#include "edo/core/text.h"
#include "edo/core/trace.h"
#include "edo/operators/platforma/platforma_internal.h"
#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Ends with a slash because the document id is appended directly.
const char* const kDocuments = "/document/public/api/v3/documents/";
const char* const kJsonUtf8 = "application/json;charset=UTF-8";

bool isReceipt(const ReplyRequest& request) {
    return request.kind == ReplyReceipt;
}

// Downloads the reply into the prepared answer; an empty file is no answer.
void downloadReply(PlatformaEdoOperator& op, FileToSign& prepared, const std::string& emptyMessage,
                   OpStatus& status) {
    // Expects prepared.id to be set already. Content is checked for emptiness only when the
    // download reported no error, so an earlier error keeps its own message.
    prepared.content = op.replyDocumentContent(prepared.id, status);
    if (status.code == 0 && prepared.content.empty())
        setStatus(status, CodeOperatorRefused, emptyMessage, prepared.id);
}

} // namespace

// There are three outcomes: content to sign under prepared.id, nothingToSign when the answer has
// already gone or needs no signature, or an error in status. The caller must look at status first,
// because the id may be filled in even when a later step failed.
FileToSign PlatformaEdoOperator::prepareReply(const std::string& documentId, const ReplyRequest& request,
                                              OpStatus& status) {
    status.clear();
    FileToSign prepared;
    // Our own box decides which answers in the flow are ours: without it
    // nothing is prepared.
    if (!transportAllowed(status) || !requireOwnBox(status))
        return prepared;
    const std::string flow = findDocumentFlow(documentId, status);
    if (status.code != 0)
        return prepared;
    // Cancellation answers leave before the search below: replyTypeWords has no words for them, so
    // an existing answer would never be found that way.
    if (request.kind == ReplyCancelAccept || request.kind == ReplyCancelDecline)
        return prepareCancellationReply(flow, request, status);
    // Limiting the search to our own box keeps the counterparty's reply of the same type from
    // being taken for ours.
    const std::string existing = findSlaveDocument(settings->boxId, flow, replyTypeWords(request.kind));
    if (!existing.empty()) {
        prepared.id = jsonMemberText(existing, "id");
        // A reply still marked as new was created but not signed, for instance when an earlier run
        // stopped before the signature. Its id is used again and its bytes are downloaded, so no
        // second reply is created. Any other status means there is nothing left to sign.
        if (!isNewFlowStatus(existing)) {
            prepared.nothingToSign = true;
            return prepared;
        }
    } else {
        // The buyer's title has to exist as a document, so it skips the message. A receipt or a
        // clarification first goes as a universal message, which needs no signature from us.
        if (request.kind != ReplyBuyerTitle) {
            const std::string sender = jsonMemberText(jsonMemberRaw(flow, "sender"), "id");
            if (sendUniversalMessage(documentId, sender, request, status, "")) {
                prepared.nothingToSign = true;
                return prepared;
            }
            // False with a zero code means only that the message did not go through, and a reply
            // document is tried next. A non-zero code, such as a lost connection or a refused
            // login, ends the attempt.
            if (status.code != 0)
                return prepared;
        }
        prepared.id = requestReplyDocument(documentId, request, status);
        if (status.code != 0)
            return prepared;
    }
    downloadReply(*this, prepared, "Платформа ЭДО вернула пустой ответный документ.", status);
    return prepared;
}

// Asks the service to build the reply and returns the id of the new document, or an empty string
// with the reason in status. The bytes are not fetched here; the callers do that with
// downloadReply.
std::string PlatformaEdoOperator::requestReplyDocument(const std::string& documentId,
                                                       const ReplyRequest& request, OpStatus& status) {
    // The person is empty when the name has fewer than two words or an initial in second place:
    // «Иванов И.И.» is refused here, «Иванов Иван» passes.
    const std::string person = signerPersonJson(request.signerName);
    if (person.empty()) {
        setStatus(status, CodeOperatorRefused,
                  "ФИО подписанта нужно полностью — «Фамилия Имя Отчество», а не «" + request.signerName +
                      "» (Настройки → ЭДО → Подписи).",
                  "signer=" + request.signerName);
        return {};
    }
    std::string id;
    if (!platformaPathId(documentId, id, status))
        return {};
    // For a receipt this object is the whole body, for a rejection it is nested in the body, and
    // the acceptance takes only the person.
    const std::string signer = signerObjectJson(person, request.signerPosition);
    std::string path = kDocuments + id;
    std::string body;
    std::string refusal;
    // Every kind other than a receipt or a buyer's title ends up at the rejection address, so a
    // caller with another kind must change it first, as prepareCancellationReply does.
    if (request.kind == ReplyReceipt) {
        path += "/notification";
        body = signer;
        refusal = "Платформа ЭДО не сформировала извещение о получении.";
    } else if (request.kind == ReplyBuyerTitle) {
        path += "/acceptance";
        body = acceptanceBody(request, person);
        refusal = "Платформа ЭДО не сформировала титул покупателя.";
    } else {
        path += "/rejection";
        body = rejectionBody(request, signer);
        refusal = "Платформа ЭДО не сформировала уведомление об уточнении.";
    }
    const net::Response reply =
        client()->put(apiPath(path), net::Body::jsonText(body, kJsonUtf8), headers("application/json"));
    if (reply.status != 200 && reply.status != 201) {
        setStatus(status, CodeOperatorRefused, refusal, httpResultTextWithError(reply));
        return {};
    }
    const std::string replyId = jsonMemberText(reply.body, "id");
    if (replyId.empty())
        setStatus(status, CodeOperatorRefused, "Платформа ЭДО не вернула id ответного документа.",
                  reply.excerpt(300));
    return replyId;
}

// True means the service took the message. False with a zero code lets the caller fall back to a
// reply document, while false with a non-zero code means the caller must stop. Keep the two apart
// when adding a return.
bool PlatformaEdoOperator::sendUniversalMessage(const std::string& documentId,
                                                const std::string& recipientBoxId,
                                                const ReplyRequest& request, OpStatus& status,
                                                const std::string& word) {
    status.clear();
    // Only the status of this call is looked at; our own id is then read from settings->boxId.
    ownSubscriberGid(status);
    if (status.code != 0)
        return false;
    const std::string person = signerPersonJson(request.signerName);
    // Missing data is not an error here, so the code stays zero. For an incomplete signer name the
    // caller then reaches requestReplyDocument, which reports it with an explanation.
    if (settings->boxId.empty() || recipientBoxId.empty() || person.empty())
        return false;
    std::string id;
    if (!platformaPathId(documentId, id, status))
        return false;
    // A word given by the caller wins; otherwise the kind decides between ACK for a receipt and
    // REJECTION for everything else.
    const std::string statusWord = !word.empty() ? word : isReceipt(request) ? "ACK" : "REJECTION";
    // A receipt always carries the fixed text, even when the request has a reason.
    std::string description = isReceipt(request) ? std::string("Документ получен") : request.reason;
    if (description.empty())
        description = "Документ не принят";
    const std::string body = universalMessageBody(settings->boxId, recipientBoxId, statusWord,
                                                  utf8Prefix(description, 1000), person);
    const net::Response reply =
        client()->post(apiPath(kDocuments + id + "/universal-message"), net::Body::jsonText(body, kJsonUtf8),
                       headers("application/json"));
    if (!reply.answered()) {
        setStatus(status, CodeConnectionFailed, "Платформа ЭДО недоступна.", httpResultTextWithError(reply));
        return false;
    }
    // A login refusal gets a code because the caller must not go on to create a reply document
    // with the same login.
    if (reply.status == 401 || reply.status == 403) {
        setStatus(status, CodeLoginRefused, "Платформа ЭДО не пустила отправить ответ.",
                  httpResultTextWithError(reply));
        return false;
    }
    if (reply.status == 200 || reply.status == 201 || reply.status == 202)
        return true;
    // The refusal goes to the trace and not into status: a code set here would stop the caller
    // from trying a reply document.
    trace("Платформа ЭДО, универсальное сообщение " + statusWord + " на " + documentId +
          " не принято: " + httpResultTextWithError(reply));
    // A refusal the service does not take as "REJECTION" may still go as a correction.
    if (word.empty() && statusWord == "REJECTION")
        return sendUniversalMessage(documentId, recipientBoxId, request, status, "CORRECTION");
    return false;
}

// Works on the flow that prepareReply has already loaded, after its transport and own box checks.
// An agreement signs the offer document itself, while a refusal goes as a message or, failing
// that, as a rejection document addressed to the offer.
FileToSign PlatformaEdoOperator::prepareCancellationReply(const std::string& flow,
                                                          const ReplyRequest& request, OpStatus& status) {
    FileToSign prepared;
    std::string offer;
    // The loop does not stop at the first match, so with several cancellation documents in the
    // flow the last one is answered.
    for (const std::string& item : jsonArrayItems(jsonMemberRaw(flow, "slaves"))) {
        if (!item.empty() && item.front() == '{' && isCancellationDocument(item))
            offer = item;
    }
    if (offer.empty()) {
        setStatus(status, CodeOperatorRefused,
                  "Предложения об аннулировании по этому документу у оператора нет.", "");
        return prepared;
    }
    const std::string offerId = jsonMemberText(offer, "id");
    const std::string offerSender = jsonMemberText(jsonMemberRaw(offer, "sender"), "id");
    // The comparison is made only when our box is known, so that two empty ids do not count as our
    // own offer.
    if (!settings->boxId.empty() && settings->boxId == offerSender) {
        setStatus(status, CodeOperatorRefused, "Аннулирование предложили мы — ответить должен контрагент.",
                  "");
        return prepared;
    }
    const std::string word = platformaFlowStatus(offer);
    // The offer has been answered already, so running this again neither signs nor sends anything.
    if (word == "ACCEPTED" || word == "REJECTED") {
        prepared.nothingToSign = true;
        return prepared;
    }
    if (request.kind == ReplyCancelAccept) {
        // The agreement is our signature on the offer itself.
        prepared.id = offerId;
        downloadReply(*this, prepared, "Платформа ЭДО вернула пустое предложение об аннулировании.", status);
        return prepared;
    }
    // The request is const, so a copy is changed. The kind ReplyClarification leads
    // requestReplyDocument to the rejection address, and the reason gets a default that speaks of
    // the cancellation.
    ReplyRequest refusal = request;
    refusal.kind = ReplyClarification;
    if (refusal.reason.empty())
        refusal.reason = "Не согласны с аннулированием документа";
    // The word is CORRECTION from the start, which also switches off the retry inside
    // sendUniversalMessage.
    if (sendUniversalMessage(offerId, offerSender, refusal, status, "CORRECTION")) {
        prepared.nothingToSign = true;
        return prepared;
    }
    if (status.code != 0)
        return prepared;
    prepared.id = requestReplyDocument(offerId, refusal, status);
    if (status.code == 0)
        downloadReply(*this, prepared, "Платформа ЭДО вернула пустой ответный документ.", status);
    return prepared;
}

// For an unformalized document the buyer's title has no separate reply: the file itself is
// downloaded and signed. All other kinds go through prepareReply, with the file id as the document
// id.
FileToSign PlatformaEdoOperator::prepareFileReply(const std::string& fileId, const ReplyRequest& request,
                                                  OpStatus& status) {
    if (request.kind != ReplyBuyerTitle)
        return prepareReply(fileId, request, status);
    // The recipient signs the unformalized document itself.
    status.clear();
    FileToSign prepared;
    if (!transportAllowed(status) || !requireOwnBox(status))
        return prepared;
    const std::string flow = findDocumentFlow(fileId, status);
    if (status.code != 0)
        return prepared;
    // Set before the status is looked at, so the result names the file even when there is nothing
    // to sign.
    prepared.id = fileId;
    const std::string word = platformaFlowStatus(flow);
    if (word == "ACCEPTED") {
        prepared.nothingToSign = true;
        return prepared;
    }
    if (word == "REJECTED") {
        setStatus(status, CodeOperatorRefused, "По документу уже отправлен отказ.", "");
        return prepared;
    }
    downloadReply(*this, prepared, "Платформа ЭДО вернула пустой файл.", status);
    return prepared;
}

// The prefix of prepared.id chooses the route: "etrn:123" sends the signature to waybill title
// "123", and an id without the prefix goes to an ordinary document. Code that prepares waybill
// answers must keep this prefix.
void PlatformaEdoOperator::submitReplySignature(const FileToSign& prepared, const Bytes& signature,
                                                OpStatus& status) {
    status.clear();
    if (!transportAllowed(status))
        return;
    if (prepared.id.compare(0, 5, "etrn:") == 0)
        putWaybillTitleSignature(prepared.id.substr(5), signature, status);
    else
        putDocumentSignature(prepared.id, signature, status);
}

// Shared by replies and by our own outgoing documents. It does not clear status, so the callers
// must come here with a zero code if they want to read the result from it.
void PlatformaEdoOperator::putDocumentSignature(const std::string& documentId, const Bytes& signature,
                                                OpStatus& status) {
    std::string id;
    if (!platformaPathId(documentId, id, status))
        return;
    // Base64 text contains no quotes or backslashes, so it can be put into the JSON without
    // escaping.
    const net::Response reply = client()->put(
        apiPath("/document/public/api/v4/documents/" + id + "/signature"),
        net::Body::jsonText("{\"value\":\"" + base64Encode(signature) + "\"}", "application/json"),
        headers("application/json"));
    // A conflict is accepted like a success, so sending a signature again for the same document is
    // not reported as a failure.
    if (reply.status == 200 || reply.status == 201 || reply.status == 202 || reply.status == 409)
        return;
    setStatus(status, CodeOperatorRefused, "Платформа ЭДО не приняла подпись.",
              httpResultTextWithError(reply));
}

} // namespace edo
