// Outward answers to the opened document: signing (with or without item
// mapping), refusal with a clarification notice, answers to a cancellation
// offer, the marking-system transfer state and a hand-over to one sink.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/core/item_catalog.h"
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

namespace brevanta::app {

using namespace edoctl;

namespace {

// The service answers a refusing decision on the discrepancies with a
// clarification notice: the document then stands rejected.
bool endedInRefusal(edo::EdoService& service, int64_t documentId) {
    // Without a database or a stored id the outcome can't be looked up, and the answer counts as
    // no refusal; the caller then reports a plain signature.
    edo::LocalDatabase* database = service.database();
    if (!database || documentId <= 0)
        return false;
    // The status is read back from the store because a successful send does not tell by itself
    // whether a signature or a clarification notice went out.
    const auto stored = database->document(documentId);
    return stored && stored->status == edo::kStatusRejected;
}

} // namespace

// Signs the open document and closes it on success. After a failed send it stays open and is built
// again, with the reason told to the user, shown as the document's status and kept in a failure
// row.
void EdoController::signAndSend() {
    Entry entry(*this);
    if (!entry)
        return;
    // Taken before the send, because the outcome is looked up and the failure row is written under
    // this id afterwards.
    const int64_t id = service_->openDocumentId();
    edo::OpStatus status;
    // Checked here only with a session open; without one the call goes on to the service, whose
    // failure takes the recorded path below.
    if (service_->openSession && !service_->openDocumentAnswerable(status)) {
        // Answered already: refused here, so no failed answer is recorded.
        tellFailure(qs(status.message));
        setDocumentStatus(failureText(qs(status.message)));
        return;
    }
    if (service_->signAndSend(status)) {
        emit message(endedInRefusal(*service_, id) ? QStringLiteral("Отправлено уведомление об уточнении.")
                                                   : QStringLiteral("Документ подписан."));
        closeDocument();
        return;
    }
    logStatusDetail(QStringLiteral("подписание титула"), status);
    writeFailureRow(id, QStringLiteral("sign_failed"), status);
    tellFailure(qs(status.message));
    setDocumentStatus(failureText(qs(status.message)));
    rebuildOpenDocument();
}

// Signs although some lines have no item, then starts making cards for those lines. The data for
// both the audit and the cards is gathered before the send, since success closes the document.
void EdoController::signWithoutMapping() {
    Entry entry(*this);
    edo::ReconciliationSession* session = service_->openSession.get();
    if (!entry || !session)
        return;
    const int64_t id = service_->openDocumentId();
    edo::OpStatus status;
    if (!service_->openDocumentAnswerable(status)) {
        tellFailure(qs(status.message));
        setDocumentStatus(failureText(qs(status.message)));
        return;
    }
    // Counted before the send for the audit entry, which is written when the signature is already
    // out.
    const int unmapped = session->unmappedCount();
    // The cards the question promises, made from the document's lines once
    // the signature is out; the document is closed by then.
    auto cards = std::make_unique<ItemBatch>();
    // The batch starts after closeDocument, so there are no open lines left to bind the new cards
    // to.
    cards->bindLines = false;
    for (const edo::ReceiptLine& line : session->lines) {
        // Service lines and lines that already have an item get no card: of a delivery line, a
        // mapped line and an unmapped one, only the last becomes a job.
        if (!line.service && line.itemRef.empty())
            cards->jobs.push_back(
                {0, line.sellerLineNo, 0, itemForLine(*session, line), session->document.seller.inn});
    }
    // Permission for this one attempt; the failure path takes it back.
    session->allowUnmapped = true;
    if (service_->signAndSend(status)) {
        const bool refused = endedInRefusal(*service_, id);
        if (refused) {
            emit message(QStringLiteral("Отправлено уведомление об уточнении."));
        } else {
            // The audit records a signature made without mapping, so a document that ended in
            // refusal gets no such entry.
            if (edo::LocalDatabase* database = service_->database())
                database->audit("receipt", id, "signed_unmapped", service_->config().auditUser,
                                "без сопоставления строк: " + std::to_string(unmapped));
            emit message(QStringLiteral("Документ подписан без сопоставления номенклатуры."));
        }
        closeDocument();
        // A failure to make them is reported by the pass and touches nothing
        // of the signed document.
        const std::shared_ptr<edo::IItemCatalog>& catalog = service_->itemCatalog();
        if (!refused && !cards->jobs.empty() && catalog && catalog->writable())
            startItemBatch(std::move(cards));
        return;
    }
    // The session is looked up again instead of using the earlier pointer, since the send may have
    // changed it. A permission left set would carry over to the next ordinary signing of the same
    // session.
    if (service_->openSession)
        service_->openSession->allowUnmapped = false;
    logStatusDetail(QStringLiteral("подписание титула"), status);
    writeFailureRow(id, QStringLiteral("sign_failed"), status);
    tellFailure(qs(status.message));
    setDocumentStatus(failureText(qs(status.message)));
    rebuildOpenDocument();
}

// Returns true once the notice is sent and the document closed. On false the document stays open,
// and the caller can offer the reason for another try.
bool EdoController::reject(const QString& reason) {
    Entry entry(*this);
    if (!entry)
        return false;
    const QString text = reason.trimmed();
    // Tested after trimming, so a reason of three spaces is turned away like an empty one and the
    // service is not called.
    if (text.isEmpty()) {
        emit message(QStringLiteral("Напишите причину отказа — её увидит поставщик."));
        return false;
    }
    const int64_t id = service_->openDocumentId();
    edo::OpStatus status;
    // A document that can't be answered is reported without a failure row, as in signAndSend.
    if (service_->openSession && !service_->openDocumentAnswerable(status)) {
        tellFailure(qs(status.message));
        return false;
    }
    if (service_->reject(us(text), status)) {
        emit message(QStringLiteral("Отправлено уведомление об уточнении."));
        closeDocument();
        return true;
    }
    logStatusDetail(QStringLiteral("уведомление об уточнении"), status);
    writeFailureRow(id, QStringLiteral("reject_failed"), status);
    tellFailure(qs(status.message));
    return false;
}

// Agreement closes the document, while a declined offer leaves it open and builds it again. Unlike
// in reject, an empty reason is passed on, and a failure leaves the view as it stands.
void EdoController::answerCancellation(bool accept, const QString& reason) {
    Entry entry(*this);
    if (!entry)
        return;
    const int64_t id = service_->openDocumentId();
    edo::OpStatus status;
    if (service_->answerCancellation(id, accept, us(reason.trimmed()), status)) {
        if (accept) {
            emit message(QStringLiteral("Согласие на аннулирование отправлено."));
            closeDocument();
        } else {
            emit message(QStringLiteral("Отказ в аннулировании отправлен."));
            rebuildOpenDocument();
        }
        return;
    }
    logStatusDetail(accept ? QStringLiteral("согласие на аннулирование")
                           : QStringLiteral("отказ в аннулировании"),
                    status);
    writeFailureRow(id,
                    accept ? QStringLiteral("cancel_accept_failed") : QStringLiteral("cancel_decline_failed"),
                    status);
    tellFailure(qs(status.message));
}

// The result always has "ok": with false it carries "error", with true the transfer fields.
QVariantMap EdoController::chzTransfer() {
    Entry entry(*this);
    if (!entry)
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), waitText()}};
    edo::OpStatus status;
    const edo::TitleTransferState state = service_->chzTransfer(service_->openDocumentId(), status);
    if (status.code != 0) {
        logStatusDetail(QStringLiteral("передача в Честный знак"), status);
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), qs(status.message)}};
    }
    // An empty state is no error: the map then has "ok" true, an empty "state" and a title saying
    // that nothing is known yet.
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("state"), qs(state.state)},
            {QStringLiteral("title"), state.state.empty()
                                          ? QStringLiteral("Сведений о передаче в Честный знак пока нет")
                                          : qs(state.title)},
            {QStringLiteral("receiptId"), qs(state.receiptId)},
            {QStringLiteral("details"), qs(state.details)},
            {QStringLiteral("updated"), qs(state.updated)}};
}

// Failures are told to the user here, but no failure row is written, because no answer to the
// document was attempted.
void EdoController::exportTo(const QString& sinkId) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OpStatus status;
    if (service_->exportTo(us(sinkId.trimmed()), status))
        emit message(QStringLiteral("Передано: ") + sinkId);
    else
        tellFailure(qs(status.message));
}

} // namespace brevanta::app
