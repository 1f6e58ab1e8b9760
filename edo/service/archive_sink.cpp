#include "edo/service/archive_sink.h"

#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"

namespace edo {

void ArchiveSink::deliver(const ReceiptSnapshot& snapshot, OpStatus& status) {
    status.clear();
    if (documentId_ <= 0) {
        setStatus(status, CodeNotPossible, "Архив: документ не привязан.", "");
        return;
    }
    if (!database_ || !database_->isOpen()) {
        setStatus(status, CodeOutputUnavailable, "Принятое не записано в архив программы: база не открыта.",
                  "");
        return;
    }
    // The receipt is saved first and marked signed afterwards in one step
    // (state, signing time and document status together), so a failure
    // between the two never leaves a receipt that counts as delivered.
    if (database_->saveReceipt(documentId_, snapshot, kStatusToAccept) == 0 ||
        !database_->markReceiptSigned(documentId_, snapshot.signedAt > 0 ? snapshot.signedAt : now())) {
        setStatus(status, CodeOutputUnavailable,
                  "Принятое не записано в архив программы — передайте его ещё раз позже.",
                  database_->lastError());
        return;
    }
    if (!database_->audit("receipt", documentId_, "archived", "", snapshot.receiptId))
        setStatus(status, CodeOutputUnavailable,
                  "Принятое записано в архив программы, но запись журнала об этом не сделана.",
                  database_->lastError());
}

} // namespace edo
