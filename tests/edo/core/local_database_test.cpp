// Connection, schema, settings, audit trail and the status repair.
#include "local_database_test_support.h"

namespace {

using edo::testing::DatabaseTest;
using edo::testing::Peer;

// Runs edo::LocalDatabase against a real SQLite file: what a fresh schema holds, how settings and
// audit rows are kept, how calls fail on a closed or locked file, and how repairStatuses brings
// document statuses back from the audit log. Many cases write through the fixture's db and look
// through Peer, a second connection, which sees only what has been committed. The helper here
// stores a minimal document with a single blank line; its number is built from operatorDocId, so
// separate ids give separate documents, and the returned id is what the audit and receipt rows
// refer to.
int64_t storeOneDocument(edo::LocalDatabase& db, const std::string& operatorDocId) {
    edo::UpdDocument doc;
    doc.kind = 0;
    doc.number = "N-" + operatorDocId;
    doc.seller.inn = "7701234567";
    doc.seller.name = "ООО Поставщик";
    doc.lines.resize(1);
    edo::OpStatus status;
    return db.saveIncomingDocument("op", operatorDocId, doc, {}, status);
}

TEST_F(DatabaseTest, FreshFileHasTheWholeSchemaInWal) {
    ASSERT_TRUE(db->isOpen());
    EXPECT_TRUE(db->lastError().empty()) << db->lastError();
    Peer peer(file);
    // SQLite's own tables, such as sqlite_sequence, are left out, so the count covers just the
    // tables the schema creates.
    EXPECT_EQ(
        peer.number("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';"),
        18);
    EXPECT_EQ(
        peer.rows(
            "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name;"),
        "idx_audit_entity\nidx_discrepancy_receipt\nidx_doc_list\nidx_doc_operator_received\nidx_doc_received\n"
        "idx_doc_status\n"
        "idx_doc_status_list\nidx_doc_waiting\nidx_export_hash\n"
        "idx_item_ean\nidx_item_gtin\nidx_item_sku\nidx_signature_doc\nidx_supplier_map_gtin\n"
        "idx_supplier_map_lookup\nidx_supplier_map_pair\nidx_unformalized_sent\n");
    // WAL mode is recorded in the file itself, so a second connection that never asked for it
    // still reports it.
    EXPECT_EQ(peer.text("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(db->setting("schema_version", "?"), "1");
    // Ordering by rowid gives the order of creation, so moving a CREATE TABLE fails here even when
    // the set of tables is unchanged.
    EXPECT_EQ(
        peer.rows(
            "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid;"),
        "organization\ncounterparty\nitem\nitem_1c_map\nsupplier_item_map\nedo_document\npower_of_attorney\n"
        "edo_outgoing_title\nedo_signature\nreceipt\nreceipt_line\nmarking_code\ndiscrepancy\nexport_log\n"
        "audit_log\nsetting\nedo_unformalized_out\nedo_file_in\n");
}

TEST_F(DatabaseTest, OpeningAgainChangesNothing) {
    storeOneDocument(*db, "a");
    Peer before(file);
    const std::string schema = before.rows("SELECT type,name,sql FROM sqlite_master ORDER BY name;");
    const std::string settings = before.rows("SELECT key,value FROM setting ORDER BY key;");
    const std::string audit = before.rows("SELECT * FROM audit_log ORDER BY id;");
    // Closes the fixture's connection, so the next object opens an existing file as a new start
    // would. The three snapshots are plain strings and outlive it.
    db.reset();

    edo::LocalDatabase again(file.string());
    ASSERT_TRUE(again.isOpen());
    again.createSchema();
    // A repair would add audit rows, so a result of 0 goes together with the audit comparison
    // below.
    EXPECT_EQ(again.repairStatuses(), 0);
    Peer after(file);
    EXPECT_EQ(after.rows("SELECT type,name,sql FROM sqlite_master ORDER BY name;"), schema);
    EXPECT_EQ(after.rows("SELECT key,value FROM setting ORDER BY key;"), settings);
    EXPECT_EQ(after.rows("SELECT * FROM audit_log ORDER BY id;"), audit);
}

// A new file's schema is written as one transaction, synced to disk once
// instead of once a table; a file that has it already is only read, so
// another program's write in progress does not hold the opening up.
TEST(LocalDatabase, SchemaIsOneWriteAndOnlyReadWhenPresent) {
    edo::testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "edo-tolvex.db";
    // Returning 0 lets the commit go ahead; any other value would make SQLite turn it into a
    // rollback.
    const auto count = [](void* counter) {
        ++*static_cast<int*>(counter);
        return 0;
    };
    {
        edo::LocalDatabase fresh(file.string());
        ASSERT_TRUE(fresh.isOpen());
        int commits = 0;
        // Outside a transaction each CREATE statement would commit by itself, so a count of 1
        // shows that the whole schema shares one.
        sqlite3_commit_hook(fresh.handle(), count, &commits);
        fresh.createSchema();
        // The hook holds a pointer to the local counter, so it is taken off before that counter
        // goes out of scope.
        sqlite3_commit_hook(fresh.handle(), nullptr, nullptr);
        EXPECT_EQ(commits, 1);
        EXPECT_EQ(fresh.setting("schema_version", "?"), "1");
    }
    Peer other(file);
    // BEGIN IMMEDIATE takes the write lock at once, and the open transaction keeps it until the
    // COMMIT near the end.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO setting(key,value) VALUES('other','1');"));
    edo::LocalDatabase again(file.string());
    ASSERT_TRUE(again.isOpen());
    int waits = 0;
    // SQLite calls this handler when it meets a lock. Returning 0 gives up at once, so an attempt
    // to write shows up as a count instead of a long wait.
    sqlite3_busy_handler(
        again.handle(), [](void* counter, int) { return (++*static_cast<int*>(counter), 0); }, &waits);
    again.createSchema();
    EXPECT_EQ(waits, 0) << "the schema's check waited for another program's write";
    EXPECT_EQ(again.setting("schema_version", "?"), "1");
    ASSERT_TRUE(other.exec("COMMIT;"));
    // The row becomes visible only after the other connection's commit; until then a WAL reader
    // sees the earlier state.
    EXPECT_EQ(again.setting("other", "?"), "1");
}

// An empty stored version counts as absent and becomes 1, while a version already there, 7 here,
// survives another createSchema.
TEST_F(DatabaseTest, SchemaVersionIsWrittenOnlyWhenEmpty) {
    db->setSetting("schema_version", "");
    db->createSchema();
    EXPECT_EQ(db->setting("schema_version", "?"), "1");
    db->setSetting("schema_version", "7");
    db->createSchema();
    EXPECT_EQ(db->setting("schema_version", "?"), "7");
}

TEST_F(DatabaseTest, Settings) {
    EXPECT_EQ(db->setting("missing", "fallback"), "fallback");
    EXPECT_TRUE(db->setSetting("empty", ""));
    EXPECT_EQ(db->setting("empty", "fallback"), ""); // stored '' is not the fallback
    db->setSetting("k", "1");
    // Writing an existing key replaces its value instead of failing on the duplicate.
    db->setSetting("k", "2");
    EXPECT_EQ(db->setting("k", ""), "2");
}

TEST(LocalDatabase, FolderThatDoesNotExistLeavesItClosed) {
    edo::testing::TempFolder folder;
    // SQLite can create a missing file but not the folders above it, so the open fails.
    edo::LocalDatabase db((folder.path() / "no" / "such" / "edo-tolvex.db").string());
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.lastError().empty());
    const std::string reason = db.lastError();
    db.createSchema();
    EXPECT_EQ(db.repairStatuses(), 0);
    EXPECT_EQ(db.setting("schema_version", "fb"), "fb");
    EXPECT_FALSE(db.setSetting("k", "v"));
    EXPECT_FALSE(db.audit("document", 1, "x", "", ""));
    EXPECT_EQ(db.lastError(), reason); // the reason the open failed stays
}

TEST_F(DatabaseTest, FailedWritesReachTheCaller) {
    Peer peer(file);
    // Shortens the wait for a lock, so each blocked write below fails after about 50 ms.
    ASSERT_TRUE(db->exec("PRAGMA busy_timeout=50;"));
    ASSERT_TRUE(peer.exec("BEGIN IMMEDIATE;")); // another connection holds the write lock
    EXPECT_FALSE(db->audit("document", 1, "x", "", ""));
    EXPECT_NE(db->lastError().find("locked"), std::string::npos) << db->lastError();
    EXPECT_FALSE(db->setSetting("k", "v"));
    EXPECT_FALSE(db->setDocumentStatus(1, "signed"));
    ASSERT_TRUE(peer.exec("COMMIT;"));
    EXPECT_TRUE(db->audit("document", 1, "x", "", ""));
    // Exactly one row: the attempt made under the lock left nothing behind, and only the retry was
    // stored.
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM audit_log WHERE action='x';"), 1);
    // Nonzero means autocommit is on, so the failed calls left no transaction open that would hold
    // back later writes.
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0);
}

TEST_F(DatabaseTest, RepairRestoresTheNewestFinalStatus) {
    Peer peer(file);
    const int64_t repaired = storeOneDocument(*db, "repaired");
    const int64_t sameTime = storeOneDocument(*db, "same-time");
    const int64_t received = storeOneDocument(*db, "received");
    const int64_t noFinal = storeOneDocument(*db, "no-final");
    const int64_t rejected = storeOneDocument(*db, "rejected");
    const int64_t done = storeOneDocument(*db, "done");

    // Writes log rows directly, so the test picks their times and the document's own status does
    // not move with them.
    auto at = [&](int64_t id, const std::string& action, int64_t when) {
        peer.exec("INSERT INTO audit_log(entity,entity_id,action,user,payload,at) VALUES('document'," +
                  std::to_string(id) + ",'" + action + "','',''," + std::to_string(when) + ");");
    };
    at(repaired, "status:rejected", 100);
    at(repaired, "status:signed", 200);
    at(sameTime, "status:signed", 300);
    at(sameTime, "status:completed", 300); // same time, later row wins
    // This document keeps its stored status, received, and the repair leaves it there despite the
    // signed entry.
    at(received, "status:signed", 100);
    // to_accept is not a final status, so this entry gives the repair nothing to restore.
    at(noFinal, "status:to_accept", 100);
    at(rejected, "status:rejected", 100);
    at(done, "status:signed", 100);
    // Sets the stored statuses behind what the log says, which is the mismatch the repair looks
    // for.
    peer.exec("UPDATE edo_document SET status='discrepancy' WHERE id IN (" + std::to_string(repaired) + "," +
              std::to_string(rejected) + ");");
    peer.exec("UPDATE edo_document SET status='to_accept' WHERE id IN (" + std::to_string(sameTime) + "," +
              std::to_string(noFinal) + ");");
    peer.exec("UPDATE edo_document SET status='signed' WHERE id=" + std::to_string(done) + ";");
    for (int64_t id : {repaired, rejected, done})
        peer.exec("INSERT INTO receipt(doc_id,check_mode,state,total,created_at,signed_at) VALUES(" +
                  std::to_string(id) + ",'sampling','to_accept',0,1,500);");

    // Counts documents whose status changed: repaired, sameTime and rejected. The one called done
    // is already signed, so correcting its receipt adds neither to this number nor to the audit
    // rows counted below.
    EXPECT_EQ(db->repairStatuses(), 3);
    auto status = [&](int64_t id) {
        return peer.text("SELECT status FROM edo_document WHERE id=" + std::to_string(id) + ";");
    };
    auto receiptState = [&](int64_t id) {
        return peer.text("SELECT state FROM receipt WHERE doc_id=" + std::to_string(id) + ";");
    };
    EXPECT_EQ(status(repaired), "signed");
    EXPECT_EQ(status(sameTime), "completed");
    EXPECT_EQ(status(received), "received");
    EXPECT_EQ(status(noFinal), "to_accept");
    EXPECT_EQ(status(rejected), "rejected");
    EXPECT_EQ(receiptState(repaired), "signed");
    EXPECT_EQ(receiptState(rejected), "to_accept"); // a refused document's receipt is not signed
    EXPECT_EQ(receiptState(done), "signed");        // the pass over the whole table
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'status-repaired:%';"), 3);
    EXPECT_EQ(peer.text("SELECT action FROM audit_log WHERE entity_id=" + std::to_string(repaired) +
                        " AND action LIKE 'status-repaired:%';"),
              "status-repaired:signed");

    EXPECT_EQ(db->repairStatuses(), 0); // nothing left to repair at the next start
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'status-repaired:%';"), 3);
}

TEST_F(DatabaseTest, StatementConventions) {
    // SQL that fails to prepare leaves an object that can still be used: step reports no row and
    // the columns read as empty or zero.
    edo::Statement bad(db->handle(), "SELECT nonsense FROM nowhere;");
    EXPECT_FALSE(bad.prepared());
    EXPECT_FALSE(bad.step());
    EXPECT_EQ(bad.columnText(0), "");
    EXPECT_EQ(bad.columnInt64(0), 0);

    // NULL and a zero-length blob both read back as empty, so a caller cannot tell them apart
    // through these getters.
    edo::Statement nulls(db->handle(), "SELECT NULL, NULL, NULL, x'';");
    ASSERT_TRUE(nulls.step());
    EXPECT_EQ(nulls.columnText(0), "");
    EXPECT_EQ(nulls.columnInt64(1), 0);
    EXPECT_TRUE(nulls.columnBlob(2).empty());
    EXPECT_TRUE(nulls.columnBlob(3).empty());

    edo::Statement texts(db->handle(), "SELECT typeof(?1), length(?1), ?2;");
    // The second value is three bytes with a zero in the middle; binding or reading it as a C
    // string would cut it to "a".
    texts.bindText(1, "").bindText(2, std::string("a\0b", 3));
    ASSERT_TRUE(texts.step());
    EXPECT_EQ(texts.columnText(0), "text"); // never NULL
    EXPECT_EQ(texts.columnText(2), std::string("a\0b", 3));
}

} // namespace
