// Receipts: lines, marking codes, discrepancies, signing, delivery, exports,
// and saves that fail part-way.
#include "local_database_test_support.h"

#include <functional>

namespace {

using edo::testing::Peer;

// All codes share one GTIN and differ by serial alone, so the tests can name a code by its serial.
edo::MarkCode mark(const std::string& serial) {
    return {"04601234567893", serial};
}

// Fills the fields with recognisable values, so that columns swapped on saving or loading show up.
// Quantities are in thousandths: 3000 by the document and 2000 counted mean one piece short.
edo::ReceiptLine line(int lineNo, std::vector<edo::MarkCode> expected = {},
                      std::vector<edo::MarkCode> scanned = {}) {
    edo::ReceiptLine l;
    l.lineNo = lineNo;
    l.itemRef = "12";
    l.itemName = "Кроссовки";
    l.supplierName = "Кроссовки беговые";
    l.supplierSku = "RUN-42";
    l.gtin = "04601234567893";
    l.qtyDoc = 3000;
    l.qtyFact = 2000;
    l.price = 250000;
    l.vatRate = "20%";
    l.unitRatio = 2.5;
    l.volumeSort = true;
    l.expectedCodes = std::move(expected);
    l.scannedCodes = std::move(scanned);
    return l;
}

// The numbers for kind and resolution are stored in the file as words, for example 1 as "shortage"
// and 2 as "accept_with_remark". The delta of -1000 is the one missing piece of the line above.
edo::Discrepancy discrepancy(int kind, int resolution) {
    edo::Discrepancy d;
    d.lineNo = 1;
    d.kind = kind;
    d.delta = -1000;
    d.summary = "Недостача 1 шт";
    d.resolution = resolution;
    d.reason = "брак";
    d.user = "кассир";
    d.decidedAt = 555;
    return d;
}

// Fixture that starts with one saved document, since a receipt belongs to a document and is saved
// and loaded by the document's id, not by its own.
class ReceiptStore : public edo::testing::DatabaseTest {
protected:
    ReceiptStore() {
        edo::UpdDocument doc;
        doc.number = "1";
        doc.lines.resize(1);
        edo::OpStatus status;
        docId = db->saveIncomingDocument("op", "doc", doc, {}, status);
    }
    // The stored content without row ids and times, for comparing two saves.
    std::string contents(Peer& peer) {
        // Lines and codes are sorted by their own values, so the order of writing does not matter
        // for them. Discrepancies are sorted by id without showing it, which makes their order in
        // the list part of the comparison. A NULL raw code is spelled out to differ from an empty
        // one.
        return peer.rows("SELECT r.doc_id,r.check_mode,r.state,r.total FROM receipt r ORDER BY r.doc_id;") +
               peer.rows(
                   "SELECT l.line_no,l.item_ref,l.item_name,l.supplier_name,l.supplier_sku,l.gtin,l.qty_doc,"
                   "l.qty_fact,l.price,l.vat_rate,l.unit_ratio,l.volume_sort FROM receipt_line l ORDER BY "
                   "l.line_no;") +
               peer.rows("SELECT l.line_no,c.gtin,c.serial,c.source,c.state,IFNULL(c.raw,'NULL') FROM "
                         "marking_code c "
                         "JOIN receipt_line l ON l.id=c.line_id ORDER BY l.line_no,c.gtin,c.serial;") +
               peer.rows("SELECT line_no,kind,delta,summary,resolution,reason,user,decided_at FROM "
                         "discrepancy ORDER "
                         "BY id;");
    }
    int64_t docId = 0;
};

TEST_F(ReceiptStore, RoundTripWithCodesAndDiscrepancies) {
    edo::ReceiptSnapshot snapshot;
    snapshot.checkMode = 2;
    snapshot.total = 123456;
    snapshot.lines.push_back(line(2, {mark("doc-only"), mark("both")}, {mark("both"), mark("scan-only")}));
    snapshot.lines.push_back(line(1, {mark("both")}, {}));
    snapshot.discrepancies.push_back(discrepancy(1, 2));
    snapshot.discrepancies.push_back(discrepancy(0, 0));
    const int64_t receiptId = db->saveReceipt(docId, snapshot, "discrepancy");
    ASSERT_GT(receiptId, 0) << db->lastError();

    Peer peer(file);
    EXPECT_EQ(peer.rows("SELECT l.line_no,c.serial,c.source FROM marking_code c JOIN receipt_line l ON "
                        "l.id=c.line_id ORDER BY l.line_no,c.serial;"),
              "1|both|doc\n2|both|both\n2|doc-only|doc\n2|scan-only|scan\n"); // per line
    EXPECT_EQ(peer.rows("SELECT kind,resolution FROM discrepancy ORDER BY id;"),
              "shortage|accept_with_remark\nnone|none\n");
    EXPECT_EQ(peer.text("SELECT check_mode FROM receipt;"), "full");

    const std::optional<edo::ReceiptSnapshot> loaded = db->loadReceipt(docId);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->checkMode, 2);
    EXPECT_EQ(loaded->total, 123456);
    EXPECT_EQ(loaded->signedAt, 0);
    ASSERT_EQ(loaded->lines.size(), 2u);
    const edo::ReceiptLine& first = loaded->lines[0]; // ordered by line number
    EXPECT_EQ(first.lineNo, 1);
    EXPECT_EQ(first.itemRef, "12");
    EXPECT_EQ(first.itemName, "Кроссовки");
    EXPECT_EQ(first.supplierName, "Кроссовки беговые");
    EXPECT_EQ(first.supplierSku, "RUN-42");
    EXPECT_EQ(first.gtin, "04601234567893");
    EXPECT_EQ(first.qtyDoc, 3000);
    EXPECT_EQ(first.qtyFact, 2000);
    EXPECT_EQ(first.price, 250000);
    EXPECT_EQ(first.vatRate, "20%");
    EXPECT_DOUBLE_EQ(first.unitRatio, 2.5);
    EXPECT_TRUE(first.volumeSort);
    EXPECT_EQ(first.expectedCodes, std::vector<edo::MarkCode>{mark("both")});
    EXPECT_TRUE(first.scannedCodes.empty());
    const edo::ReceiptLine& second = loaded->lines[1];
    // The order of codes within a line is not what is being tested, so both lists are put in order
    // of serial first.
    auto sorted = [](std::vector<edo::MarkCode> codes) {
        std::sort(codes.begin(), codes.end(), [](auto& a, auto& b) { return a.serial < b.serial; });
        return codes;
    };
    // The single row marked "both" comes back in the two lists, expected and scanned.
    EXPECT_EQ(sorted(second.expectedCodes), (std::vector<edo::MarkCode>{mark("both"), mark("doc-only")}));
    EXPECT_EQ(sorted(second.scannedCodes), (std::vector<edo::MarkCode>{mark("both"), mark("scan-only")}));
    ASSERT_EQ(loaded->discrepancies.size(), 2u);
    EXPECT_EQ(loaded->discrepancies[0].kind, 1);
    EXPECT_EQ(loaded->discrepancies[0].resolution, 2);
    EXPECT_EQ(loaded->discrepancies[0].delta, -1000);
    EXPECT_EQ(loaded->discrepancies[0].summary, "Недостача 1 шт");
    EXPECT_EQ(loaded->discrepancies[0].reason, "брак");
    EXPECT_EQ(loaded->discrepancies[0].user, "кассир");
    EXPECT_EQ(loaded->discrepancies[0].decidedAt, 555);
    EXPECT_EQ(loaded->discrepancies[1].kind, 0);

    EXPECT_FALSE(db->loadReceipt(docId + 1)); // no receipt: nothing, not an empty snapshot
}

TEST_F(ReceiptStore, RepeatedCodesKeepTheirSource) {
    edo::ReceiptSnapshot snapshot;
    // A code repeated within one list gives one row and keeps that list's source. Counting the
    // repeat as a second sighting would wrongly turn it into "both".
    snapshot.lines.push_back(line(1, {mark("listed"), mark("listed")}, {mark("scanned"), mark("scanned")}));
    snapshot.lines.push_back(line(2, {mark("listed")}, {}));
    ASSERT_GT(db->saveReceipt(docId, snapshot, "to_accept"), 0);
    Peer peer(file);
    EXPECT_EQ(peer.rows("SELECT l.line_no,c.serial,c.source FROM marking_code c JOIN receipt_line l ON "
                        "l.id=c.line_id ORDER BY l.line_no,c.serial;"),
              "1|listed|doc\n1|scanned|scan\n2|listed|doc\n");
    const edo::ReceiptSnapshot loaded = *db->loadReceipt(docId);
    EXPECT_EQ(loaded.lines[0].expectedCodes, std::vector<edo::MarkCode>{mark("listed")});
    EXPECT_EQ(loaded.lines[0].scannedCodes, std::vector<edo::MarkCode>{mark("scanned")});
}

TEST_F(ReceiptStore, SavingAgainReplacesEverythingButTheReceiptRow) {
    edo::ReceiptSnapshot first;
    first.lines = {line(1, {mark("a")}, {mark("a")}), line(2)};
    first.discrepancies = {discrepancy(1, 0)};
    const int64_t id = db->saveReceipt(docId, first, "to_accept");
    // The second save happens a minute later, so a receipt row that was replaced instead of
    // updated would show a different created_at.
    clock.set(edo::testing::friday1500() + 60);

    // No lines and no discrepancies: what the first save stored under the receipt must go, while
    // the receipt keeps its id and its time of creation.
    edo::ReceiptSnapshot empty;
    empty.checkMode = 0;
    empty.total = 5;
    EXPECT_EQ(db->saveReceipt(docId, empty, "rejected"), id);
    Peer peer(file);
    EXPECT_EQ(peer.rows("SELECT id,check_mode,state,total,created_at FROM receipt;"),
              std::to_string(id) + "|none|rejected|5|" + std::to_string(edo::testing::friday1500()) + "\n");
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM receipt_line;"), 0);
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM marking_code;"), 0);
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM discrepancy;"), 0);
    EXPECT_EQ(db->loadReceipt(docId)->checkMode, 0);
}

// A receipt's discrepancies are read and replaced without stepping through
// those of every other receipt kept: a shop's history would slow down every
// opening and every save that changes them.
TEST_F(ReceiptStore, DiscrepanciesAreFoundWithoutReadingThoseOfOtherReceipts) {
    // Three more receipts with two discrepancies each, the rows that a search without an index
    // would have to step through.
    for (const char* other : {"other-1", "other-2", "other-3"}) {
        edo::UpdDocument doc;
        doc.number = other;
        doc.lines.resize(1);
        edo::OpStatus status;
        const int64_t otherId = db->saveIncomingDocument("op", other, doc, {}, status);
        edo::ReceiptSnapshot kept;
        kept.lines = {line(1)};
        kept.discrepancies = {discrepancy(1, 0), discrepancy(2, 0)};
        ASSERT_GT(db->saveReceipt(otherId, kept, "signed"), 0);
    }
    edo::ReceiptSnapshot snapshot;
    snapshot.lines = {line(1), line(2)};
    snapshot.discrepancies = {discrepancy(1, 0)};
    ASSERT_GT(db->saveReceipt(docId, snapshot, "to_accept"), 0);
    // The list has to differ from the stored one, otherwise this save would have no discrepancies
    // to write.
    snapshot.discrepancies.push_back(discrepancy(2, 1));
    ASSERT_GT(db->saveReceipt(docId, snapshot, "to_accept"), 0);
    const auto loaded = db->loadReceipt(docId);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->discrepancies.size(), 2u);

    int statements = 0;
    // Walks the prepared statements still alive on the connection, so it sees those that db keeps
    // for reuse; a statement finalized after its use would not appear.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db->handle(), nullptr); statement;
         statement = sqlite3_next_stmt(db->handle(), statement)) {
        const std::string sql = sqlite3_sql(statement);
        // Statements are picked by a piece of their SQL text, so rewording those queries in the
        // database code means changing this text as well.
        if (sql.find("discrepancy WHERE receipt_id") == std::string::npos)
            continue;
        ++statements;
        // SQLite counts here the forward steps of a statement in full table scans. Zero means the
        // rows were reached through an index; the last argument leaves the counter as it is.
        EXPECT_EQ(sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0), 0) << sql;
    }
    // Guards the loop: if the text matched no statement, the checks inside would pass without
    // having run.
    EXPECT_EQ(statements, 2) << "the read and the replacement of a receipt's discrepancies";
}

TEST_F(ReceiptStore, StoredWordsReadBack) {
    edo::ReceiptSnapshot snapshot;
    snapshot.discrepancies = {discrepancy(8, 5)};
    ASSERT_GT(db->saveReceipt(docId, snapshot, "to_accept"), 0);
    Peer peer(file);
    struct Row {
        const char* mode;
        int checkMode;
    };
    // The words are matched with their case: "Full" is unknown and reads as 1, the same as
    // "sampling".
    for (const Row& row : {Row{"full", 2}, Row{"none", 0}, Row{"sampling", 1}, Row{"Full", 1}}) {
        // Written by another connection, so the right answer must come from the file and not from
        // what db remembers of its own save.
        peer.exec(std::string("UPDATE receipt SET check_mode='") + row.mode + "';");
        EXPECT_EQ(db->loadReceipt(docId)->checkMode, row.checkMode) << row.mode;
    }
    EXPECT_EQ(db->loadReceipt(docId)->discrepancies[0].kind, 8);
    EXPECT_EQ(db->loadReceipt(docId)->discrepancies[0].resolution, 5);
    // Words that are not known read as 0 for both columns, and the receipt still loads.
    peer.exec("UPDATE discrepancy SET kind='Shortage', resolution='later';");
    EXPECT_EQ(db->loadReceipt(docId)->discrepancies[0].kind, 0);
    EXPECT_EQ(db->loadReceipt(docId)->discrepancies[0].resolution, 0);
    // The mapping in both directions at its upper end: 8 has a word, while 9 lies past the known
    // kinds and is named "none".
    EXPECT_EQ(edo::parseDiscrepancyKind("mark_foreign_owner"), 8);
    EXPECT_EQ(edo::discrepancyKindName(9), "none");
}

// A scan adds one code; only that is written, and the file ends up exactly as
// a save of the whole receipt from scratch leaves it.
TEST_F(ReceiptStore, SavingAScanWritesWhatAWholeSaveWrites) {
    edo::ReceiptSnapshot snapshot;
    // Three lines with five listed codes each, from L1-0 to L3-4, form the stored state that the
    // next save has to patch.
    for (int n = 1; n <= 3; ++n) {
        std::vector<edo::MarkCode> listed;
        for (int i = 0; i < 5; ++i)
            listed.push_back(mark("L" + std::to_string(n) + "-" + std::to_string(i)));
        snapshot.lines.push_back(line(n, listed, {}));
    }
    ASSERT_GT(db->saveReceipt(docId, snapshot, "to_accept"), 0);
    Peer peer(file);
    // Remembered to tell an updated line from one deleted and inserted again, which would look the
    // same in contents() because ids are left out there.
    const int64_t firstLineId = peer.number("SELECT id FROM receipt_line WHERE line_no=1;");

    // Scans: a listed code (becomes "both"), an unknown one, a changed quantity,
    // a line dropped and one added, a decided discrepancy.
    snapshot.lines[0].scannedCodes = {mark("L1-0"), mark("extra")};
    snapshot.lines[0].qtyFact = 1000;
    snapshot.lines.erase(snapshot.lines.begin() + 1);
    snapshot.lines.push_back(line(9, {}, {mark("L1-0")}));
    snapshot.lines[1].expectedCodes.pop_back();
    snapshot.discrepancies = {discrepancy(3, 1)};
    ASSERT_GT(db->saveReceipt(docId, snapshot, "discrepancy"), 0);
    EXPECT_EQ(peer.number("SELECT id FROM receipt_line WHERE line_no=1;"), firstLineId); // patched in place
    const std::string incremental = contents(peer);

    // The same snapshot written whole by a connection that saved nothing before.
    db.reset();
    std::filesystem::remove(file);
    // The journal files go together with the database; a log left from the old file does not
    // belong to the new one of the same name.
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    db = std::make_unique<edo::LocalDatabase>(file.string());
    withoutSync();
    db->createSchema();
    edo::UpdDocument doc;
    doc.lines.resize(1);
    edo::OpStatus status;
    // The id must come out the same as before, because doc_id is part of the contents being
    // compared.
    ASSERT_EQ(db->saveIncomingDocument("op", "doc", doc, {}, status), docId);
    ASSERT_GT(db->saveReceipt(docId, snapshot, "discrepancy"), 0);
    // A new connection is needed, as the earlier one was opened on the file that has been removed.
    Peer fresh(file);
    // Patching and writing from scratch must leave equal contents. A difference means the
    // incremental save missed a change or kept something it should have dropped.
    EXPECT_EQ(contents(fresh), incremental);
    EXPECT_EQ(
        fresh.rows("SELECT c.serial,c.source FROM marking_code c JOIN receipt_line l ON l.id=c.line_id WHERE "
                   "l.line_no=1 AND c.serial IN ('L1-0','extra') ORDER BY c.serial;"),
        "L1-0|both\nextra|scan\n");
}

// A scan in full check changes one line's discrepancy: the save writes that
// row alone, in place, and the rows stay as a whole save writes them (in the
// list's order by id). What cannot be written so is written whole: a row
// added before others, a row changed or gone behind our back, a row this
// program would not write as it stands.
TEST_F(ReceiptStore, AChangedDiscrepancyIsWrittenInItsRow) {
    // A discrepancy told apart by its line number. The summary follows from the delta: -2000 gives
    // "Недостача 2 шт" and -1000 gives "Недостача 1 шт", so changing the delta changes two columns
    // but a single row.
    const auto item = [](int lineNo, int64_t delta) {
        edo::Discrepancy d = discrepancy(1, 0);
        d.lineNo = lineNo;
        d.delta = delta;
        d.summary = "Недостача " + std::to_string(-delta / 1000) + " шт";
        d.reason.clear();
        d.user.clear();
        d.decidedAt = 0;
        return d;
    };
    // Writes a list the way peer.rows prints the eight selected columns, so the expected and the
    // stored rows can be compared as text. Its fields must stay in the order of the SELECTs below.
    const auto stored = [](const std::vector<edo::Discrepancy>& list) {
        std::string out;
        for (const edo::Discrepancy& d : list)
            out += std::to_string(d.lineNo) + "|" + edo::discrepancyKindName(d.kind) + "|" +
                   std::to_string(d.delta) + "|" + d.summary + "|" + edo::resolutionName(d.resolution) + "|" +
                   d.reason + "|" + d.user + "|" + std::to_string(d.decidedAt) + "\n";
        return out;
    };
    // How one case proceeds: five rows are saved, then optionally tampered with and read back,
    // then changed and saved again while the written rows are counted.
    struct Case {
        const char* what;
        std::function<void(std::vector<edo::Discrepancy>&)> change;
        std::function<void(Peer&)> behindOurBack; // before the change is saved
        bool reload;                              // the image read back from the file first
        int writes;                               // rows written; -1: written whole
    };
    // The counts follow from what each change needs: two rows updated and one deleted make 3, and
    // clearing the list makes five deletions. A row added before the last cannot be patched in,
    // since a new row gets the highest id and would be read back after the last one.
    const std::vector<Case> cases = {
        {"one changed in the middle", [&](auto& l) { l[2] = item(3, -1000); }, nullptr, false, 1},
        {"one gone from the middle", [&](auto& l) { l.erase(l.begin() + 2); }, nullptr, false, 1},
        {"two changed, one gone",
         [&](auto& l) { l[1] = item(2, -1000), l[3] = item(4, -1000), l.erase(l.begin() + 2); }, nullptr,
         false, 3},
        {"one added at the end", [&](auto& l) { l.push_back(item(9, -1000)); }, nullptr, false, 1},
        {"one added before the last", [&](auto& l) { l.insert(l.end() - 1, item(9, -1000)); }, nullptr, false,
         -1},
        {"all gone", [&](auto& l) { l.clear(); }, nullptr, false, 5},
        {"read back, one changed", [&](auto& l) { l[4] = item(5, -1000); }, nullptr, true, 1},
        {"its row deleted behind our back", [&](auto& l) { l[2] = item(3, -1000); },
         [](Peer& peer) { peer.exec("DELETE FROM discrepancy WHERE line_no=3;"); }, false, -1},
        {"a row in a word this program does not write, read back", [&](auto& l) { l[0] = item(1, -1000); },
         [](Peer& peer) { peer.exec("UPDATE discrepancy SET kind='old word' WHERE line_no=4;"); }, true, -1},
        {"a row with an empty column read back", [&](auto& l) { l[0] = item(1, -1000); },
         [](Peer& peer) { peer.exec("UPDATE discrepancy SET reason=NULL WHERE line_no=4;"); }, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(file);
        // The triggers count each inserted, updated or deleted row. They outlive a case while the
        // counter table is made anew, hence IF NOT EXISTS. The old rows are deleted before that
        // table is dropped, because the triggers of an earlier case still fire on the deletion and
        // need it.
        peer.exec(
            "DELETE FROM discrepancy; DROP TABLE IF EXISTS writes;"
            "CREATE TABLE writes(n INTEGER NOT NULL); INSERT INTO writes VALUES(0);"
            "CREATE TRIGGER IF NOT EXISTS w1 AFTER INSERT ON discrepancy BEGIN UPDATE writes SET n=n+1; END;"
            "CREATE TRIGGER IF NOT EXISTS w2 AFTER UPDATE ON discrepancy BEGIN UPDATE writes SET n=n+1; END;"
            "CREATE TRIGGER IF NOT EXISTS w3 AFTER DELETE ON discrepancy BEGIN UPDATE writes SET n=n+1; "
            "END;");
        edo::ReceiptSnapshot snapshot;
        snapshot.lines = {line(1)};
        snapshot.discrepancies = {item(1, -2000), item(2, -2000), item(3, -2000), item(4, -2000),
                                  item(5, -2000)};
        // The rows of the earlier case were deleted through peer, so this save also has to notice
        // that the table is not as db left it; the check after it makes sure the case starts from
        // all five rows.
        ASSERT_GT(db->saveReceipt(docId, snapshot, "discrepancy"), 0) << db->lastError();
        ASSERT_EQ(
            peer.rows("SELECT line_no,kind,delta,summary,resolution,reason,user,decided_at FROM discrepancy "
                      "ORDER BY id;"),
            stored(snapshot.discrepancies));
        const std::string idsBefore = peer.rows("SELECT id FROM discrepancy ORDER BY id;");
        if (c.behindOurBack)
            c.behindOurBack(peer);
        // After loading, db compares with what it read and not with what it last saved. The word
        // 'old word' reads as kind 0 and a NULL reason as empty text, so patching other rows would
        // leave values in the file that a whole save would not write.
        if (c.reload)
            snapshot = *db->loadReceipt(docId);
        c.change(snapshot.discrepancies);
        // Set back to zero here, so that neither the preparation nor the tampering is counted.
        peer.exec("UPDATE writes SET n=0;");
        ASSERT_GT(db->saveReceipt(docId, snapshot, "discrepancy"), 0) << db->lastError();
        EXPECT_EQ(
            peer.rows("SELECT line_no,kind,delta,summary,resolution,reason,user,decided_at FROM discrepancy "
                      "ORDER BY id;"),
            stored(snapshot.discrepancies));
        const int64_t writes = peer.number("SELECT n FROM writes;");
        if (c.writes >= 0) {
            EXPECT_EQ(writes, c.writes);
            // The first row, unchanged in every such case, kept its id.
            const std::string idsAfter = peer.rows("SELECT id FROM discrepancy ORDER BY id;");
            // Compares the ids up to the first line break. The same id before and after shows that
            // the row was left in place; with an emptied list there is no row to compare.
            if (!snapshot.discrepancies.empty())
                EXPECT_EQ(idsAfter.substr(0, idsAfter.find('\n')), idsBefore.substr(0, idsBefore.find('\n')));
        } else {
            // A whole write inserts each row of the list, and any deletions before that add to the
            // count, so just the lower bound is fixed.
            EXPECT_GE(writes, static_cast<int64_t>(snapshot.discrepancies.size())); // every row again
        }
        // Read back, the list is the one saved.
        EXPECT_EQ(stored(db->loadReceipt(docId)->discrepancies), stored(snapshot.discrepancies));
    }
}

TEST_F(ReceiptStore, LoadedReceiptSavedAgainChangesNothingAndChangesBehindOurBackAreCaught) {
    edo::ReceiptSnapshot snapshot;
    snapshot.lines = {line(1, {mark("a"), mark("b")}, {mark("b")})};
    ASSERT_GT(db->saveReceipt(docId, snapshot, "to_accept"), 0);
    Peer peer(file);
    const std::string before = contents(peer);
    edo::ReceiptSnapshot loaded = *db->loadReceipt(docId);
    // Saving what was just loaded must not alter anything, so loading may not lose or reshape a
    // value.
    ASSERT_GT(db->saveReceipt(docId, loaded, "to_accept"), 0);
    EXPECT_EQ(contents(peer), before);

    // Another program removes a code; the next save still leaves the whole receipt.
    peer.exec("DELETE FROM marking_code WHERE serial='b';");
    // Code b was listed and scanned, so dropping the scan would normally change its row to "doc".
    // That row is gone from the file, and the save has to restore it instead of updating nothing.
    loaded.lines[0].scannedCodes.clear();
    ASSERT_GT(db->saveReceipt(docId, loaded, "to_accept"), 0);
    EXPECT_EQ(peer.rows("SELECT serial,source FROM marking_code ORDER BY serial;"), "a|doc\nb|doc\n");
}

TEST_F(ReceiptStore, SigningDeliveryAndExports) {
    edo::ReceiptSnapshot snapshot;
    ASSERT_GT(db->saveReceipt(docId, snapshot, "to_accept"), 0);
    // A receipt that is merely saved does not count as delivered, nor does the document id 0.
    EXPECT_FALSE(db->isReceiptDelivered(docId));
    EXPECT_FALSE(db->isReceiptDelivered(0));
    // Sets the signing time on the receipt and the status on the document in one call.
    EXPECT_TRUE(db->markReceiptSigned(docId, 4242));
    EXPECT_EQ(db->loadReceipt(docId)->signedAt, 4242);
    EXPECT_EQ(db->document(docId)->status, "signed");
    EXPECT_TRUE(db->isReceiptDelivered(docId));
    // A later save may change the state but never the signing time.
    db->saveReceipt(docId, snapshot, "to_accept");
    EXPECT_EQ(db->loadReceipt(docId)->signedAt, 4242);
    // The signing time is still there, yet the receipt no longer counts as delivered: the answer
    // does not rest on signedAt.
    EXPECT_FALSE(db->isReceiptDelivered(docId));
    // An audit entry "delivered" for the document is enough by itself, while the state is still
    // "to_accept".
    db->audit("receipt", docId, "delivered", "кассир", "");
    EXPECT_TRUE(db->isReceiptDelivered(docId));

    // The status is set also for a document without a receipt.
    edo::UpdDocument other;
    other.lines.resize(1);
    edo::OpStatus status;
    const int64_t otherId = db->saveIncomingDocument("op", "other", other, {}, status);
    EXPECT_TRUE(db->markReceiptSigned(otherId, 1));
    EXPECT_EQ(db->document(otherId)->status, "signed");

    EXPECT_FALSE(db->exportExists("1c", "h1"));
    // A failed attempt is logged but does not count as an export, so the same content can be sent
    // again; the "sent" entry below does count.
    EXPECT_TRUE(db->logExport(1, "1c", "failed", "h1", "", "нет папки"));
    EXPECT_FALSE(db->exportExists("1c", "h1"));
    EXPECT_TRUE(db->logExport(1, "1c", "sent", "h1", "{}", ""));
    EXPECT_TRUE(db->exportExists("1c", "h1"));
    // An export counts for its own target alone: "h1" went to "1c", not to the archive.
    EXPECT_FALSE(db->exportExists("archive", "h1"));
    db->logExport(1, "archive", "ok", "", "", "");
    // An entry with an empty hash was logged just now, but an empty hash identifies no content and
    // must not match it.
    EXPECT_FALSE(db->exportExists("archive", ""));
}

TEST(ReceiptStoreClosed, ClosedDatabase) {
    edo::testing::TempFolder folder;
    edo::LocalDatabase db((folder.path() / "missing" / "x.db").string());
    // On a database that could not be opened a save gives 0 and the questions give nothing or
    // false; none of the calls may crash.
    EXPECT_EQ(db.saveReceipt(1, {}, "to_accept"), 0);
    EXPECT_FALSE(db.loadReceipt(1));
    EXPECT_FALSE(db.isReceiptDelivered(1));
    EXPECT_FALSE(db.exportExists("1c", "h"));
}

// Saves that fail part-way: 0 comes back, no transaction stays open and the
// stored receipt is the one of the last good save.
class FailingSave : public ReceiptStore {
protected:
    // Stores a good receipt and records its contents, then prepares a snapshot that differs in
    // several ways: a new scan, a new line and a discrepancy. The short busy timeout makes the
    // tests that meet a lock fail after 50 ms instead of holding up the run.
    FailingSave() {
        good.checkMode = 2;
        good.lines = {line(1, {mark("kept")}, {})};
        db->saveReceipt(docId, good, "to_accept");
        peer = std::make_unique<Peer>(file);
        before = contents(*peer);
        changed.lines = {line(1, {mark("kept")}, {mark("new")}), line(2)};
        changed.discrepancies = {discrepancy(2, 1)};
        db->exec("PRAGMA busy_timeout=50;");
    }
    // Called after a save that failed and once its cause is gone, since it ends with a save that
    // must succeed. The contents are read through peer, so they show what is committed in the file
    // and not what db believes.
    void expectNothingHalfWritten() {
        // SQLite is in autocommit mode when no transaction is open, so a nonzero value means the
        // failed save was rolled back.
        EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0) << "a transaction was left open";
        EXPECT_EQ(contents(*peer), before);
        EXPECT_FALSE(db->lastError().empty());
        // The connection is usable and the next save goes through whole.
        ASSERT_GT(db->saveReceipt(docId, changed, "discrepancy"), 0) << db->lastError();
        EXPECT_EQ(db->loadReceipt(docId)->lines.size(), 2u);
        EXPECT_EQ(peer->number("SELECT COUNT(*) FROM marking_code;"), 2);
    }
    edo::ReceiptSnapshot good;
    edo::ReceiptSnapshot changed;
    // Held by pointer so that a test can close this connection and open another.
    std::unique_ptr<Peer> peer;
    std::string before;
};

TEST_F(FailingSave, AnotherConnectionHoldsTheWriteLock) {
    // Takes the write lock without changing any data, so the save fails for want of the lock and
    // nothing else.
    ASSERT_TRUE(peer->exec("BEGIN IMMEDIATE;"));
    EXPECT_EQ(db->saveReceipt(docId, changed, "discrepancy"), 0);
    EXPECT_NE(db->lastError().find("locked"), std::string::npos) << db->lastError();
    // Releases the lock; until then the save inside the final check would fail as well.
    ASSERT_TRUE(peer->exec("COMMIT;"));
    expectNothingHalfWritten();
}

// With a rollback journal the commit needs every reader gone: a reader that
// stays makes COMMIT itself fail after all the writes succeeded.
TEST_F(FailingSave, CommitFailsWhileAnotherConnectionReads) {
    // Leaving the write-ahead log needs the file to itself, so the other connection is closed
    // first and opened again afterwards.
    peer.reset();
    ASSERT_TRUE(db->exec("PRAGMA journal_mode=DELETE;")) << db->lastError();
    peer = std::make_unique<Peer>(file);
    sqlite3_busy_timeout(peer->handle(), 50);
    ASSERT_TRUE(peer->exec("BEGIN;"));
    sqlite3_stmt* reading = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(peer->handle(), "SELECT id FROM receipt_line;", -1, &reading, nullptr),
              SQLITE_OK);
    // One step and no more: while the statement is unfinished and its transaction open, the reader
    // keeps its lock.
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW); // holds the shared lock
    // The writes go through and COMMIT is refused. SQLite keeps the transaction open in that case,
    // so the save must roll it back itself; the next check looks for that.
    EXPECT_EQ(db->saveReceipt(docId, changed, "discrepancy"), 0);
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0) << "the failed COMMIT left the transaction open";
    // The statement has to end before the reader's COMMIT, and both before the final check, whose
    // save needs the reader's lock gone.
    sqlite3_finalize(reading);
    ASSERT_TRUE(peer->exec("COMMIT;"));
    expectNothingHalfWritten();
}

TEST_F(FailingSave, CommitFailsOnADeferredForeignKey) {
    // With the check deferred, a receipt for a missing document is accepted when its row is
    // written and refused only at COMMIT, which makes a second way for the commit itself to fail.
    ASSERT_TRUE(db->exec("PRAGMA defer_foreign_keys=ON;"));
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys=ON;"));
    EXPECT_EQ(db->saveReceipt(docId + 100, changed, "to_accept"), 0); // no such document
    EXPECT_NE(db->lastError().find("FOREIGN KEY"), std::string::npos) << db->lastError();
    // The receipt of the good save is the one left, so the row written for the missing document
    // did not stay.
    EXPECT_EQ(peer->number("SELECT COUNT(*) FROM receipt;"), 1);
    expectNothingHalfWritten();
}

// A write of lines, codes or discrepancies that the database refuses ends
// the whole save: the receipt row, its lines and codes stay as the last good
// save left them, whether the save patches what changed or writes the lines
// whole (a connection that has not saved this receipt before).
TEST_F(FailingSave, ARefusedWriteOfLinesCodesOrDiscrepanciesFailsTheWholeSave) {
    struct Case {
        const char* name;
        // The timing, operation and table of the trigger that refuses the write; it is put into
        // the CREATE TRIGGER text as it stands.
        const char* when;
        // Chooses the path through the save: db has stored this receipt and patches it, while a
        // new connection has nothing to compare with and writes the lines whole.
        bool freshConnection;
    };
    const Case cases[] = {
        {"a new line, patched", "BEFORE INSERT ON receipt_line", false},
        {"a new scan, patched", "BEFORE INSERT ON marking_code", false},
        {"a changed line, patched", "BEFORE UPDATE ON receipt_line", false},
        {"the lines, written whole", "BEFORE INSERT ON receipt_line", true},
        {"the codes, written whole", "BEFORE INSERT ON marking_code", true},
        {"the discrepancies", "BEFORE INSERT ON discrepancy", false},
    };
    edo::ReceiptSnapshot edited = changed;
    edited.lines[0].qtyFact = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the good receipt, saved through db so that db also knows the state
        // it is going to patch.
        ASSERT_GT(db->saveReceipt(docId, good, "to_accept"), 0) << db->lastError();
        const std::string lastGood = contents(*peer);
        // RAISE(ABORT) undoes the refused statement alone and leaves the transaction open with the
        // earlier writes in it, so the save must notice the error and roll back the rest. The
        // message is plain text that is looked for in lastError().
        ASSERT_TRUE(peer->exec(std::string("CREATE TRIGGER refuse ") + c.when +
                               " BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
        std::unique_ptr<edo::LocalDatabase> fresh;
        // Points to whichever connection does the saving and owns neither.
        edo::LocalDatabase* saving = db.get();
        if (c.freshConnection) {
            fresh = std::make_unique<edo::LocalDatabase>(file.string());
            saving = fresh.get();
        }
        EXPECT_EQ(saving->saveReceipt(docId, edited, "discrepancy"), 0);
        EXPECT_NE(saving->lastError().find("disk is full"), std::string::npos) << saving->lastError();
        EXPECT_NE(sqlite3_get_autocommit(saving->handle()), 0) << "a transaction was left open";
        // The extra connection is closed before the trigger is dropped and the contents are
        // compared.
        fresh.reset();
        ASSERT_TRUE(peer->exec("DROP TRIGGER refuse;"));
        EXPECT_EQ(contents(*peer), lastGood);
    }
    // With the triggers gone the same snapshot is accepted, so it was the trigger and not the data
    // that made the saves fail.
    ASSERT_GT(db->saveReceipt(docId, edited, "discrepancy"), 0) << db->lastError();
    EXPECT_EQ(db->loadReceipt(docId)->lines.size(), 2u);
}

TEST_F(FailingSave, DuplicateLineNumbersFailWhole) {
    edo::ReceiptSnapshot twice;
    // Two lines with the number 1 cannot both be stored. The save must refuse the receipt as a
    // whole, not keep the first line and drop the second.
    twice.lines = {line(1), line(1)};
    EXPECT_EQ(db->saveReceipt(docId, twice, "to_accept"), 0);
    expectNothingHalfWritten();
}

} // namespace
