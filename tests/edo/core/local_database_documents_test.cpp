// Received documents, incoming files, titles, signatures and the outgoing journal.
#include "local_database_test_support.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <string_view>

namespace {

using edo::testing::Peer;

// Every test here runs against the database, clock and file that the base fixture provides, and
// builds its input with the two helpers below. The literals in document() are repeated in the
// expectations of many tests (number, date, seller, two lines, encoding), so a changed default has
// to be changed there as well.
class DocumentStore : public edo::testing::DatabaseTest {
protected:
    // Builds a document that is complete by default, so a test alters just the field it is about.
    // A marking code goes on the second line alone: a store that looked at the first line only
    // would miss it and fail the deadline test.
    edo::UpdDocument document(int kind = 0, bool marked = false) {
        edo::UpdDocument doc;
        doc.kind = kind;
        doc.formatVersion = "5.03";
        doc.number = "УТ-1";
        doc.date = edo::parseDate("14.03.2024");
        doc.seller.inn = "7701234567";
        doc.seller.kpp = "770101001";
        doc.seller.name = "ООО Поставщик";
        doc.seller.edoId = "2LT-1";
        doc.encoding = "windows-1251";
        // Four bytes that hold none of the fields set above. What reads back as number, seller or
        // line count therefore comes from the struct and not from parsing this text.
        doc.rawXml = {'<', 'x', '/', '>'};
        doc.lines.resize(2);
        if (marked)
            doc.lines[1].codes.push_back({"04601234567893", "abc"});
        return doc;
    }
    // Stores under the account "op-1" and fails the test with the reported message if the status
    // is not zero. Saving the same operatorDocId twice returns the first row's id, so tests that
    // need several rows must vary that argument.
    int64_t save(const std::string& operatorDocId, const edo::UpdDocument& doc,
                 const std::vector<uint8_t>& signature = {}) {
        edo::OpStatus status;
        const int64_t id = db->saveIncomingDocument("op-1", operatorDocId, doc, signature, status);
        // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot be
        // used in a function that returns an id. Callers that depend on the id check it
        // themselves.
        EXPECT_EQ(status.code, 0) << status.message << " " << status.detail;
        return id;
    }
};

// A document is identified by the account and the operator's id together. Saving the pair again
// returns the existing id and changes nothing, even when the content differs: the number below
// stays "УТ-1" and not "другой".
TEST_F(DocumentStore, DocumentIsStoredOnce) {
    const int64_t id = save("doc-1", document());
    ASSERT_GT(id, 0);
    EXPECT_EQ(db->countDocuments("received"), 1);
    edo::UpdDocument newer = document();
    newer.number = "другой";
    EXPECT_EQ(save("doc-1", newer), id);
    EXPECT_EQ(db->countDocuments("received"), 1);
    EXPECT_EQ(db->documentId("op-1", "doc-1"), id);
    // The same operator id under another account is a different document, and 0 is the answer for
    // one that is not stored.
    EXPECT_EQ(db->documentId("op-2", "doc-1"), 0);

    const std::optional<edo::StoredDocument> stored = db->document(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->number, "УТ-1");
    EXPECT_EQ(stored->operatorId, "op-1");
    EXPECT_EQ(stored->operatorDocId, "doc-1");
    EXPECT_EQ(stored->docDate, edo::parseDate("14.03.2024"));
    EXPECT_TRUE(stored->direction);
    EXPECT_EQ(stored->status, "received");
    EXPECT_EQ(stored->lineCount, 2);
    // The time of receipt is taken from the test clock, which stands at this value until a test
    // sets it, and not from the document's own date.
    EXPECT_EQ(stored->receivedAt, edo::testing::friday1500());
    EXPECT_EQ(stored->counterparty.inn, "7701234567");
    EXPECT_EQ(stored->counterparty.kpp, "770101001");
    EXPECT_EQ(stored->counterparty.name, "ООО Поставщик");
    EXPECT_EQ(stored->counterparty.edoId, "2LT-1");

    Peer peer(file);
    // Exactly one audit row is expected although save ran twice, so the repeated save must not
    // log. The empty field between the two bars is the user, and the payload is the document's
    // number.
    EXPECT_EQ(peer.rows("SELECT entity,entity_id,action,user,payload FROM audit_log;"),
              "document|" + std::to_string(id) + "|received||УТ-1\n");
    std::vector<uint8_t> xml;
    std::string encoding;
    ASSERT_TRUE(db->documentXml(id, xml, encoding));
    EXPECT_EQ(xml, document().rawXml);
    EXPECT_EQ(encoding, "windows-1251");
    EXPECT_FALSE(db->documentXml(id + 100, xml, encoding));
}

// The stored text comes back byte for byte whatever its size and however it
// was stored: a title of many pages with every byte value, one another
// program stored as text, and a row that is gone.
TEST_F(DocumentStore, TheStoredTextComesBackAsStored) {
    edo::UpdDocument large = document();
    large.rawXml.resize(3u << 20);
    // Seven is odd, so any 256 neighbouring bytes within a 4096-byte block hold every value once.
    // The added i / 4096 shifts each block by one: byte 0 is 0, byte 4096 is 28672 + 1, which is 1
    // modulo 256. Neighbouring blocks that were swapped or read twice would therefore show.
    for (size_t i = 0; i < large.rawXml.size(); ++i)
        large.rawXml[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    const int64_t id = save("large", large);
    ASSERT_GT(id, 0);
    std::vector<uint8_t> xml;
    std::string encoding;
    ASSERT_TRUE(db->documentXml(id, xml, encoding));
    EXPECT_TRUE(xml == large.rawXml);
    EXPECT_EQ(encoding, "windows-1251");

    const int64_t asText = save("as-text", document());
    Peer peer(file);
    // A quoted literal is stored as TEXT, where the bytes saved by the program were given as
    // binary data. The reader has to return the same bytes for both, and the encoding from the row
    // as it is now.
    ASSERT_TRUE(peer.exec("UPDATE edo_document SET raw_xml='<Файл ИдФайл=\"т\"/>',encoding='utf-8' WHERE id=" +
                          std::to_string(asText) + ";"));
    ASSERT_TRUE(db->documentXml(asText, xml, encoding));
    const std::string expected = "<Файл ИдФайл=\"т\"/>";
    EXPECT_EQ(std::string(xml.begin(), xml.end()), expected);
    EXPECT_EQ(encoding, "utf-8");

    // The row is removed through the other connection after db has already read it, so the read
    // below must look at the file again and report failure instead of handing back earlier bytes.
    ASSERT_TRUE(peer.exec("DELETE FROM edo_document WHERE id=" + std::to_string(id) + ";"));
    EXPECT_FALSE(db->documentXml(id, xml, encoding));
}

// The ids of many documents read at once, in the order asked, the same
// outside a transaction and inside one, which stays open after the look-up.
TEST_F(DocumentStore, ManyIdsAtOnce) {
    const int64_t id = save("doc-1", document());
    ASSERT_GT(id, 0);
    // One unknown id, one known, one empty and one repeated. The answer has one entry per question
    // in the same position, with 0 for what is not found, so callers can pair both lists by index.
    const std::vector<std::string> asked{"doc-2", "doc-1", "", "doc-1"};
    EXPECT_EQ(db->documentIds("op-1", asked), (std::vector<int64_t>{0, id, 0, id}));
    EXPECT_EQ(db->documentIds("op-2", asked), (std::vector<int64_t>{0, 0, 0, 0}));
    EXPECT_TRUE(db->documentIds("op-1", {}).empty());
    // The read left no transaction open behind it.
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0);
    {
        edo::WriteBatch batch(*db);
        const int64_t second = save("doc-2", document());
        // The document saved inside the batch is not committed yet, but the look-up runs on the
        // same connection and so must see it. Only the first position changes from 0.
        EXPECT_EQ(db->documentIds("op-1", asked), (std::vector<int64_t>{second, id, 0, id}));
        EXPECT_TRUE(batch.open());
        EXPECT_TRUE(batch.commit());
    }
    EXPECT_GT(db->documentId("op-1", "doc-2"), 0);
}

// The kind is stored as a word and read back as a number. A number without a word of its own, such
// as 3, is stored as "upd" and comes back as 0, so that round trip loses the original value.
TEST_F(DocumentStore, KindsAndEmptyXml) {
    struct Row {
        int kind;
        const char* word;
        int readBack;
    };
    for (const Row& row :
         {Row{0, "upd", 0}, Row{1, "upd_corrected", 1}, Row{2, "ukd", 2}, Row{3, "upd", 0}}) {
        edo::UpdDocument doc = document(row.kind);
        doc.rawXml.clear();
        const int64_t id = save("kind-" + std::to_string(row.kind), doc);
        Peer peer(file);
        EXPECT_EQ(peer.text("SELECT type FROM edo_document WHERE id=" + std::to_string(id) + ";"), row.word);
        EXPECT_EQ(db->document(id)->type, row.readBack);
        // Starts with one byte so that the check for an empty result proves the call cleared it.
        // An empty stored text is still a success, unlike a missing row, which returns false.
        std::vector<uint8_t> xml{1};
        std::string encoding;
        EXPECT_TRUE(db->documentXml(id, xml, encoding));
        EXPECT_TRUE(xml.empty());
    }
    EXPECT_EQ(edo::documentKindFromType("anything"), 0);
}

// The deadline is the third working day after the day of receipt, at the same time of day. From
// Friday 15.03 the count runs Monday 18, Tuesday 19, Wednesday 20; a Saturday or Sunday start
// reaches the same Wednesday, because the first day counted is again Monday.
TEST_F(DocumentStore, DeadlineCountsThreeWorkingDays) {
    struct Row {
        const char* stored;
        const char* deadline;
    };
    const std::vector<Row> rows = {{"15.03.2024", "20.03.2024"},  // Friday -> Wednesday
                                   {"18.03.2024", "21.03.2024"},  // Monday -> Thursday
                                   {"16.03.2024", "20.03.2024"},  // Saturday -> Wednesday
                                   {"17.03.2024", "20.03.2024"}}; // Sunday -> Wednesday
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        // Sets the clock to 15:00 on the day in the row. The expected deadline adds the same 15 *
        // 3600 seconds, so rounding to midnight would fail.
        clock.set(edo::parseDate(row.stored) + 15 * 3600);
        // Each row needs its own operator id; with a shared one the second save would return the
        // first document and its old deadline.
        const int64_t id = save("deadline-" + std::to_string(++n), document(0, true));
        const edo::StoredDocument stored = *db->document(id);
        EXPECT_EQ(stored.deadlineAt, edo::parseDate(row.deadline) + 15 * 3600);
        EXPECT_TRUE(stored.hasMarking);
    }
    // Without a marking code there is no deadline, which is stored as 0. Code that compares
    // deadlines has to treat 0 as none and not as long overdue.
    const edo::StoredDocument unmarked = *db->document(save("unmarked", document(0, false)));
    EXPECT_EQ(unmarked.deadlineAt, 0);
    EXPECT_FALSE(unmarked.hasMarking);
}

// With nothing to identify the seller by, no counterparty row is made and the document's reference
// stays NULL. Reading such a document must still work and give empty counterparty fields, so the
// read may not depend on a matching counterparty row.
TEST_F(DocumentStore, SellerWithoutInnAndNameHasNoCounterparty) {
    edo::UpdDocument doc = document();
    doc.seller = {};
    const int64_t id = save("anonymous", doc);
    ASSERT_GT(id, 0);
    Peer peer(file);
    // IFNULL turns a missing reference into a visible word, so it can't be confused with an empty
    // text result.
    EXPECT_EQ(peer.text("SELECT IFNULL(counterparty_id,'NULL') FROM edo_document WHERE id=" +
                        std::to_string(id) + ";"),
              "NULL");
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM counterparty;"), 0);
    EXPECT_EQ(db->document(id)->counterparty.name, "");
}

TEST_F(DocumentStore, SellerSignatureIsKept) {
    const int64_t id = save("signed", document(), {0x30, 0x82});
    // The signature passed along with an incoming document is filed under "seller", the same key
    // space that saveSignature uses for "buyer".
    EXPECT_EQ(db->signature(id, "seller"), (std::vector<uint8_t>{0x30, 0x82}));
}

// A save touches the document, counterparty and audit tables, and must leave all three untouched
// when it fails. The failure is a real lock held by a second connection.
TEST_F(DocumentStore, FailedSaveWritesNothing) {
    Peer peer(file);
    // Shortens the wait for the lock to 50 milliseconds, so that the save gives up quickly while
    // the peer holds it.
    ASSERT_TRUE(db->exec("PRAGMA busy_timeout=50;"));
    // IMMEDIATE takes the write lock at once, without waiting for a first write. The lock lasts
    // until the COMMIT below, so the save in between cannot start writing.
    ASSERT_TRUE(peer.exec("BEGIN IMMEDIATE;"));
    edo::OpStatus status;
    EXPECT_EQ(db->saveIncomingDocument("op-1", "locked", document(), {1, 2}, status), 0);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Документ не сохранён.");
    EXPECT_NE(status.detail.find("locked"), std::string::npos) << status.detail;
    ASSERT_TRUE(peer.exec("COMMIT;"));
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM edo_document;"), 0);
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM counterparty;"), 0);
    EXPECT_EQ(peer.number("SELECT COUNT(*) FROM audit_log;"), 0);
    // The failed save must also leave no transaction open on its connection, or the retry below
    // would run inside it.
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0);
    EXPECT_GT(save("locked", document()), 0); // the next synchronisation stores it
}

TEST(DocumentStoreClosed, ClosedDatabase) {
    edo::testing::TempFolder folder;
    // SQLite creates a missing file but not a missing folder, so this open fails and the object
    // stays usable but closed. Each call below must then return its empty value (0, false or an
    // empty list) without touching a database.
    edo::LocalDatabase db((folder.path() / "missing" / "edo-tolvex.db").string());
    edo::OpStatus status;
    edo::UpdDocument doc;
    EXPECT_EQ(db.saveIncomingDocument("op", "1", doc, {}, status), 0);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "База не открыта.");
    EXPECT_TRUE(db.listDocuments("").empty());
    EXPECT_FALSE(db.document(1));
    EXPECT_EQ(db.countDocuments("received"), 0);
    // Starts as true so that the check below proves the call writes false even when it fails.
    bool isNew = true;
    EXPECT_EQ(db.upsertIncomingFile({}, isNew), 0);
    EXPECT_FALSE(isNew);
    EXPECT_TRUE(db.listIncomingFiles(10).empty());
    EXPECT_TRUE(db.journal(500).empty());
    EXPECT_EQ(db.logUnformalizedSent({}), 0);
    EXPECT_FALSE(db.saveOutgoingTitle(1, "buyer", {1}));
}

// The list holds at most 500 documents. With 501 stored one second apart, from 1700000000 to
// 1700000500, the first one falls off the end, so the last listed time is 1700000001.
TEST_F(DocumentStore, ListIsCappedNewestFirstAndLookupFindsEveryDocument) {
    int64_t oldest = 0;
    for (int i = 0; i < 501; ++i) {
        clock.set(1700000000 + i);
        const int64_t id = save("list-" + std::to_string(i), document());
        if (i == 0)
            oldest = id;
    }
    db->setDocumentStatus(oldest, "to_accept");
    const std::vector<edo::StoredDocument> all = db->listDocuments("");
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(all.front().receivedAt, 1700000500);
    EXPECT_EQ(all.back().receivedAt, 1700000001);
    // The oldest document is not listed but is found by its id.
    ASSERT_TRUE(db->document(oldest));
    EXPECT_EQ(db->document(oldest)->status, "to_accept");
    EXPECT_FALSE(db->document(999999));
    // The status is applied before the cap: the one document found here is the very one that the
    // unfiltered list left out.
    const std::vector<edo::StoredDocument> filtered = db->listDocuments("to_accept");
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].id, oldest);
    EXPECT_EQ(db->countDocuments("to_accept"), 1);
    EXPECT_EQ(db->countDocuments("received"), 500);
    Peer peer(file);
    // A status change is logged as "status:" followed by the new status. Ordering by id descending
    // skips the earlier "received" row of the same document.
    EXPECT_EQ(peer.text("SELECT action FROM audit_log WHERE entity='document' AND entity_id=" +
                        std::to_string(oldest) + " ORDER BY id DESC LIMIT 1;"),
              "status:to_accept");
}

// Every listed column of a document, as one line, for comparing what a list
// read with what the table holds.
std::string listedRow(const edo::StoredDocument& doc) {
    return std::to_string(doc.id) + "|" + doc.operatorDocId + "|" + doc.operatorId + "|" +
           std::to_string(doc.type) + "|" + (doc.direction ? "in" : "out") + "|" + doc.number + "|" +
           std::to_string(doc.docDate) + "|" + doc.status + "|" + std::to_string(doc.receivedAt) + "|" +
           std::to_string(doc.deadlineAt) + "|" + std::to_string(doc.lineCount) + "|" +
           (doc.hasMarking ? "1" : "0") + "|" + doc.counterparty.inn + "|" + doc.counterparty.kpp + "|" +
           doc.counterparty.name + "|" + doc.counterparty.edoId;
}

// Both lists against what each document's own row says: documents of two
// accounts received out of their id order and many in the same second, in
// every status, some without a seller. The whole list is newest first and, in
// one second, the latest stored first; a status's list keeps one second's
// documents oldest first; the screen's list holds every waiting document and
// the newest `limit` of the account, newest first, the latest stored first.
TEST_F(DocumentStore, ListsHoldTheirDocumentsInTheirOrder) {
    // Eight entries over 48 documents give six full rounds. "received" and "signed" appear twice,
    // so their lists hold twelve documents each and the others six.
    const std::vector<std::string> statuses = {"received",  "to_accept", "signed",   "discrepancy",
                                               "completed", "rejected",  "received", "signed"};
    std::vector<edo::StoredDocument> stored;
    for (int i = 0; i < 48; ++i) {
        // Seven and twelve share no factor, so the offsets run 0, 7, 2, 9, 4, 11 and so on through
        // all twelve seconds, and each second receives four documents. Order by time thus differs
        // from order by id, and every second has ties to break.
        clock.set(1700000000 + (i * 7) % 12);
        edo::UpdDocument doc = document(i % 3, i % 4 == 1);
        doc.number = "УТ-" + std::to_string(i);
        if (i % 5 == 0)
            doc.seller = {};
        edo::OpStatus saved;
        // Calls the store directly because the account varies: every third document belongs to
        // op-2, and save() writes to op-1 only.
        const int64_t id =
            db->saveIncomingDocument(i % 3 ? "op-1" : "op-2", "list-" + std::to_string(i), doc, {}, saved);
        ASSERT_GT(id, 0) << saved.message;
        const std::string& status = statuses[i % statuses.size()];
        // A saved document is already "received", so only the other statuses need a change. The
        // copy kept below is read after it and therefore holds the final status.
        if (status != "received")
            ASSERT_TRUE(db->setDocumentStatus(id, status));
        stored.push_back(*db->document(id));
    }
    // Computes the expected order independently of the SQL. The id decides between equal times, in
    // the direction the caller asks for, which leaves no two documents equal and the result exact.
    auto newestFirst = [](std::vector<edo::StoredDocument> docs, bool latestStoredFirst) {
        std::stable_sort(docs.begin(), docs.end(), [&](const auto& a, const auto& b) {
            if (a.receivedAt != b.receivedAt)
                return a.receivedAt > b.receivedAt;
            return latestStoredFirst ? a.id > b.id : a.id < b.id;
        });
        return docs;
    };
    auto rows = [](const std::vector<edo::StoredDocument>& docs) {
        std::vector<std::string> lines;
        for (const auto& doc : docs)
            lines.push_back(listedRow(doc));
        return lines;
    };

    EXPECT_EQ(rows(db->listDocuments("")), rows(newestFirst(stored, true)));
    // "cancelled" is held by no document, so both sides must be empty for it.
    for (const std::string status : {"received", "to_accept", "discrepancy", "signed", "cancelled"}) {
        std::vector<edo::StoredDocument> ofStatus;
        std::copy_if(stored.begin(), stored.end(), std::back_inserter(ofStatus),
                     [&](const auto& doc) { return doc.status == status; });
        EXPECT_EQ(rows(db->listDocuments(status)), rows(newestFirst(ofStatus, false))) << status;
    }

    // The screen's list is read through a second connection to the same file, opened for reading,
    // while db stays open.
    const auto reader = edo::LocalDatabase::openReader(file.string());
    for (const std::string account : {"", "op-1", "op-2"}) {
        // Zero leaves just the waiting documents, and 100 is more than the 48 stored, so every
        // document of the account is expected.
        for (const int limit : {0, 1, 5, 17, 100}) {
            std::vector<edo::StoredDocument> ofAccount;
            std::copy_if(stored.begin(), stored.end(), std::back_inserter(ofAccount),
                         [&](const auto& doc) { return account.empty() || doc.operatorId == account; });
            ofAccount = newestFirst(ofAccount, true);
            std::vector<edo::StoredDocument> expected;
            for (size_t i = 0; i < ofAccount.size(); ++i) {
                const std::string& status = ofAccount[i].status;
                // A document is expected when it is among the first `limit` of its account or
                // still waits for an answer. With limit 5, a received document in ninth place is
                // listed and a signed one there is not. Each is added once, in list order, even
                // when both reasons apply.
                if (i < static_cast<size_t>(limit) || status == "received" || status == "to_accept" ||
                    status == "discrepancy")
                    expected.push_back(ofAccount[i]);
            }
            std::vector<edo::StoredDocument> listed;
            reader->listDocumentEntries(
                account, limit, "cancel:", {"delivered:1c:"},
                [&](edo::DocumentListEntry&& entry) { listed.push_back(std::move(entry.document)); });
            EXPECT_EQ(rows(listed), rows(expected)) << "account «" << account << "», limit " << limit;
        }
    }
}

// The statements of both lists, planned over a file of an earlier version
// (without the list indexes, which the schema adds when the file is opened)
// holding 3,000 documents: each reads the documents from a list index, and
// every other look-up of documents (the screen's newest ids) from an index
// alone, never from the table, where each row shares its page with its XML.
TEST_F(DocumentStore, ListsAreReadFromTheListIndexesAlone) {
    // Closes the program's connection before the file is altered underneath it. The tables already
    // exist, so the raw connection only removes the indexes and fills in rows.
    db.reset();
    {
        Peer raw(file);
        // 7919 and 3000 share no factor, so each document gets its own second and the times do not
        // follow the ids. Of every fifty documents one is received and one is to_accept, which
        // makes 60 of each. The 3000-byte blob makes every table row costly to read, as a real
        // document would be.
        ASSERT_TRUE(raw.exec(
            "DROP INDEX IF EXISTS idx_doc_list; DROP INDEX IF EXISTS idx_doc_status_list;"
            "INSERT INTO counterparty(id, inn, name, created_at) VALUES(1, '7701234567', 'ООО Поставщик', 0);"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2999) "
            "INSERT INTO edo_document(operator_id, operator_doc_id, type, direction, number, doc_date, "
            "counterparty_id, line_count, has_marking, status, deadline_at, received_at, raw_xml) SELECT "
            "IIF(i % 4 = 0, 'op-2', 'op-1'), 'doc-' || i, 'upd', 'in', 'УТ-' || i, 1700000000, "
            "IIF(i % 7 = 0, NULL, 1), 3, i % 2, CASE WHEN i % 50 = 0 THEN 'received' WHEN i % 50 = 1 THEN "
            "'to_accept' WHEN i % 3 = 0 THEN 'completed' ELSE 'signed' END, 0, "
            "1700000000 + (i * 7919) % 3000, zeroblob(3000) FROM n;"));
        // Proves that the file has no list index at this point, so the indexes in the plans below
        // can only come from createSchema.
        ASSERT_EQ(raw.number("SELECT COUNT(*) FROM pragma_index_list('edo_document') WHERE name LIKE "
                             "'idx_doc_%list';"),
                  0);
    }
    db = std::make_unique<edo::LocalDatabase>(file.string());
    db->createSchema();
    const auto reader = edo::LocalDatabase::openReader(file.string());

    // These are SQLite's own plan lines, compared word for word. They depend on the alias used in
    // the statement, on the index name and on how the SQLite library phrases its plans, so a
    // change in any of these changes the text.
    const char* const newestFirst = "SCAN d USING COVERING INDEX idx_doc_list";
    struct Case {
        const char* name;
        std::function<size_t()> read;
        const char* listed; // the plan's line reading the listed documents
    };
    auto entries = [&](const std::string& account) {
        size_t count = 0;
        reader->listDocumentEntries(account, 500, "cancel:", {"delivered:1c:", "delivered:sbis:"},
                                    [&](edo::DocumentListEntry&&) { ++count; });
        return count;
    };
    const std::vector<Case> cases = {
        {"the whole list", [&] { return db->listDocuments("").size(); }, newestFirst},
        {"a status's list", [&] { return db->listDocuments("to_accept").size(); },
         "SEARCH d USING COVERING INDEX idx_doc_status_list (status=?)"},
        {"the screen's list", [&] { return entries(""); }, newestFirst},
        {"the screen's list of an account", [&] { return entries("op-2"); }, newestFirst},
    };
    // Runs each case while recording the SQL it executes, then asks SQLite for the plan of that
    // exact SQL. The statements are thus never copied into the test and cannot drift from what the
    // program runs.
    auto plans = [&](const char* when) {
        for (const Case& c : cases) {
            std::vector<std::string> statements;
            // A case may read through either connection, so both are traced into the same list.
            for (sqlite3* handle : {db->handle(), reader->handle()}) {
                sqlite3_trace_v2(
                    handle, SQLITE_TRACE_STMT,
                    [](unsigned, void* list, void* statement, void*) {
                        // The expanded text has the bound values written in, so it can be prepared
                        // elsewhere without binding. It is allocated by SQLite and must be
                        // released with sqlite3_free, which accepts the null returned when memory
                        // runs out.
                        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
                        if (sql && std::string_view(sql).find("edo_document") != std::string_view::npos)
                            static_cast<std::vector<std::string>*>(list)->push_back(sql);
                        sqlite3_free(sql);
                        return 0;
                    },
                    &statements);
            }
            EXPECT_GT(c.read(), 0u) << c.name;
            // Tracing is switched off before any ASSERT can leave the lambda, because the callback
            // holds a pointer to the local list of statements.
            for (sqlite3* handle : {db->handle(), reader->handle()})
                sqlite3_trace_v2(handle, 0, nullptr, nullptr);
            // Exactly one statement may mention the documents. A second one, such as a query per
            // listed row, would fail here.
            ASSERT_EQ(statements.size(), 1u) << c.name;

            Peer peer(file);
            sqlite3_stmt* explain = nullptr;
            // The plan is made on a peer opened anew for each case, so the second round is planned
            // with the statistics that ANALYZE has stored by then. SQLite prints "status=?" in a
            // plan even where the statement holds a literal.
            ASSERT_EQ(sqlite3_prepare_v2(peer.handle(), ("EXPLAIN QUERY PLAN " + statements[0]).c_str(), -1,
                                         &explain, nullptr),
                      SQLITE_OK)
                << statements[0];
            std::vector<std::string> reads; // the plan's lines reading documents
            std::string plan;
            while (sqlite3_step(explain) == SQLITE_ROW) {
                // The fourth column of EXPLAIN QUERY PLAN is the readable description; the ones
                // before it only place the line in the plan's tree.
                const std::string line = reinterpret_cast<const char*>(sqlite3_column_text(explain, 3));
                plan += line + "\n";
                std::istringstream words(line);
                std::string verb, table;
                words >> verb >> table;
                // Keeps the lines that read documents, under the alias or the table's own name.
                // Reads of other tables may use any access path and are not judged.
                if ((verb == "SCAN" || verb == "SEARCH") && (table == "d" || table == "edo_document"))
                    reads.push_back(line);
            }
            sqlite3_finalize(explain);
            const std::string context =
                std::string(when) + ", " + c.name + ":\n" + statements[0] + "\n" + plan;
            ASSERT_FALSE(reads.empty()) << context;
            // The first read must be the expected list index. The loop after it accepts any index
            // for further reads of documents as long as it is covering, meaning that SQLite takes
            // every column from the index and never visits the table row.
            EXPECT_EQ(reads.front(), c.listed) << context;
            for (const std::string& line : reads)
                EXPECT_NE(line.find(" USING COVERING INDEX "), std::string::npos) << context;
        }
    };
    plans("without statistics");
    // Statistics can make the planner choose another index, so the same plans are required with
    // and without them.
    ASSERT_TRUE(db->exec("ANALYZE;"));
    plans("after ANALYZE");
}

// The screen's list reads what it shows, however many documents are stored:
// of the 30,000 documents below, one in ten is op-2's, one in fifty (all
// op-2's) waits for an answer, and each second received one. What a read
// steps over in scans of a whole index (SQLite's count) is the newest `limit`
// of the account, or little more when the account holds most documents; the
// waiting ones are looked up. Whether an account keeps any document at all is
// one look-up.
TEST_F(DocumentStore, TheScreensListReadsWhatItShows) {
    db.reset();
    {
        Peer raw(file);
        // The documents are numbered 0 to 29999 and each arrives one second after the one before,
        // so the newest have the highest numbers. Multiples of 50 are also multiples of 10, which
        // is why all 600 waiting documents belong to op-2.
        ASSERT_TRUE(raw.exec(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<29999) "
            "INSERT INTO edo_document(operator_id, operator_doc_id, type, direction, number, doc_date, "
            "line_count, has_marking, status, deadline_at, received_at, raw_xml) SELECT "
            "IIF(i % 10 = 0, 'op-2', 'op-1'), 'doc-' || i, 'upd', 'in', 'УТ-' || i, 1700000000, 3, 0, "
            "IIF(i % 50 = 0, 'received', 'signed'), 0, 1700000000 + i, zeroblob(100) FROM n;"));
    }
    db = std::make_unique<edo::LocalDatabase>(file.string());
    db->createSchema();
    const auto reader = edo::LocalDatabase::openReader(file.string());
    // Statements are kept prepared between uses: each count is taken and
    // reset as its statement ends.
    int scanned = 0;
    // Captures nothing, so it converts to the plain function pointer SQLite wants; the total is
    // reached through the context pointer instead. The last argument of 1 resets the counter after
    // reading, so a reused statement does not report its earlier steps again.
    const auto count = [](unsigned, void* into, void* statement, void*) {
        *static_cast<int*>(into) +=
            sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        return 0;
    };
    sqlite3_trace_v2(reader->handle(), SQLITE_TRACE_PROFILE, count, &scanned);
    struct Case {
        std::string account;
        int limit;
        size_t rows; // listed
        int scanned; // at most
    };
    // The newest 500 are 29500 to 29999 and hold ten multiples of 50, so 500 + 600 counts ten
    // twice. The newest 20 hold none. For op-1, 55 full tens give 495 documents and five more
    // complete the 500, about 555 steps, hence the bound of 560. With limit 0 nothing may be
    // scanned at all.
    const std::vector<Case> cases = {
        {"", 500, 500 + 600 - 10, 500}, // ten of the newest wait
        {"", 20, 20 + 600, 20},
        {"op-1", 500, 500, 560}, // nine in ten of the newest are op-1's
        {"op-2", 0, 600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("account «" + c.account + "», limit " + std::to_string(c.limit));
        scanned = 0;
        size_t rows = 0;
        reader->listDocumentEntries(c.account, c.limit, "cancel:", {"delivered:1c:"},
                                    [&](edo::DocumentListEntry&&) { ++rows; });
        EXPECT_EQ(rows, c.rows);
        EXPECT_LE(scanned, c.scanned);
    }
    // The callback writes to a local variable, so it is removed from the connection once the
    // counting is done.
    sqlite3_trace_v2(reader->handle(), 0, nullptr, nullptr);

    sqlite3_trace_v2(db->handle(), SQLITE_TRACE_PROFILE, count, &scanned);
    scanned = 0;
    EXPECT_TRUE(db->hasDocuments("op-1"));
    EXPECT_TRUE(db->hasDocuments("op-2"));
    EXPECT_FALSE(db->hasDocuments("file"));
    EXPECT_FALSE(db->hasDocuments(""));
    // Zero scan steps also for the accounts without documents: a "no" must come from an index
    // look-up and not from having walked through everything.
    EXPECT_EQ(scanned, 0);
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
}

// The counts behind the tab's number and the box list, read at every start
// from the status index alone.
TEST_F(DocumentStore, WaitingCountsPerAccount) {
    // Stands in for the current time. waitingCounts takes it as an argument, so the fixture's
    // clock plays no part in what is urgent.
    const int64_t at = 1700000000;
    struct Row {
        const char* account;
        const char* status;
        int64_t deadline;
    };
    const Row rows[] = {
        {"op-1", "received", 0},          // waiting, no deadline
        {"op-1", "to_accept", at + 3600}, // urgent: less than a day left
        {"op-1", "discrepancy", at - 60}, // urgent: overdue
        {"op-1", "signed", at + 60},      // answered: not counted
        {"op-2", "received", at + 90000}, // more than a day left
        {"op-2", "rejected", 0},          // answered
    };
    Peer peer(file);
    int n = 0;
    for (const Row& row : rows) {
        const int64_t id = save("wait-" + std::to_string(++n), document());
        // save() always gives account op-1, status "received" and, without marking, no deadline,
        // so the values of the row are written over it through the peer.
        ASSERT_TRUE(peer.exec("UPDATE edo_document SET operator_id='" + std::string(row.account) +
                              "',status='" + row.status + "',deadline_at=" + std::to_string(row.deadline) +
                              " WHERE id=" + std::to_string(id) + ";"));
    }
    const std::map<std::string, edo::WaitingCounts> counts = db->waitingCounts(at);
    // One entry per account that has something waiting. For op-1 that is three of its four
    // documents; two of them are urgent, since a deadline of 0 does not count as overdue. For op-2
    // the deadline is 90000 seconds away, more than the 86400 of a day.
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts.at("op-1").documents, 3);
    EXPECT_EQ(counts.at("op-1").urgent, 2);
    EXPECT_EQ(counts.at("op-2").documents, 1);
    EXPECT_EQ(counts.at("op-2").urgent, 0);
    // Those whose urgency the clock moves: every waiting one with a deadline.
    EXPECT_EQ(counts.at("op-1").dated, 2);
    EXPECT_EQ(counts.at("op-2").dated, 1);
    // The columns it reads are all in one index, and for one status that
    // index is ordered by account: no row of the table is read, nothing sorted.
    const std::string plan = peer.rows(
        "EXPLAIN QUERY PLAN SELECT operator_id,COUNT(*) FILTER (WHERE deadline_at>0) FROM edo_document "
        "WHERE status='received' GROUP BY operator_id;");
    EXPECT_NE(plan.find("COVERING INDEX idx_doc_waiting"), std::string::npos) << plan;
    // SQLite names a temporary B-tree in the plan when it has to sort or group rows itself, so its
    // absence shows that the index order already serves the grouping.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// The number and date are filled in together, and only where the document lacks them. Document a
// has a number but no date, and the missing date is enough for both to be replaced; document b has
// both and keeps them. The id 0 is refused.
TEST_F(DocumentStore, FillDocumentNumber) {
    edo::UpdDocument withNumberNoDate = document();
    withNumberNoDate.date = 0;
    const int64_t a = save("a", withNumberNoDate);
    const int64_t b = save("b", document());
    db->fillDocumentNumber(a, "new", 1000);
    db->fillDocumentNumber(b, "new", 1000);
    EXPECT_EQ(db->document(a)->number, "new");
    EXPECT_EQ(db->document(a)->docDate, 1000);
    EXPECT_EQ(db->document(b)->number, "УТ-1");
    EXPECT_FALSE(db->fillDocumentNumber(0, "x", 1));
}

TEST_F(DocumentStore, IncomingFiles) {
    // Hides the fixture's member of the same name inside this test. The operator id tells the
    // files apart, as it does for documents.
    auto file = [](const std::string& id, const std::string& status, int64_t receivedAt = 500) {
        edo::StoredIncomingFile f;
        f.operatorId = "op";
        f.operatorDocId = id;
        f.senderName = "ООО Отправитель";
        f.title = "Письмо";
        f.fileName = "letter.pdf";
        f.status = status;
        f.receivedAt = receivedAt;
        f.signRequested = true;
        return f;
    };
    bool isNew = false;
    const int64_t received = db->upsertIncomingFile(file("r", "received"), isNew);
    EXPECT_TRUE(isNew);
    const int64_t rejected = db->upsertIncomingFile(file("x", "rejected"), isNew);
    const int64_t signedFile = db->upsertIncomingFile(file("s", "signed"), isNew);

    struct Row {
        int64_t id;
        const char* operatorDocId;
        const char* offered;
        const char* kept;
    };
    // What a repeated upsert may change: a file still "received" takes the offered status, while
    // one already rejected or signed keeps its own. A later synchronisation thus cannot undo an
    // answer or turn it into another one.
    for (const Row& row : {Row{received, "r", "signed", "signed"}, Row{rejected, "x", "received", "rejected"},
                           Row{signedFile, "s", "rejected", "signed"}}) {
        EXPECT_EQ(db->upsertIncomingFile(file(row.operatorDocId, row.offered), isNew), row.id);
        EXPECT_FALSE(isNew);
        EXPECT_EQ(db->incomingFile(row.id)->status, row.kept);
    }

    // An empty status and a zero time are replaced on insertion, by "received" and by the clock's
    // current time.
    const int64_t fresh = db->upsertIncomingFile(file("new", "", 0), isNew);
    const edo::StoredIncomingFile stored = *db->incomingFile(fresh);
    EXPECT_EQ(stored.status, "received");
    EXPECT_EQ(stored.receivedAt, edo::testing::friday1500());
    EXPECT_TRUE(stored.signRequested);
    EXPECT_FALSE(stored.hasContent);
    EXPECT_EQ(stored.fileName, "letter.pdf");

    // Empty content still counts as content, so hasContent tells a stored empty file from one
    // never stored, which incomingFileContent alone cannot. A blank name keeps the earlier file
    // name; a given one replaces it, as the next call shows.
    db->storeIncomingFileContent(fresh, {}, "");
    EXPECT_TRUE(db->incomingFile(fresh)->hasContent);
    EXPECT_TRUE(db->incomingFileContent(fresh).empty());
    EXPECT_EQ(db->incomingFile(fresh)->fileName, "letter.pdf");
    db->storeIncomingFileContent(fresh, {'%', 'P'}, "scan.pdf");
    EXPECT_EQ(db->incomingFileContent(fresh), (std::vector<uint8_t>{'%', 'P'}));
    EXPECT_EQ(db->incomingFile(fresh)->fileName, "scan.pdf");
    // The explicit setter has no such guard: it moves a signed file back to "received", which the
    // upsert above refused to do for the rejected one.
    db->setIncomingFileStatus(signedFile, "received");
    EXPECT_EQ(db->incomingFile(signedFile)->status, "received");
    EXPECT_FALSE(db->incomingFile(12345));
}

TEST_F(DocumentStore, IncomingFileListLimitAndOrder) {
    bool isNew = false;
    for (int i = 0; i < 201; ++i) {
        edo::StoredIncomingFile f;
        f.operatorId = "op";
        f.operatorDocId = std::to_string(i);
        f.receivedAt = 100;
        db->upsertIncomingFile(f, isNew);
    }
    // A limit of zero or less means the default of 200, so 201 stored files show the cut. All
    // share one time, which leaves the order to the id.
    EXPECT_EQ(db->listIncomingFiles(0).size(), 200u);
    EXPECT_EQ(db->listIncomingFiles(-5).size(), 200u);
    const std::vector<edo::StoredIncomingFile> two = db->listIncomingFiles(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_GT(two[0].id, two[1].id); // equal times: higher id first
}

TEST_F(DocumentStore, TitlesAndSignatures) {
    const int64_t id = save("titled", document());
    EXPECT_TRUE(db->saveOutgoingTitle(id, "buyer", {1}));
    EXPECT_TRUE(db->saveOutgoingTitle(id, "buyer", {2})); // same time: the later row wins
    // Saving a title again adds a newer one for the same kind, and the read returns the latest.
    // The clock does not move between the two calls, so the time alone could not decide.
    EXPECT_EQ(db->outgoingTitle(id, "buyer"), (std::vector<uint8_t>{2}));
    EXPECT_TRUE(db->outgoingTitle(id, "receipt").empty());
    // An empty title is accepted, yet it reads back just like one never stored. The return value
    // of the save is the only sign that it was written.
    EXPECT_TRUE(db->saveOutgoingTitle(id, "rejection", {}));
    EXPECT_TRUE(db->outgoingTitle(id, "rejection").empty());
    EXPECT_TRUE(db->saveSignature(id, "buyer", {9, 9}, "ABCDEF", "Иванов"));
    EXPECT_EQ(db->signature(id, "buyer"), (std::vector<uint8_t>{9, 9}));
    // A document that does not exist: the foreign key refuses, and the caller hears of it.
    EXPECT_FALSE(db->saveOutgoingTitle(id + 1000, "buyer", {1}));
    EXPECT_NE(db->lastError().find("FOREIGN KEY"), std::string::npos) << db->lastError();
    EXPECT_FALSE(db->saveSignature(id + 1000, "buyer", {1}, "", ""));
}

TEST_F(DocumentStore, SentUnformalizedDocuments) {
    edo::UnformalizedSentEntry entry;
    entry.operatorId = "op";
    entry.fileName = "act.pdf";
    entry.status = "sent";
    // No time was given, so the clock's is used, as the check on list[0] shows. The second entry
    // carries its own time of 77 and is kept with it, so it sorts last although it was stored
    // later.
    const int64_t now = db->logUnformalizedSent(entry);
    EXPECT_GT(now, 0);
    entry.sentAt = 77;
    const int64_t old = db->logUnformalizedSent(entry);
    const std::vector<edo::UnformalizedSentEntry> list = db->listUnformalizedSent(10);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, now);
    EXPECT_EQ(list[0].sentAt, edo::testing::friday1500());
    EXPECT_EQ(list[1].id, old);
    EXPECT_EQ(list[1].sentAt, 77);
    for (int i = 0; i < 100; ++i)
        db->logUnformalizedSent(entry);
    // There are 102 entries by now, and a limit of 0 falls back to 100.
    EXPECT_EQ(db->listUnformalizedSent(0).size(), 100u);
    const std::vector<edo::UnformalizedSentEntry> same = db->listUnformalizedSent(3);
    ASSERT_EQ(same.size(), 3u);
    EXPECT_EQ(same[0].id, now);
    EXPECT_GT(same[1].id, same[2].id); // equal times: higher id first
}

TEST_F(DocumentStore, JournalMixesTheThreeSources) {
    // Saving writes an audit row of its own, "received" for the entity "document". It is not among
    // the six entries expected below, so the journal does not show arrivals.
    const int64_t doc = save("journal", document(2));
    edo::UnformalizedSentEntry sent;
    sent.operatorId = "op";
    sent.recipientName = "ООО Получатель";
    sent.recipientEdoId = "2BM-1";
    sent.fileName = "act.pdf";
    sent.status = "failed";
    sent.error = "нет связи";
    sent.sentAt = 100;
    const int64_t sentId = db->logUnformalizedSent(sent);
    // The clock is moved before each group because audit() takes no time argument. The times run
    // backwards from 200 to 120, so an order by insertion would not pass for an order by time.
    clock.set(200);
    db->audit("receipt", doc, "signed", "кассир", "");
    clock.set(150);
    db->audit("invite", 0, "sent", "кассир", "ООО Новый");
    clock.set(120);
    db->audit("receipt", doc, "sign_failed", "кассир", "ошибка подписи");
    db->audit("receipt", doc, "rejected", "кассир", "не тот товар");
    // Refers to a document that does not exist. The entry must still be listed, with its operator
    // and document kind empty, so the journal may not drop audit rows that lack a document.
    db->audit("receipt", 99999, "resent", "кассир", "");
    // Neither this action nor the "accepted" invitation below belongs in the journal: eight events
    // were logged in this test, and six are listed.
    db->audit("receipt", doc, "delivered", "кассир", "");
    db->audit("invite", 0, "accepted", "кассир", "");

    const std::vector<edo::JournalEntry> j = db->journal(500);
    ASSERT_EQ(j.size(), 6u);
    EXPECT_EQ(j[0].kind, "signed");
    EXPECT_TRUE(j[0].ok);
    EXPECT_EQ(j[0].error, "");
    EXPECT_EQ(j[0].docId, doc);
    EXPECT_EQ(j[0].operatorId, "op-1");
    EXPECT_EQ(j[0].party, "ООО Поставщик");
    EXPECT_EQ(j[0].partyId, "7701234567");
    EXPECT_EQ(j[0].documentKind, "УКД (корректировочный)");
    EXPECT_EQ(j[0].number, "УТ-1");
    EXPECT_EQ(j[1].kind, "invite");
    EXPECT_EQ(j[1].title, "Приглашение к обмену");
    EXPECT_EQ(j[1].party, "ООО Новый");
    EXPECT_TRUE(j[1].ok);
    // Three rows at 120, higher audit id first.
    EXPECT_EQ(j[2].kind, "resent");
    EXPECT_EQ(j[2].operatorId, "");
    EXPECT_EQ(j[2].documentKind, "");
    // A rejection is a successful action, so ok is true while the error field carries the reason
    // given. Code that reads a non-empty error as a failure would misjudge this row; ok is what
    // decides.
    EXPECT_EQ(j[3].kind, "rejected");
    EXPECT_TRUE(j[3].ok);
    EXPECT_EQ(j[3].error, "не тот товар");
    EXPECT_EQ(j[4].kind, "sign_failed");
    EXPECT_FALSE(j[4].ok);
    EXPECT_EQ(j[4].error, "ошибка подписи");
    EXPECT_EQ(j[5].kind, "file");
    EXPECT_EQ(j[5].id, sentId);
    EXPECT_EQ(j[5].title, "act.pdf"); // no topic: the file name
    EXPECT_FALSE(j[5].ok);
    EXPECT_EQ(j[5].error, "нет связи");
    // For a sent file the party is identified by its exchange id, whereas an entry about a
    // received document gives the seller's INN.
    EXPECT_EQ(j[5].partyId, "2BM-1");
    EXPECT_EQ(db->journal(2).size(), 2u);
    // Here a limit of 0 returns nothing, unlike the lists of incoming and sent files, where it
    // selects the default size.
    EXPECT_TRUE(db->journal(0).empty());
}

} // namespace
