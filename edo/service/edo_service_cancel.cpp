// Cancellation offers: what the operators' lists say about an offer to
// annul a document, kept in a setting per document and announced once, and
// the signed agreement or refusal to cancel.
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"
#include "edo/service/service_internal.h"

namespace edo {

namespace {

// Every status from which a document can still be cancelled.
const std::vector<std::string>& notCancelled() {
    static const std::vector<std::string> statuses{kStatusReceived, kStatusToAccept,  kStatusDiscrepancy,
                                                   kStatusSigned,   kStatusCompleted, kStatusRejected};
    return statuses;
}

} // namespace

std::string cancelOfferKeyPrefix() {
    return "cancel_offer:";
}

std::string cancelOfferKey(int64_t documentId) {
    return cancelOfferKeyPrefix() + std::to_string(documentId);
}

CancellationOffer EdoService::cancellationOffer(int64_t documentId) const {
    if (!database_ || !database_->isOpen() || documentId < 1)
        return {};
    return parseCancellationOffer(database_->setting(cancelOfferKey(documentId), ""));
}

CancellationOffer parseCancellationOffer(const std::string& value) {
    CancellationOffer offer;
    if (value.empty())
        return offer;
    offer.offered = true;
    const size_t first = value.find('\n');
    if (first == std::string::npos)
        return offer;
    offer.byUs = first + 1 < value.size() && value[first + 1] == '1';
    const size_t second = value.find('\n', first + 1);
    if (second != std::string::npos)
        offer.reason = value.substr(second + 1);
    return offer;
}

void EdoService::syncCancellations(int64_t documentId, const IncomingDocumentInfo& row) {
    if (!database_ || !database_->isOpen() || documentId < 1)
        return;
    const std::string label = !row.number.empty() ? "№ " + row.number : "id=" + row.id;
    const std::string key = cancelOfferKey(documentId);
    // What the operator's list says is written at every synchronisation until
    // it is stored; a failed write is reported once per document and tried
    // again at the next synchronisation, and nothing is announced as stored
    // before it is.
    const std::string reportKey = "cancel\n" + std::to_string(documentId);
    auto unrecorded = [&](const std::string& what) {
        if (!unstoredReported_.insert(reportKey).second)
            return;
        OpStatus status;
        setStatus(status, CodeNotPossible,
                  what + " не записано в базу программы — повторим при следующем обмене.",
                  database_->lastError());
        notify("Документ " + label + ": ", status);
    };
    auto journalMissing = [&](const std::string& what) {
        OpStatus status;
        setStatus(status, CodeNotPossible, "Запись журнала " + what + " не сделана.", database_->lastError());
        notify("Документ " + label + ": ", status);
    };
    if (row.state == DocCancelled) {
        const auto stored = database_->document(documentId);
        if (!stored)
            return;
        const bool cleared = database_->setSetting(key, "");
        if (stored->status != kStatusCancelled) {
            const bool accepted = stored->status == kStatusSigned || stored->status == kStatusCompleted;
            const StatusChange change =
                database_->changeDocumentStatus(documentId, notCancelled(), kStatusCancelled);
            if (change == StatusChange::Failed) {
                unrecorded("Аннулирование документа");
                return;
            }
            // Refused: another program on the same data folder marked it first.
            if (change == StatusChange::Applied) {
                if (!database_->audit("receipt", documentId, "cancelled", config_.auditUser, ""))
                    journalMissing("об аннулировании");
                say("Документ " + label +
                    (row.withdrawnBySender ? " аннулирован или отозван отправителем у оператора — отмечен "
                                             "аннулированным."
                                           : " аннулирован по согласию сторон.") +
                    (accepted ? " Товар по нему уже принят — проверьте остатки." : ""));
            }
        }
        if (!cleared) {
            unrecorded("Снятие предложения об аннулировании");
            return;
        }
        unstoredReported_.erase(reportKey);
        return;
    }
    const std::string value =
        row.cancelOfferId.empty()
            ? std::string()
            : row.cancelOfferId + "\n" + (row.cancelOfferedByUs ? "1" : "0") + "\n" + row.cancelReason;
    // The document is read only when there is something to write: at most
    // polls nothing changed.
    if (database_->setting(key, "") == value || !database_->document(documentId))
        return;
    if (!database_->setSetting(key, value)) {
        unrecorded("Предложение об аннулировании");
        return;
    }
    unstoredReported_.erase(reportKey);
    if (!row.cancelOfferId.empty() && !row.cancelOfferedByUs) {
        if (!database_->audit("receipt", documentId, "cancel_offer", config_.auditUser, row.cancelReason))
            journalMissing("о предложении аннулировать");
        say("Контрагент предлагает аннулировать документ " + label +
            (row.cancelReason.empty() ? "" : " (причина: " + row.cancelReason + ")") +
            ". Ответьте в карточке документа.");
    }
}

bool EdoService::answerCancellation(int64_t documentId, bool accept, const std::string& reason,
                                    OpStatus& status) {
    status.clear();
    if (documentId < 1) {
        setStatus(status, CodeNotPossible, "Документ не выбран.", "");
        return false;
    }
    if (!databaseReady(status))
        return false;
    // Claimed before the offer is read: a second program answering the same
    // offer finds it answered (or cleared) once the first is done.
    const AnswerClaimHold claim(*database_, documentId, notCancelled());
    if (!answerClaimed(claim.result(), status))
        return false;
    const CancellationOffer offer = cancellationOffer(documentId);
    if (!offer.offered || offer.byUs) {
        setStatus(status, CodeNotPossible,
                  "Предложения об аннулировании от контрагента по этому документу нет.", "");
        return false;
    }
    IEdoOperator* op = operatorForDocument(documentId, status);
    if (!op)
        return false;
    const RefusedTokenWatch watch(documentSession(documentId), status);
    if (!usesOperatorReplies(documentId, op)) {
        setStatus(status, CodeOperatorRefused,
                  "Ответить на аннулирование можно только через оператора, приславшего документ.", "");
        return false;
    }
    AnswerSigner signer(*this);
    if (!signerForOpenDocument(signer, status))
        return false;
    std::string accountId;
    if (const auto stored = database_->document(documentId))
        accountId = stored->operatorId;
    const PartyInfo organization = organizationFor(accountId);
    ReplyRequest request;
    request.kind = accept ? ReplyCancelAccept : ReplyCancelDecline;
    request.reason = reason;
    request.signerName = signer.signerName();
    request.signerPosition = signer.profile.position;
    request.orgName = organization.name;
    request.orgInn = organization.inn;
    if (openSession && openDocumentId_ == documentId)
        signer.purpose = documentForPrompt(openSession->document) + "\n";
    signer.purpose += accept ? std::string("Будет отправлено согласие на аннулирование документа.")
                             : "Будет отправлен отказ в аннулировании" +
                                   (reason.empty() ? std::string(".") : ": " + reason);
    if (!signer.unlock(status))
        return false;
    if (!sendServiceTitle(*op, documentId, request, signer, status))
        return false;
    // The answer is out: a record that fails is reported, and the answer stays
    // a success so that it is not sent a second time. An offer that could not
    // be cleared is cleared by the next synchronisation once the operator no
    // longer lists it.
    std::vector<std::string> missed;
    noteUnrecorded(database_->setSetting(cancelOfferKey(documentId), ""), "ответ на предложение", missed);
    if (accept) {
        noteUnrecorded(database_->changeDocumentStatus(documentId, notCancelled(), kStatusCancelled) !=
                           StatusChange::Failed,
                       "статус «аннулирован»", missed);
        noteUnrecorded(database_->audit("receipt", documentId, "cancel_accepted", config_.auditUser, ""),
                       "запись журнала о согласии", missed);
    } else {
        noteUnrecorded(database_->audit("receipt", documentId, "cancel_declined", config_.auditUser, reason),
                       "запись журнала об отказе", missed);
    }
    reportUnrecorded(*this,
                     accept ? "Согласие на аннулирование: " : "Отказ в аннулировании: ", kSentToOperatorText,
                     missed, "Не отвечайте повторно — сверьте состояние документа у оператора.");
    status.clear();
    say(accept ? "Согласие на аннулирование отправлено — документ аннулирован."
               : "Отказ в аннулировании отправлен.");
    return true;
}

} // namespace edo
