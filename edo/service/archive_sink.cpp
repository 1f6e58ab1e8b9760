#include "edo/service/archive_sink.h"

#include "edo/core/dates.h"
#include "edo/core/local_database.h"

namespace edo {

void ArchiveSink::deliver(const ReceiptSnapshot& snapshot, OpStatus& status) {
    status.clear();
    if (documentId_ <= 0) {
        setStatus(status, 24, "Архив: документ не привязан.", "");
        return;
    }
    if (!database_ || !database_->isOpen())
        return;
    database_->saveReceipt(documentId_, snapshot, "signed");
    database_->markReceiptSigned(documentId_, snapshot.signedAt > 0 ? snapshot.signedAt : now());
    database_->audit("receipt", documentId_, "archived", "", snapshot.receiptId);
}

} // namespace edo
