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
    database_->saveOutgoingTitle(documentId, role, file.content);
    const std::vector<uint8_t> signature =
        provider.signDetached(certificate.thumbprint, file.content, status);
    if (status.code != 0 || signature.empty()) {
        if (status.code == 0)
            setStatus(status, 7, "Подпись не создана.", "");
        return false;
    }
    database_->saveSignature(documentId, role, signature, certificate.thumbprint, certificate.subject);
    if (file.extraFiles.empty()) {
        op.submitReplySignature(file, signature, status);
    } else {
        std::vector<Bytes> signatures{signature};
        for (const Bytes& extra : file.extraFiles) {
            signatures.push_back(provider.signDetached(certificate.thumbprint, extra, status));
            if (status.code != 0)
                return false;
        }
        op.submitReplySignatures(file, signatures, status);
    }
    if (status.code != 0) {
        notify(title + " не отправлено: ", status);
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
    if (!openSession) {
        setStatus(status, 24, "Документ приёмки не открыт.", "");
        return false;
    }
    if (openDocumentIsFinal()) {
        setStatus(status, 24, kReadOnlyDocumentText, "");
        return false;
    }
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
        ReplyRequest request;
        request.formatVersion = session.document.formatVersion;
        request.result =
            (!remarks.empty() || !input.acceptedLines.empty()) ? "ACCEPTED_WITH_DIFF" : "ACCEPTED";
        request.date = input.time;
        request.remarks = remarks;
        request.signerName = input.signerName;
        request.signerPosition = input.signerPosition;
        request.orgName = input.buyer.name;
        request.orgInn = input.buyer.inn;
        if (!provider->unlock(certificate.thumbprint, onPinRequest, status))
            return false;
        request.kind = ReplyReceipt;
        if (!sendServiceTitle(*op, documentId, request, certificate, *provider, status))
            return false;
        request.kind = ReplyBuyerTitle;
        if (!sendServiceTitle(*op, documentId, request, certificate, *provider, status))
            return false;
        database_->setDocumentStatus(documentId, "signed");
        return afterSigned(status);
    }

    const std::vector<uint8_t> title = buildBuyerTitle(session.document, input);
    database_->saveOutgoingTitle(documentId, "buyer", title);
    if (!provider->unlock(certificate.thumbprint, onPinRequest, status))
        return false;
    const std::vector<uint8_t> signature = provider->signDetached(certificate.thumbprint, title, status);
    if (status.code != 0)
        return false;
    auto keepUnsent = [&] {
        database_->saveSignature(documentId, "buyer", signature, certificate.thumbprint, certificate.subject);
    };
    IEdoOperator* sender = operatorForDocument(documentId, status);
    if (!sender) {
        keepUnsent();
        return false;
    }
    // An operator that cannot send leaves the signed title waiting for
    // resendSignature; the document stays where it was.
    if (!sender->isConfigured()) {
        keepUnsent();
        setStatus(status, 23, kNoOperatorText, "");
        notify("Титул покупателя не отправлен: ", status);
        return false;
    }
    sender->sendTitle(operatorDocId(documentId), "", title, signature, status);
    keepUnsent();
    if (status.code != 0) {
        notify("Титул покупателя не отправлен: ", status);
        return false;
    }
    return afterSigned(status);
}

bool EdoService::reject(const std::string& reason, OpStatus& status) {
    status.clear();
    if (!openSession) {
        setStatus(status, 24, "Документ приёмки не открыт.", "");
        return false;
    }
    if (openDocumentIsFinal()) {
        setStatus(status, 24, kReadOnlyDocumentText, "");
        return false;
    }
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
    auto recordRejected = [&] {
        database_->setDocumentStatus(documentId, "rejected");
        database_->audit("receipt", documentId, "rejected", config_.auditUser, reason);
        say("Отправлено уведомление об уточнении.");
    };
    if (op && usesOperatorReplies(documentId, op)) {
        ReplyRequest request;
        request.formatVersion = session.document.formatVersion;
        request.reason = reason;
        request.signerName = input.signerName;
        request.signerPosition = input.signerPosition;
        request.orgName = input.buyer.name;
        request.orgInn = input.buyer.inn;
        if (!provider->unlock(certificate.thumbprint, onPinRequest, status))
            return false;
        request.kind = ReplyReceipt;
        if (!sendServiceTitle(*op, documentId, request, certificate, *provider, status))
            return false;
        request.kind = ReplyClarification;
        if (!sendServiceTitle(*op, documentId, request, certificate, *provider, status))
            return false;
        recordRejected();
        return true;
    }

    input.senderId = ourBoxId(documentId);
    input.receiverId = session.document.seller.edoId;
    const std::vector<uint8_t> notice = buildBuyerClarification(session.document, input, reason);
    database_->saveOutgoingTitle(documentId, "rejection", notice);
    if (!provider->unlock(certificate.thumbprint, onPinRequest, status))
        return false;
    const std::vector<uint8_t> signature = provider->signDetached(certificate.thumbprint, notice, status);
    if (status.code != 0)
        return false;
    auto keepSignature = [&] {
        database_->saveSignature(documentId, "rejection", signature, certificate.thumbprint,
                                 certificate.subject);
    };
    // Only the document's own account carries the refusal; it was found
    // above, and its login is not retried here.
    IEdoOperator* sender = operatorOfAccount(documentAccount());
    if (!sender || !sender->isConfigured()) {
        keepSignature();
        setStatus(status, 23, kNoOperatorText, "");
        notify("Уведомление об уточнении не отправлено: ", status);
        return false;
    }
    sender->sendTitle(operatorDocId(documentId), "", notice, signature, status);
    keepSignature();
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
    const std::vector<uint8_t> title = database_ ? database_->outgoingTitle(documentId, "buyer") : Bytes();
    const std::vector<uint8_t> signature = database_ ? database_->signature(documentId, "buyer") : Bytes();
    if (title.empty() || signature.empty()) {
        setStatus(status, 24, "Отправлять нечего: подписанного титула по этому документу нет.", "");
        return false;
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
    database_->setDocumentStatus(documentId, "signed");
    database_->audit("receipt", documentId, "resent", config_.auditUser, "");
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
    ReceiptSnapshot snap = openSession->snapshot();
    snap.signedAt = now();
    deliverToSinks(snap, openDocumentId_);
    if (database_ && database_->isOpen()) {
        database_->setCheckMode(openSession->document.seller, openSession->checkMode);
        database_->audit("receipt", openDocumentId_, "signed", config_.auditUser, snap.number);
    }
    say("Документ подписан и передан.");
    return true;
}

} // namespace edo
