#pragma once
// The receipt sink every service has: it records the delivered receipt as
// signed in the document database, for the document it is bound to.
#include <cstdint>

#include "edo/service/receipt_sink.h"

namespace edo {

class LocalDatabase;

class ArchiveSink : public IReceiptSink {
public:
    // The database is the service's and outlives the sink.
    explicit ArchiveSink(LocalDatabase* database) : database_(database) {}

    std::string id() const override { return "archive"; }
    std::string title() const override { return "Архив программы"; }
    void deliver(const ReceiptSnapshot& snapshot, OpStatus& status) override;
    bool enabled() const override { return true; }

    // The document the next delivery is recorded for; 0 = none.
    void bindDocument(int64_t documentId) { documentId_ = documentId; }
    int64_t boundDocument() const { return documentId_; }

private:
    LocalDatabase* database_ = nullptr;
    int64_t documentId_ = 0;
};

} // namespace edo
