#pragma once
// The stored shape the refresh benchmarks measure (bench_edo_controller's
// BM_Refresh and bench_ui_frames' BM_RefreshInWindow): plain titles of the
// folder account "folder-1", the 20 oldest waiting for an answer and the rest
// signed, and 200 incoming files, every second one waiting for a signature.
#include "edo/core/local_database.h"
#include "edo/formats/upd_reader.h"
#include "tests/app/edo_controller_test_support.h"

#include <functional>
#include <string>
#include <vector>

namespace edo::bench {

// Stores `documents` titles and the 200 files in one transaction;
// `beforeEach(i)`, when given, runs before the i-th title is stored (to move
// a test clock, say).
inline void storeDocumentList(edo::LocalDatabase& database, int documents,
                              const std::function<void(int)>& beforeEach = {}) {
    edo::UpdDocument parsed;
    edo::OpStatus status;
    const QByteArray title = edoctl_test::plainTitle(QStringLiteral("N"));
    edo::parseUpd(std::vector<uint8_t>(title.begin(), title.end()), parsed, status);
    database.exec("BEGIN;");
    for (int i = 0; i < documents; ++i) {
        if (beforeEach)
            beforeEach(i);
        database.saveIncomingDocument("folder-1", "d-" + std::to_string(i), parsed, {}, status);
    }
    for (int i = 0; i < 200; ++i) {
        edo::StoredIncomingFile file;
        file.operatorId = "folder-1";
        file.operatorDocId = "f-" + std::to_string(i);
        file.title = "Письмо " + std::to_string(i);
        file.signRequested = i % 2 == 0;
        bool isNew = false;
        database.upsertIncomingFile(file, isNew);
    }
    database.exec("UPDATE edo_document SET status='signed' WHERE id > 20;");
    database.exec("COMMIT;");
}

} // namespace edo::bench
