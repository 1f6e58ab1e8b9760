// The buyer's answer to the open document: acceptance with the receipt
// notice and the buyer's title, refusal with a clarification notice, and a
// stored answer sent again. Answers go back only through the account the
// document came from, and nothing is reported as sent that was not sent.
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/formats/buyer_title.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

namespace edo {

namespace {

const char* const kNoOperatorText = "Оператор, через которого пришёл документ, не настроен.";

std::string signerNameOf(const SignatureEntry& profile, const CertificateInfo& certificate) {
    return profile.signer.empty() ? certificate.subject : profile.signer;
}

// An answer is sent only when its title and signature are stored: nothing
// leaves the program that it has no record of.
bool storedBeforeSending(bool written, const LocalDatabase& database, const std::string& what,
                         OpStatus& status) {
    if (written)
        return true;
    setStatus(status, 24,
              "Не удалось записать в базу программы " + what +
                  ". Ничего не отправлено — повторите, когда база станет доступна.",
              database.lastError());
    return false;
}

// A title stored and then left unsigned (key refused, signing failed) is the
// newest title of its role; the newest signature would still be that of an
// earlier title. An empty signature row marks the new title as unsigned, so
// that no earlier signature is ever sent again with other bytes.
void markUnsigned(LocalDatabase& database, int64_t documentId, const std::string& role) {
    if (!database.signature(documentId, role).empty())
        database.saveSignature(documentId, role, {}, "", "");
}

// A stored title may go out again unless the document was refused or cancelled.
const std::vector<std::string>& resendable() {
    static const std::vector<std::string> statuses{"received", "to_accept", "discrepancy", "signed",
                                                   "completed"};
    return statuses;
}

const char* const kSentPrefix = "Отправлено оператору";
const char* const kSentAdvice = "Не отправляйте повторно — сверьте состояние документа у оператора.";

} // namespace

void noteUnrecorded(bool written, const std::string& what, std::vector<std::string>& missed) {
    if (!written)
        missed.push_back(what);
}

void reportUnrecorded(EdoService& service, const std::string& prefix, const std::string& done,
                      const std::vector<std::string>& missed, const std::string& advice) {
    if (missed.empty())
        return;
    std::string list;
    for (const std::string& what : missed)
        list += (list.empty() ? "" : ", ") + what;
    OpStatus status;
    setStatus(status, 24,
              done + ", но в базу программы не записано: " + list + "." +
                  (advice.empty() ? "" : " " + advice),
              service.database() ? service.database()->lastError() : std::string());
    service.notify(prefix, status);
}

namespace {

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
                if (stored && stored->status != "signed" && stored->status != "completed")
                    noteUnrecorded(database->changeDocumentStatus(documentId, unansweredStatuses(),
                                                                  "signed") != StatusChange::Failed,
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
    reportUnrecorded(service, "Титул покупателя: ", kSentPrefix, missed, kSentAdvice);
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

extern const char* const kReadOnlyDocumentText;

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
        setStatus(status, 23, kNoOperatorText, "");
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
                                  const CertificateInfo& certificate, ICryptoProvider& provider,
                                  OpStatus& status) {
    status.clear();
    const std::string role = titleRoleName(request.kind);
    const std::string title = replyName(request.kind);
    FileToSign file = op.prepareReply(operatorDocId(documentId), request, status);
    if (status.code != 0) {
        notify(title + " не сформировано: ", status);
        return false;
    }
    if (file.nothingToSign)
        return true;
    if (!storedBeforeSending(database_->saveOutgoingTitle(documentId, role, file.content), *database_,
                             "«" + title + "»", status))
        return false;
    const std::vector<uint8_t> signature =
        provider.signDetached(certificate.thumbprint, file.content, status);
    if (status.code != 0 || signature.empty()) {
        if (status.code == 0)
            setStatus(status, 7, "Подпись не создана.", "");
        markUnsigned(*database_, documentId, role);
        return false;
    }
    if (!storedBeforeSending(database_->saveSignature(documentId, role, signature, certificate.thumbprint,
                                                      certificate.subject),
                             *database_, "подпись «" + title + "»", status))
        return false;
    if (file.extraFiles.empty()) {
        op.submitReplySignature(file, signature, status);
    } else {
        std::vector<Bytes> signatures{signature};
        for (const Bytes& extra : file.extraFiles) {
            signatures.push_back(provider.signDetached(certificate.thumbprint, extra, status));
            if (status.code != 0 || signatures.back().empty()) {
                if (status.code == 0)
                    setStatus(status, 7, "Подпись не создана.", "");
                return false;
            }
        }
        op.submitReplySignatures(file, signatures, status);
    }
    if (status.code != 0) {
        notify(title + " не отправлено: ", status);
        return false;
    }
    return true;
}

bool EdoService::sendOperatorAnswer(IEdoOperator& op, int64_t documentId, ReplyRequest request,
                                    int32_t answerKind, const CertificateInfo& certificate,
                                    ICryptoProvider& provider, OpStatus& status) {
    if (!provider.unlock(certificate.thumbprint, onPinRequest, status))
        return false;
    request.kind = ReplyReceipt;
    if (!sendServiceTitle(op, documentId, request, certificate, provider, status))
        return false;
    request.kind = answerKind;
    return sendServiceTitle(op, documentId, request, certificate, provider, status);
}

bool EdoService::storeAndSign(int64_t documentId, const std::string& role, const std::string& name,
                              const Bytes& content, const CertificateInfo& certificate,
                              ICryptoProvider& provider, Bytes& signature, OpStatus& status) {
    if (!storedBeforeSending(database_->saveOutgoingTitle(documentId, role, content), *database_,
                             "«" + name + "»", status))
        return false;
    if (!provider.unlock(certificate.thumbprint, onPinRequest, status)) {
        markUnsigned(*database_, documentId, role);
        return false;
    }
    signature = provider.signDetached(certificate.thumbprint, content, status);
    if (status.code != 0 || signature.empty()) {
        if (status.code == 0)
            setStatus(status, 7, "Подпись не создана.", "");
        markUnsigned(*database_, documentId, role);
        return false;
    }
    // The signature is stored before the answer goes out.
    return storedBeforeSending(
        database_->saveSignature(documentId, role, signature, certificate.thumbprint, certificate.subject),
        *database_, "подпись «" + name + "»", status);
}

bool EdoService::answerClaimed(AnswerClaim claim, OpStatus& status) const {
    if (claim == AnswerClaim::Claimed)
        return true;
    if (claim == AnswerClaim::Answered) {
        setStatus(status, 24, kReadOnlyDocumentText, "");
        return false;
    }
    return storedBeforeSending(false, *database_, "отметку о начале ответа", status);
}

bool EdoService::openDocumentAnswerable(OpStatus& status) const {
    if (!openSession) {
        setStatus(status, 24, "Документ приёмки не открыт.", "");
        return false;
    }
    if (openDocumentIsFinal()) {
        setStatus(status, 24, kReadOnlyDocumentText, "");
        return false;
    }
    return true;
}

bool EdoService::prepareAnswer(OpStatus& status, const SignatureEntry*& profile, CertificateInfo& certificate,
                               std::shared_ptr<ICryptoProvider>& provider, BuyerTitleInput& input) {
    profile = signatureForOpenDocument();
    if (!profile || !findCertificate(profile->cert, certificate, provider)) {
        setStatus(status, 2, "Сертификат недоступен.", "");
        return false;
    }
    input.buyer = organizationFor(documentAccount());
    input.signerName = signerNameOf(*profile, certificate);
    input.signerPosition = profile->position;
    input.powerOfAttorney = profile->poa;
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
    if (!checkSigner(status))
        return false;
    const SignatureEntry* profile = nullptr;
    CertificateInfo certificate;
    std::shared_ptr<ICryptoProvider> provider;
    BuyerTitleInput input;
    if (!prepareAnswer(status, profile, certificate, provider, input))
        return false;
    const int outcome = session.outcome();
    if (outcome == 2 || outcome == 3)
        return reject(session.remarksText(), status);

    const int64_t documentId = openDocumentId_;
    const std::string remarks = session.remarksText();
    input.note = remarks;
    input.senderId = ourBoxId(documentId);
    input.receiverId = session.document.seller.edoId;
    if (input.buyer.edoId.empty())
        input.buyer.edoId = input.senderId;
    for (const ReceiptLine& line : session.lines) {
        if (line.qtyFact != line.qtyDoc)
            input.acceptedLines.push_back({line.lineNo, line.qtyFact});
    }

    if (!documentSession(documentId)) {
        setStatus(status, 23, kNoOperatorText, "");
        return false;
    }
    OpStatus lookup;
    IEdoOperator* op = operatorForDocument(documentId, lookup);
    if (op && usesOperatorReplies(documentId, op)) {
        ReplyRequest request = answerRequest(session, input);
        request.result =
            (!remarks.empty() || !input.acceptedLines.empty()) ? "ACCEPTED_WITH_DIFF" : "ACCEPTED";
        request.date = input.time;
        request.remarks = remarks;
        if (!sendOperatorAnswer(*op, documentId, request, ReplyBuyerTitle, certificate, *provider, status))
            return false;
        const bool statusRecorded = database_->changeDocumentStatus(documentId, unansweredStatuses(),
                                                                    "signed") == StatusChange::Applied;
        status.clear();
        return finishSigned(*this, statusRecorded);
    }

    const std::vector<uint8_t> title = buildBuyerTitle(session.document, input);
    // A title that does not reach the operator stays stored and signed,
    // waiting for resendSignature, and the document stays where it was.
    Bytes signature;
    if (!storeAndSign(documentId, "buyer", "Титул покупателя", title, certificate, *provider, signature,
                      status))
        return false;
    IEdoOperator* sender = operatorForDocument(documentId, status);
    if (!sender)
        return false;
    if (!sender->isConfigured()) {
        setStatus(status, 23, kNoOperatorText, "");
        notify("Титул покупателя не отправлен: ", status);
        return false;
    }
    sender->sendTitle(operatorDocId(documentId), "", title, signature, status);
    if (status.code != 0) {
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
    if (!checkSigner(status))
        return false;
    const SignatureEntry* profile = nullptr;
    CertificateInfo certificate;
    std::shared_ptr<ICryptoProvider> provider;
    BuyerTitleInput input;
    if (!prepareAnswer(status, profile, certificate, provider, input))
        return false;
    const int64_t documentId = openDocumentId_;

    if (!documentSession(documentId)) {
        setStatus(status, 23, kNoOperatorText, "");
        return false;
    }
    OpStatus lookup;
    IEdoOperator* op = operatorForDocument(documentId, lookup);
    // The notice is out: a record that fails is reported, and the refusal
    // stays a success so that it is not sent a second time.
    auto recordRejected = [&] {
        std::vector<std::string> missed;
        noteUnrecorded(database_->changeDocumentStatus(documentId, unansweredStatuses(), "rejected") !=
                           StatusChange::Failed,
                       "статус «отклонён»", missed);
        noteUnrecorded(database_->audit("receipt", documentId, "rejected", config_.auditUser, reason),
                       "запись журнала об отказе", missed);
        reportUnrecorded(*this, "Уведомление об уточнении: ", kSentPrefix, missed, kSentAdvice);
        say("Отправлено уведомление об уточнении.");
    };
    if (op && usesOperatorReplies(documentId, op)) {
        ReplyRequest request = answerRequest(session, input);
        request.reason = reason;
        if (!sendOperatorAnswer(*op, documentId, request, ReplyClarification, certificate, *provider, status))
            return false;
        recordRejected();
        return true;
    }

    input.senderId = ourBoxId(documentId);
    input.receiverId = session.document.seller.edoId;
    const std::vector<uint8_t> notice = buildBuyerClarification(session.document, input, reason);
    Bytes signature;
    if (!storeAndSign(documentId, "rejection", "Уведомление об уточнении", notice, certificate, *provider,
                      signature, status))
        return false;
    // Only the document's own account carries the refusal; it was found
    // above, and its login is not retried here.
    IEdoOperator* sender = operatorOfAccount(documentAccount());
    if (!sender || !sender->isConfigured()) {
        setStatus(status, 23, kNoOperatorText, "");
        notify("Уведомление об уточнении не отправлено: ", status);
        return false;
    }
    sender->sendTitle(operatorDocId(documentId), "", notice, signature, status);
    if (status.code != 0) {
        notify("Уведомление об уточнении не отправлено: ", status);
        return false;
    }
    recordRejected();
    return true;
}

bool EdoService::resendSignature(int64_t documentId, OpStatus& status) {
    status.clear();
    if (documentId < 1) {
        setStatus(status, 24, "Документ не выбран.", "");
        return false;
    }
    if (!databaseReady(status))
        return false;
    const AnswerClaimHold claim(*database_, documentId, resendable());
    if (!answerClaimed(claim.result(), status))
        return false;
    const std::vector<uint8_t> title = database_ ? database_->outgoingTitle(documentId, "buyer") : Bytes();
    const std::vector<uint8_t> signature = database_ ? database_->signature(documentId, "buyer") : Bytes();
    if (title.empty() || signature.empty()) {
        setStatus(status, 24, "Отправлять нечего: подписанного титула по этому документу нет.", "");
        return false;
    }
    // An acceptance signed earlier never follows a refusal or a cancellation
    // of the same document.
    if (database_->isOpen()) {
        const auto document = database_->document(documentId);
        if (document && (document->status == "rejected" || document->status == "cancelled")) {
            setStatus(status, 24, kReadOnlyDocumentText, "");
            return false;
        }
    }
    IEdoOperator* op = operatorForDocument(documentId, status);
    if (!op)
        return false;
    if (!op->isConfigured()) {
        setStatus(status, 23, kNoOperatorText, "");
        return false;
    }
    if (usesOperatorReplies(documentId, op)) {
        ReplyRequest request;
        request.kind = ReplyBuyerTitle;
        FileToSign file = op->prepareReply(operatorDocId(documentId), request, status);
        if (status.code != 0) {
            notify("Повторная отправка титула не удалась: ", status);
            return false;
        }
        if (!file.nothingToSign) {
            if (!file.extraFiles.empty() || file.content != title) {
                setStatus(status, 13, "У оператора другой титул, чем подписанный. Подпишите документ заново.",
                          "");
                return false;
            }
            op->submitReplySignature(file, signature, status);
        }
    } else {
        op->sendTitle(operatorDocId(documentId), "", title, signature, status);
    }
    if (status.code != 0) {
        notify("Повторная отправка титула не удалась: ", status);
        return false;
    }
    // The title is out: a record that fails is reported, and the resend stays
    // a success so that it is not sent yet again.
    std::vector<std::string> missed;
    // A completed document stays completed.
    noteUnrecorded(database_->changeDocumentStatus(documentId,
                                                   {"received", "to_accept", "discrepancy", "signed"},
                                                   "signed") != StatusChange::Failed,
                   "статус «подписан»", missed);
    noteUnrecorded(database_->audit("receipt", documentId, "resent", config_.auditUser, ""),
                   "запись журнала о повторной отправке", missed);
    reportUnrecorded(*this, "Титул покупателя: ", kSentPrefix, missed, kSentAdvice);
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
