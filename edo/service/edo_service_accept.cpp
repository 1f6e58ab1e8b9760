// The buyer's answer to the open document: acceptance with the receipt
// notice and the buyer's title, refusal with a clarification notice, and a
// stored answer sent again. Answers go back only through the account the
// document came from, and nothing is reported as sent that was not sent.
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/formats/buyer_title.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"
#include "edo/service/service_internal.h"

namespace edo {

namespace {

// A stored title may go out again unless the document was refused or cancelled.
const std::vector<std::string>& resendable() {
    static const std::vector<std::string> statuses{kStatusReceived, kStatusToAccept, kStatusDiscrepancy,
                                                   kStatusSigned, kStatusCompleted};
    return statuses;
}

// What follows a completed acceptance. The answer is already out, so a write
// that fails here is reported and never turns the acceptance into a failure
// that invites a second sending. statusRecorded says whether the caller has
// already set the status "signed".
bool finishSigned(EdoService& service, bool statusRecorded) {
    std::vector<std::string> missed;
    LocalDatabase* database = service.database();
    const int64_t documentId = service.openDocumentId();
    if (service.openSession) {
        ReceiptSnapshot snap = service.openSession->snapshot();
        snap.signedAt = now();
        service.deliverToSinks(snap, documentId);
        if (database && database->isOpen()) {
            // The archive normally marks the document signed; when it could
            // not, the status is still set, so that a sent answer does not
            // look unsent.
            if (!statusRecorded) {
                const auto stored = database->document(documentId);
                if (stored && stored->status != kStatusSigned && stored->status != kStatusCompleted)
                    noteUnrecorded(database->changeDocumentStatus(documentId, unansweredStatuses(),
                                                                  kStatusSigned) != StatusChange::Failed,
                                   "статус «подписан»", missed);
            }
            noteUnrecorded(
                database->setCheckMode(service.openSession->document.seller, service.openSession->checkMode),
                "режим проверки поставщика", missed);
            noteUnrecorded(
                database->audit("receipt", documentId, "signed", service.config().auditUser, snap.number),
                "запись журнала о подписании", missed);
        }
    }
    reportUnrecorded(service, "Титул покупателя: ", kSentToOperatorText, missed, kDoNotResendText);
    service.say("Документ подписан и передан.");
    return true;
}

// The part of an answer the operator builds that both acceptance and refusal fill alike.
ReplyRequest answerRequest(const ReconciliationSession& session, const BuyerTitleInput& input) {
    ReplyRequest request;
    request.formatVersion = session.document.formatVersion;
    request.signerName = input.signerName;
    request.signerPosition = input.signerPosition;
    request.orgName = input.buyer.name;
    request.orgInn = input.buyer.inn;
    return request;
}

} // namespace

OperatorSession* EdoService::documentSession(int64_t documentId) const {
    std::string accountId;
    if (database_ && database_->isOpen() && documentId > 0) {
        if (const auto document = database_->document(documentId))
            accountId = document->operatorId;
    }
    if (accountId.empty())
        return nullptr;
    for (const auto& session : sessions_) {
        if (session->op && session->account.id == accountId)
            return session->account.enabled ? session.get() : nullptr;
    }
    return nullptr;
}

IEdoOperator* EdoService::operatorForDocument(int64_t documentId, OpStatus& status) {
    status.clear();
    // Another account would answer in the name of a mailbox the document
    // was never sent to: a missing or switched-off account stops the answer.
    OperatorSession* chosen = documentSession(documentId);
    if (!chosen) {
        setStatus(status, CodeNotOffered, kNoOperatorText, "");
        return nullptr;
    }
    if (chosen->loggedIn)
        return chosen->op.get();
    chosen->retryAt = 0;
    if (!ensureLogin(*chosen, status, true)) {
        notify("Вход к оператору перед отправкой не удался: ", status);
        return nullptr;
    }
    syncAccountBack(*chosen);
    return chosen->op.get();
}

bool EdoService::usesOperatorReplies(int64_t documentId, IEdoOperator* op) {
    if (!op || !op->buildsReplies() || !database_ || !database_->isOpen())
        return false;
    const auto document = database_->document(documentId);
    return document && operatorOfAccount(document->operatorId) == op;
}

bool EdoService::sendServiceTitle(IEdoOperator& op, int64_t documentId, const ReplyRequest& request,
                                  AnswerSigner& signer, OpStatus& status) {
    status.clear();
    const AnswerRecord record{documentId, titleRoleName(request.kind), replyName(request.kind)};
    FileToSign file = op.prepareReply(operatorDocId(documentId), request, status);
    if (status.code != CodeOk) {
        notify(record.name + " не сформировано: ", status);
        return false;
    }
    if (file.nothingToSign)
        return true;
    std::vector<Bytes> signatures;
    if (!signer.signPrepared(file, &record, signatures, status))
        return false;
    signer.submit(op, file, signatures, status);
    if (status.code != CodeOk) {
        notify(record.name + " не отправлено: ", status);
        return false;
    }
    return true;
}

bool EdoService::sendOperatorAnswer(IEdoOperator& op, int64_t documentId, ReplyRequest request,
                                    int32_t answerKind, AnswerSigner& signer, OpStatus& status) {
    if (!signer.unlock(status))
        return false;
    request.kind = ReplyReceipt;
    if (!sendServiceTitle(op, documentId, request, signer, status))
        return false;
    request.kind = answerKind;
    return sendServiceTitle(op, documentId, request, signer, status);
}

bool EdoService::answerClaimed(AnswerClaim claim, OpStatus& status) const {
    if (claim == AnswerClaim::Claimed)
        return true;
    if (claim == AnswerClaim::Answered) {
        setStatus(status, CodeNotPossible, kReadOnlyDocumentText, "");
        return false;
    }
    return storedBeforeSending(false, *database_, "отметку о начале ответа", status);
}

bool EdoService::openDocumentAnswerable(OpStatus& status) const {
    if (!openSession) {
        setStatus(status, CodeNotPossible, "Документ приёмки не открыт.", "");
        return false;
    }
    if (openDocumentIsFinal()) {
        setStatus(status, CodeNotPossible, kReadOnlyDocumentText, "");
        return false;
    }
    return true;
}

bool EdoService::openDocumentHasOperator(OpStatus& status) const {
    status.clear();
    if (documentSession(openDocumentId_))
        return true;
    setStatus(status, CodeNotOffered, kNoOperatorText, "");
    return false;
}

bool EdoService::prepareAnswer(AnswerSigner& signer, BuyerTitleInput& input, OpStatus& status) {
    if (!signerForOpenDocument(signer, status))
        return false;
    input.buyer = organizationFor(documentAccount());
    input.signerName = signer.signerName();
    input.signerPosition = signer.profile.position;
    input.powerOfAttorney = signer.profile.poa;
    input.time = now();
    return true;
}

bool EdoService::signAndSend(OpStatus& status) {
    status.clear();
    if (!databaseReady(status) || !openDocumentAnswerable(status))
        return false;
    // Before anything is stored or sent: one answer per document, also with
    // two programs on one data folder.
    const AnswerClaimHold claim(*database_, openDocumentId_, unansweredStatuses());
    if (!answerClaimed(claim.result(), status))
        return false;
    ReconciliationSession& session = *openSession;
    if (!session.prepareForSigning(status))
        return false;
    AnswerSigner signer(*this);
    BuyerTitleInput input;
    if (!prepareAnswer(signer, input, status))
        return false;
    // The answer the screen named before the PIN: one rule decides both.
    const AnswerPlan plan = session.answerPlan();
    if (plan.kind == AnswerRefuse)
        return reject(plan.remarks, status);
    signer.purpose = documentForPrompt(session.document) + "\n" + answerPlanText(plan);

    const int64_t documentId = openDocumentId_;
    const std::string& remarks = plan.remarks;
    input.note = remarks;
    input.senderId = ourBoxId(documentId);
    input.receiverId = session.document.seller.edoId;
    if (input.buyer.edoId.empty())
        input.buyer.edoId = input.senderId;
    for (const ReceiptLine& line : session.lines) {
        if (line.qtyFact != line.qtyDoc)
            input.acceptedLines.push_back({line.sellerLineNo, line.qtyFact});
    }

    if (!openDocumentHasOperator(status))
        return false;
    const RefusedTokenWatch watch(documentSession(documentId), status);
    OpStatus lookup;
    IEdoOperator* op = operatorForDocument(documentId, lookup);
    if (op && usesOperatorReplies(documentId, op)) {
        ReplyRequest request = answerRequest(session, input);
        request.result = plan.kind == AnswerAcceptWithRemarks ? "ACCEPTED_WITH_DIFF" : "ACCEPTED";
        request.date = input.time;
        request.remarks = remarks;
        if (!sendOperatorAnswer(*op, documentId, request, ReplyBuyerTitle, signer, status))
            return false;
        const bool statusRecorded = database_->changeDocumentStatus(documentId, unansweredStatuses(),
                                                                    kStatusSigned) == StatusChange::Applied;
        status.clear();
        return finishSigned(*this, statusRecorded);
    }

    const std::vector<uint8_t> title = buildBuyerTitle(session.document, input);
    // A title that does not reach the operator stays stored and signed,
    // waiting for resendSignature, and the document stays where it was.
    Bytes signature;
    if (!signer.storeAndSign({documentId, titleRoleName(ReplyBuyerTitle), replyName(ReplyBuyerTitle)}, title,
                             signature, status))
        return false;
    IEdoOperator* sender = operatorForDocument(documentId, status);
    if (!sender)
        return false;
    if (!sender->isConfigured()) {
        setStatus(status, CodeNotOffered, kNoOperatorText, "");
        notify("Титул покупателя не отправлен: ", status);
        return false;
    }
    sender->sendTitle(operatorDocId(documentId), "", title, signature, status);
    if (status.code != CodeOk) {
        notify("Титул покупателя не отправлен: ", status);
        return false;
    }
    status.clear();
    return finishSigned(*this, false);
}

bool EdoService::reject(const std::string& reason, OpStatus& status) {
    status.clear();
    if (!databaseReady(status) || !openDocumentAnswerable(status))
        return false;
    const AnswerClaimHold claim(*database_, openDocumentId_, unansweredStatuses());
    if (!answerClaimed(claim.result(), status))
        return false;
    ReconciliationSession& session = *openSession;
    AnswerSigner signer(*this);
    BuyerTitleInput input;
    if (!prepareAnswer(signer, input, status))
        return false;
    signer.purpose = documentForPrompt(session.document) + "\n" + answerPlanText({AnswerRefuse, reason});
    const int64_t documentId = openDocumentId_;

    if (!openDocumentHasOperator(status))
        return false;
    const RefusedTokenWatch watch(documentSession(documentId), status);
    OpStatus lookup;
    IEdoOperator* op = operatorForDocument(documentId, lookup);
    // The notice is out: a record that fails is reported, and the refusal
    // stays a success so that it is not sent a second time.
    auto recordRejected = [&] {
        std::vector<std::string> missed;
        noteUnrecorded(database_->changeDocumentStatus(documentId, unansweredStatuses(), kStatusRejected) !=
                           StatusChange::Failed,
                       "статус «отклонён»", missed);
        noteUnrecorded(database_->audit("receipt", documentId, "rejected", config_.auditUser, reason),
                       "запись журнала об отказе", missed);
        reportUnrecorded(*this, "Уведомление об уточнении: ", kSentToOperatorText, missed, kDoNotResendText);
        say("Отправлено уведомление об уточнении.");
    };
    if (op && usesOperatorReplies(documentId, op)) {
        ReplyRequest request = answerRequest(session, input);
        request.reason = reason;
        if (!sendOperatorAnswer(*op, documentId, request, ReplyClarification, signer, status))
            return false;
        recordRejected();
        return true;
    }

    input.senderId = ourBoxId(documentId);
    input.receiverId = session.document.seller.edoId;
    const std::vector<uint8_t> notice = buildBuyerClarification(session.document, input, reason);
    Bytes signature;
    if (!signer.storeAndSign({documentId, titleRoleName(ReplyClarification), replyName(ReplyClarification)},
                             notice, signature, status))
        return false;
    // Only the document's own account carries the refusal; it was found
    // above, and its login is not retried here.
    IEdoOperator* sender = operatorOfAccount(documentAccount());
    if (!sender || !sender->isConfigured()) {
        setStatus(status, CodeNotOffered, kNoOperatorText, "");
        notify("Уведомление об уточнении не отправлено: ", status);
        return false;
    }
    sender->sendTitle(operatorDocId(documentId), "", notice, signature, status);
    if (status.code != CodeOk) {
        notify("Уведомление об уточнении не отправлено: ", status);
        return false;
    }
    recordRejected();
    return true;
}

bool EdoService::resendSignature(int64_t documentId, OpStatus& status) {
    status.clear();
    if (documentId < 1) {
        setStatus(status, CodeNotPossible, "Документ не выбран.", "");
        return false;
    }
    if (!databaseReady(status))
        return false;
    const AnswerClaimHold claim(*database_, documentId, resendable());
    if (!answerClaimed(claim.result(), status))
        return false;
    const std::string role = titleRoleName(ReplyBuyerTitle);
    const std::vector<uint8_t> title = database_->outgoingTitle(documentId, role);
    const std::vector<uint8_t> signature = database_->signature(documentId, role);
    if (title.empty() || signature.empty()) {
        setStatus(status, CodeNotPossible, "Отправлять нечего: подписанного титула по этому документу нет.",
                  "");
        return false;
    }
    // An acceptance signed earlier never follows a refusal or a cancellation
    // of the same document.
    if (database_->isOpen()) {
        const auto document = database_->document(documentId);
        if (document && (document->status == kStatusRejected || document->status == kStatusCancelled)) {
            setStatus(status, CodeNotPossible, kReadOnlyDocumentText, "");
            return false;
        }
    }
    IEdoOperator* op = operatorForDocument(documentId, status);
    if (!op)
        return false;
    const RefusedTokenWatch watch(documentSession(documentId), status);
    if (!op->isConfigured()) {
        setStatus(status, CodeNotOffered, kNoOperatorText, "");
        return false;
    }
    if (usesOperatorReplies(documentId, op)) {
        ReplyRequest request;
        request.kind = ReplyBuyerTitle;
        FileToSign file = op->prepareReply(operatorDocId(documentId), request, status);
        if (status.code != CodeOk) {
            notify("Повторная отправка титула не удалась: ", status);
            return false;
        }
        if (!file.nothingToSign) {
            if (!file.extraFiles.empty() || file.content != title) {
                setStatus(status, CodeOperatorRefused,
                          "У оператора другой титул, чем подписанный. Подпишите документ заново.", "");
                return false;
            }
            op->submitReplySignature(file, signature, status);
        }
    } else {
        op->sendTitle(operatorDocId(documentId), "", title, signature, status);
    }
    if (status.code != CodeOk) {
        notify("Повторная отправка титула не удалась: ", status);
        return false;
    }
    // The title is out: a record that fails is reported, and the resend stays
    // a success so that it is not sent yet again.
    std::vector<std::string> missed;
    // A completed document stays completed.
    noteUnrecorded(database_->changeDocumentStatus(
                       documentId, {kStatusReceived, kStatusToAccept, kStatusDiscrepancy, kStatusSigned},
                       kStatusSigned) != StatusChange::Failed,
                   "статус «подписан»", missed);
    noteUnrecorded(database_->audit("receipt", documentId, "resent", config_.auditUser, ""),
                   "запись журнала о повторной отправке", missed);
    reportUnrecorded(*this, "Титул покупателя: ", kSentToOperatorText, missed, kDoNotResendText);
    status.clear();
    say("Титул покупателя отправлен оператору.");
    OpStatus delivery;
    if (!deliverSigned(documentId, delivery) && !database_->isReceiptDelivered(documentId))
        notify("Принятое не передано: ", delivery);
    return true;
}

bool EdoService::afterSigned(OpStatus& status) {
    status.clear();
    if (!openSession)
        return true;
    return finishSigned(*this, false);
}

} // namespace edo
