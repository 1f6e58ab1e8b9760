// Answers built by Astral.EDO: a docflow action (confirm receipt, sign,
// reject) makes the service prepare the answer document and publish a
// signing request for it; its file is signed by the program and the
// signature posted back. Also the refusals of own titles and the sending of
// an unformalized document.
#include <algorithm>
#include <chrono>
#include <thread>

#include "edo/core/text.h"
#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Exact, case-sensitive match: an action the service spells otherwise counts as not offered.
bool offered(const std::vector<std::string>& actions, const std::string& name) {
    return std::find(actions.begin(), actions.end(), name) != actions.end();
}

// An empty list becomes a word instead of an empty string, so the detail built in prepareReply
// still reads as a sentence.
std::string joinNames(const std::vector<std::string>& names) {
    if (names.empty())
        return "ничего";
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The message must come without closing punctuation: with no reason in the reply it gets a full
// stop, otherwise a colon and the reason.
std::string withReason(const std::string& message, const net::Response& reply) {
    const std::string reason = astralErrorText(reply);
    return message + (reason.empty() ? "." : ": " + reason);
}

} // namespace

// An empty list means either that nothing is offered or that the request failed, so the caller has
// to look at status to tell the two apart. Status is written only on failure and is not cleared
// here; prepareReply clears it beforehand.
std::vector<std::string> AstralEdoOperator::docflowActions(const std::string& id, OpStatus& status) {
    std::string path;
    if (!astralIdPath("/api/v1/docflows/{id}/actions", id, path, status))
        return {};
    const net::Response reply = sessionClient()->get(apiPath(path), headers());
    if (reply.status != 200) {
        setStatus(status, CodeConnectionFailed, "Астрал.ЭДО не сообщил доступные действия.",
                  httpResultText(reply));
        return {};
    }
    std::vector<std::string> names;
    // The parsed tree stays in a local because jsonDataItems returns a reference, not a copy, and
    // the loop reads through it.
    const JsonValue parsed = parseJson(reply.body);
    for (const JsonValue& item : jsonDataItems(parsed))
        names.push_back(item.asString());
    return names;
}

// False has two meanings: with status.code at 0 no matching request exists yet, with any other
// code the search itself failed. Status is not cleared here, so it must be clean on entry or an
// old error will look like a failed search.
bool AstralEdoOperator::findSigningRequest(const std::string& docflowId, int32_t kind, FileToSign& result,
                                           OpStatus& status) {
    const auto http = sessionClient();
    const net::Response list = http->get(apiPath("/api/v1/cryptography/requests"), headers());
    if (list.status != 200) {
        setStatus(status, CodeConnectionFailed, "Запросы на подпись Астрал.ЭДО не получены.",
                  httpResultText(list));
        return false;
    }
    const JsonValue parsed = parseJson(list.body);
    for (const JsonValue& item : jsonDataItems(parsed)) {
        if (item.get("docflowId").asString() != docflowId)
            continue;
        // The list is matched by docflow only. What kind of answer a request stands for is learned
        // from its file, so the file of each request of this docflow is downloaded until one fits.
        const std::string requestId = item.get("id").asString();
        std::string path;
        if (!astralIdPath("/api/v1/cryptography/requests/{id}/file", requestId, path, status))
            return false;
        const net::Response file = http->get(apiPath(path), headers("*/*"));
        if (file.status != 200) {
            setStatus(status, CodeConnectionFailed, "Файл на подпись из Астрал.ЭДО не скачан.",
                      httpResultText(file));
            return false;
        }
        const Bytes bytes = toBytes(file.body);
        if (astralReplyKindOfFile(bytes) == kind) {
            // The id stored is that of the signing request, not of the docflow:
            // submitReplySignature puts it into its path. The content is the exact bytes the
            // signature has to cover.
            result.id = requestId;
            result.content = bytes;
            result.nothingToSign = false;
            return true;
        }
    }
    return false;
}

// Works in a fixed order: look for a request that is already waiting, ask which actions are
// offered, send the action, then poll until the request appears. The result is either a file to
// sign, a result marked nothingToSign, or an empty one with the reason in status.
FileToSign AstralEdoOperator::prepareReply(const std::string& documentId, const ReplyRequest& request,
                                           OpStatus& status) {
    status.clear();
    // Astral.EDO has no answer to a cancellation offer of its own: rejecting
    // the docflow would refuse the document itself.
    if (request.kind == ReplyCancelAccept || request.kind == ReplyCancelDecline) {
        setStatus(
            status, CodeNotPossible,
            std::string("Ответ на предложение об аннулировании через Астрал.ЭДО программа не отправляет — "
                        "ответьте в кабинете ") +
                astralCabinetHost + ".",
            "");
        return {};
    }
    if (!requireSession(status))
        return {};
    FileToSign result;
    // Searching before sending any command makes a repeated call pick up the answer prepared
    // earlier instead of ordering another. A failed search also stops here, since going on could
    // issue a command while a request is already waiting.
    if (findSigningRequest(documentId, request.kind, result, status) || status.code != 0)
        return status.code == 0 ? result : FileToSign{};
    const std::vector<std::string> actions = docflowActions(documentId, status);
    if (status.code != 0)
        return {};

    std::string actionPath;
    std::string body = "{}";
    // An explicit receipt confirmation is preferred, and signing the automatic transactions is the
    // second choice. If neither is offered, there is no receipt to give, which is a normal outcome
    // and leaves status clear.
    if (request.kind == ReplyReceipt) {
        if (offered(actions, "ConfirmReceipt")) {
            actionPath = "/api/v1/docflows/{id}/actions/confirmReceipt";
        } else if (offered(actions, "SignAutomaticTransactions")) {
            actionPath = "/api/v1/docflows/{id}/actions/signAutomaticTransactions";
        } else {
            // This id is only a marker: docflow "42" gives "42|receipt". It names no signing
            // request, and the content stays empty, so nothingToSign has to be checked before
            // signing.
            result.id = documentId + "|receipt";
            result.nothingToSign = true;
            return result;
        }
    } else {
        // Receipts and cancellation answers are dealt with above, so whatever is not a buyer title
        // is handled from here on as a rejection.
        const bool sign = request.kind == ReplyBuyerTitle;
        if (offered(actions, sign ? "Sign" : "Reject")) {
            if (sign) {
                actionPath = "/api/v1/docflows/{id}/actions/sign";
            } else {
                actionPath = "/api/v1/docflows/{id}/actions/rejection";
                JsonValue message = JsonValue::object();
                // Rejection is the one command with a body of its own; the others send "{}". An
                // empty reason is replaced by a general phrase, so the message field is filled
                // either way.
                message.set("message",
                            request.reason.empty() ? std::string("Документ отклонён") : request.reason);
                body = message.dump();
            }
        } else {
            // A missing action may just mean the answer was given earlier, so the docflow state
            // decides. Signing counts as done when the state is signed or completed, rejecting
            // only when it is rejected. Asking to reject a signed document therefore ends in the
            // refusal below, with the offered actions in the detail.
            const int32_t state = documentState(documentId, status);
            if (status.code != 0)
                return {};
            const bool given = sign ? (state == DocSigned || state == DocCompleted) : state == DocRejected;
            if (given) {
                result.id = documentId + "|done";
                result.nothingToSign = true;
                return result;
            }
            setStatus(status, CodeOperatorRefused,
                      std::string("Астрал.ЭДО сейчас не даёт ") + (sign ? "подписать" : "отклонить") +
                          " документ. Посмотрите его в кабинете " + astralCabinetHost + ".",
                      "доступно: " + joinNames(actions));
            return {};
        }
    }

    std::string path;
    if (!astralIdPath(actionPath, documentId, path, status))
        return {};
    // Only 200 counts as accepted. The reply body is not used on success, because the file to sign
    // is fetched through the list of signing requests.
    const net::Response reply = sessionClient()->put(apiPath(path), net::Body::jsonText(body), headers());
    if (reply.status != 200) {
        setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не принял команду", reply),
                  httpResultText(reply));
        return {};
    }
    // The calling thread is blocked while this runs: up to pollAttempts searches, each fruitless
    // one followed by a sleep of pollIntervalMs. A search that fails, rather than finding nothing,
    // ends the wait at once.
    for (int attempt = 0; attempt < pollAttempts; ++attempt) {
        if (findSigningRequest(documentId, request.kind, result, status))
            return result;
        if (status.code != 0)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(pollIntervalMs));
    }
    // The command has already been accepted at this point. The promise in the message rests on the
    // search at the start of prepareReply, which finds the request once it has appeared.
    setStatus(status, CodeConnectionFailed,
              "Астрал.ЭДО ещё собирает ответный документ. Повторите через минуту — программа подпишет тот же "
              "документ, второго не будет.",
              "");
    return {};
}

// Expects the result of prepareReply with a real signing request id, not one of its "|receipt" or
// "|done" markers. Only the signature is posted; the service already holds the file, so the
// signature must be made over prepared.content unchanged.
void AstralEdoOperator::submitReplySignature(const FileToSign& prepared, const Bytes& signature,
                                             OpStatus& status) {
    status.clear();
    std::string path;
    if (!astralIdPath("/api/v1/cryptography/requests/{id}/sign", prepared.id, path, status))
        return;
    const net::Response reply =
        sessionClient()->post(apiPath(path),
                              net::Body::multipart({{"DocumentSign", bytesToString(signature), "reply.sig",
                                                     "application/octet-stream"}}),
                              headers());
    if (reply.status != 200)
        setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не принял подпись", reply),
                  httpResultText(reply));
}

// The parameters are unnamed because none is used: the refusal is given without any request.
void AstralEdoOperator::sendTitle(const std::string&, const std::string&, const Bytes&, const Bytes&,
                                  OpStatus& status) {
    setStatus(status, CodeNotPossible, "Астрал.ЭДО собирает ответ сам — свой титул ему не отправляют.", "");
}

std::string AstralEdoOperator::sendOutgoing(const Bytes&, const Bytes&, OpStatus& status) {
    setStatus(status, CodeNotOffered,
              "Отправка своих документов через Астрал.ЭДО пока не сделана — только приёмка.", "");
    return {};
}

// The returned id alone does not mean success: a document left in drafts can come back with its
// docflow id and an error in status, so callers have to check status as well.
std::string AstralEdoOperator::sendUnformalized(const UnformalizedOutgoing& document, const Bytes& signature,
                                                OpStatus& status) {
    status.clear();
    if (!requireSession(status))
        return {};
    // Checked before the recipient lookup, so an unsigned document costs no further requests.
    if (signature.empty()) {
        setStatus(status, CodeNotOffered,
                  "Астрал.ЭДО принимает только подписанные документы — включите «Подписать своей ЭП».", "");
        return {};
    }
    // The service addresses recipients by its own contact id, so the box id is translated first.
    const std::string recipient = contactIdByGlobalId(document.recipientBoxId, status);
    if (status.code != 0)
        return {};
    const std::string contentType =
        document.mimeType.empty() ? "application/octet-stream" : document.mimeType;
    // File and signature travel in one request; "act.pdf" gets a signature part named
    // "act.pdf.sig". The last two parts are plain form fields, hence their empty file name and
    // type.
    const net::Response reply = sessionClient()->post(
        apiPath("/api/v2/docflows"),
        net::Body::multipart(
            {{"DocumentFile", bytesToString(document.content), document.fileName, contentType},
             {"SignDocumentFile", bytesToString(signature), document.fileName + ".sig",
              "application/octet-stream"},
             {"RecipientIds", recipient, "", ""},
             {"ResponseSignatureRequired", document.counterSignature ? "true" : "false", "", ""}}),
        headers());
    // A file name that would break the part's header is refused before sending.
    if (net::refusedAsBadInput(reply, status))
        return {};
    if (reply.status != 200) {
        setStatus(status, CodeOperatorRefused, withReason("Астрал.ЭДО не принял документ", reply),
                  httpResultText(reply));
        return {};
    }
    const std::string excerpt = reply.excerpt(400);
    const JsonValue parsed = parseJson(reply.body);
    // The first item that reports a failed sending or carries a docflow id decides the outcome;
    // items with neither are passed over. The sending status is tested first, because an unsent
    // document may have an id too.
    for (const JsonValue& item : jsonDataItems(parsed)) {
        const std::string sendStatus = item.get("sendStatus").asString();
        const std::string docflowId = item.get("docflowId").asString();
        if (sendStatus == "IsNotSent" || sendStatus == "Loaded") {
            const std::string description = item.get("description").asString();
            setStatus(status, CodeOperatorRefused,
                      std::string(sendStatus == "Loaded"
                                      ? "Астрал.ЭДО положил документ в черновики, но не отправил"
                                      : "Астрал.ЭДО не отправил документ") +
                          (description.empty() ? "." : ": " + description),
                      excerpt);
            return docflowId;
        }
        if (!docflowId.empty())
            return docflowId;
    }
    // Reached when a 200 reply held no docflow id and no failed sending, an empty list included.
    setStatus(status, CodeOperatorRefused, "Астрал.ЭДО не вернул документооборот.", excerpt);
    return {};
}

} // namespace edo
