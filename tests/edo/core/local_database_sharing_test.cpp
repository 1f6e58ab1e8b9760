// One data folder, two programs: status changes that apply only from the
// status the caller expects, answer claims, a document stored once by
// whichever program comes first; and a file that is not a database.
#include "local_database_test_support.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

namespace {

using edo::AnswerClaim;
using edo::StatusChange;
using edo::testing::DatabaseTest;
using edo::testing::Peer;

int64_t storeDocument(edo::LocalDatabase& db, const std::string& operatorDocId,
                      edo::OpStatus* status = nullptr) {
    edo::UpdDocument doc;
    doc.number = "N-" + operatorDocId;
    doc.seller.inn = "7701234567";
    doc.seller.name = "ООО Поставщик";
    doc.rawXml.assign(3000, 'x'); // spreads the file over several pages
    doc.lines.resize(1);
    edo::OpStatus own;
    return db.saveIncomingDocument("op", operatorDocId, doc, {}, status ? *status : own);
}

std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class SharedDatabase : public DatabaseTest {
protected:
    std::string status(int64_t id) { return db->document(id)->status; }
    int64_t statusRows(int64_t id) {
        return Peer(file).number("SELECT COUNT(*) FROM audit_log WHERE entity='document' AND entity_id=" +
                                 std::to_string(id) + " AND action LIKE 'status:%';");
    }
};

TEST_F(SharedDatabase, StatusMovesOnlyFromTheExpectedStatus) {
    const std::vector<std::string> unanswered = edo::unansweredStatuses();
    struct Case {
        const char* stored;
        std::vector<std::string> expected;
        const char* next;
        StatusChange result;
    };
    const std::vector<Case> cases = {
        {"received", {"received"}, "to_accept", StatusChange::Applied},
        {"rejected", {"received"}, "to_accept", StatusChange::Refused}, // open after another's refusal
        {"discrepancy", {"received"}, "to_accept", StatusChange::Refused},
        {"to_accept", unanswered, "rejected", StatusChange::Applied},
        {"signed", unanswered, "rejected", StatusChange::Refused}, // answered by the other program
        {"completed", unanswered, "signed", StatusChange::Refused},
        {"discrepancy", unanswered, "signed", StatusChange::Applied},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " -> " + c.next);
        const int64_t id = storeDocument(*db, "doc-" + std::to_string(++n));
        ASSERT_TRUE(db->setDocumentStatus(id, c.stored));
        const int64_t rowsBefore = statusRows(id);
        EXPECT_EQ(db->changeDocumentStatus(id, c.expected, c.next), c.result);
        const bool applied = c.result == StatusChange::Applied;
        EXPECT_EQ(status(id), applied ? c.next : c.stored);
        // The status and its audit row go together: a refused change writes neither.
        EXPECT_EQ(statusRows(id), rowsBefore + (applied ? 1 : 0));
    }
    EXPECT_EQ(db->changeDocumentStatus(999, {"received"}, "to_accept"), StatusChange::Refused);
}

TEST_F(SharedDatabase, StatusChangeThatCannotBeWrittenIsAFailure) {
    const int64_t id = storeDocument(*db, "doc");
    Peer peer(file);
    ASSERT_TRUE(db->exec("PRAGMA busy_timeout=50;"));
    ASSERT_TRUE(peer.exec("BEGIN IMMEDIATE;"));
    EXPECT_EQ(db->changeDocumentStatus(id, {"received"}, "to_accept"), StatusChange::Failed);
    EXPECT_NE(db->lastError().find("locked"), std::string::npos) << db->lastError();
    ASSERT_TRUE(peer.exec("COMMIT;"));
    EXPECT_EQ(status(id), "received");
    // An audit row that cannot be written takes the status change back with it.
    ASSERT_TRUE(db->exec("CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, "
                         "'disk is full'); END;"));
    EXPECT_EQ(db->changeDocumentStatus(id, {"received"}, "to_accept"), StatusChange::Failed);
    EXPECT_EQ(status(id), "received");
}

// The archive's signing mark keeps a status that went further meanwhile.
TEST_F(SharedDatabase, SigningMarkNeverTakesAStatusBack) {
    for (const char* stored : {"completed", "rejected", "cancelled"}) {
        const int64_t id = storeDocument(*db, std::string("doc-") + stored);
        ASSERT_TRUE(db->setDocumentStatus(id, stored));
        edo::ReceiptSnapshot snapshot;
        snapshot.receiptId = std::to_string(id);
        ASSERT_GT(db->saveReceipt(id, snapshot, "to_accept"), 0);
        EXPECT_TRUE(db->markReceiptSigned(id, edo::now()));
        EXPECT_EQ(status(id), stored);
    }
    const int64_t fresh = storeDocument(*db, "fresh");
    ASSERT_GT(db->saveReceipt(fresh, {}, "to_accept"), 0);
    EXPECT_TRUE(db->markReceiptSigned(fresh, edo::now()));
    EXPECT_EQ(status(fresh), "signed");
}

TEST_F(SharedDatabase, AnswerClaimsOfTwoConnections) {
    edo::LocalDatabase other(file.string());
    ASSERT_TRUE(other.isOpen());
    const int64_t id = storeDocument(*db, "doc");
    const std::vector<std::string> answerable = edo::unansweredStatuses();

    EXPECT_EQ(db->claimAnswer(id, answerable), AnswerClaim::Claimed);
    EXPECT_EQ(db->claimAnswer(id, answerable), AnswerClaim::Claimed); // its own claim again
    EXPECT_EQ(other.claimAnswer(id, answerable), AnswerClaim::Answered);
    other.releaseAnswer(id); // not its claim: stays
    EXPECT_EQ(other.claimAnswer(id, answerable), AnswerClaim::Answered);
    db->releaseAnswer(id);
    EXPECT_EQ(other.claimAnswer(id, answerable), AnswerClaim::Claimed);
    {
        const edo::AnswerClaimHold held(*db, id, answerable);
        EXPECT_EQ(held.result(), AnswerClaim::Answered);
    }
    other.releaseAnswer(id);
    {
        const edo::AnswerClaimHold held(*db, id, answerable);
        EXPECT_EQ(held.result(), AnswerClaim::Claimed);
        EXPECT_EQ(other.claimAnswer(id, answerable), AnswerClaim::Answered);
    }
    EXPECT_EQ(other.claimAnswer(id, answerable), AnswerClaim::Claimed); // released with the hold

    // A program that ended in the middle of an answer blocks the document only for a while.
    clock.set(edo::now() + edo::LocalDatabase::kAnswerClaimSeconds - 1);
    EXPECT_EQ(db->claimAnswer(id, answerable), AnswerClaim::Answered);
    clock.set(edo::now() + 1);
    EXPECT_EQ(db->claimAnswer(id, answerable), AnswerClaim::Claimed);
    db->releaseAnswer(id);

    // An answered document cannot be claimed by anybody.
    ASSERT_TRUE(db->setDocumentStatus(id, "rejected"));
    EXPECT_EQ(db->claimAnswer(id, answerable), AnswerClaim::Answered);
    EXPECT_EQ(other.claimAnswer(id, answerable), AnswerClaim::Answered);
    EXPECT_EQ(db->claimAnswer(999, answerable), AnswerClaim::Answered);

    // A claim that cannot be stored is a failure, never a claim.
    ASSERT_TRUE(db->setDocumentStatus(id, "to_accept"));
    ASSERT_TRUE(db->exec("CREATE TRIGGER no_setting BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT, "
                         "'disk is full'); END;"));
    EXPECT_EQ(db->claimAnswer(id, answerable), AnswerClaim::Failed);
    EXPECT_EQ(db->lastError(), "disk is full");
}

// The other program stores the same document while this one waits for the
// write lock: this one then finds it instead of failing on a second copy.
TEST_F(SharedDatabase, DocumentStoredByTheOtherProgramMeanwhileIsFound) {
    edo::LocalDatabase other(file.string());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE;"));
    const int64_t otherId = storeDocument(other, "doc"); // not committed yet
    ASSERT_GT(otherId, 0);
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT;");
    });
    // The look-up before the transaction cannot see the other's row; the one
    // inside it, after the lock was handed over, does.
    edo::OpStatus status;
    const int64_t id = storeDocument(*db, "doc", &status);
    committer.join();
    EXPECT_EQ(status.code, 0) << status.message << " " << status.detail;
    EXPECT_EQ(id, otherId);
    EXPECT_EQ(Peer(file).number("SELECT COUNT(*) FROM edo_document;"), 1);
}

TEST(NotADatabase, FileIsLeftClosedAndUntouched) {
    edo::testing::TempFolder folder;
    // A real database of several pages, to cut short.
    const auto real = folder.path() / "real.db";
    {
        edo::LocalDatabase db(real.string());
        db.createSchema();
        for (int i = 0; i < 20; ++i)
            storeDocument(db, "doc-" + std::to_string(i));
    }
    const std::string whole = bytesOf(real);
    ASSERT_GT(whole.size(), 40000u);
    std::string garbage(10000, '\0');
    std::mt19937 random(7);
    for (char& c : garbage)
        c = static_cast<char>(random());
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"garbage", garbage, "file is not a database"},
        {"text", "legacy database bytes", "file is not a database"},
        {"cut in its header", whole.substr(0, 50), "database disk image is malformed"},
        {"cut after its first page", whole.substr(0, 4096), "database disk image is malformed"},
        {"cut in half", whole.substr(0, whole.size() / 2), "database disk image is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder.path() / "edo-tolvex.db";
        writeBytes(path, c.bytes);
        {
            edo::LocalDatabase db(path.string());
            EXPECT_FALSE(db.isOpen());
            EXPECT_EQ(db.lastError(), c.reason);
            db.createSchema();
            EXPECT_EQ(db.repairStatuses(), 0);
            EXPECT_FALSE(db.setSetting("k", "v"));
            EXPECT_EQ(db.lastError(), c.reason);
        }
        EXPECT_EQ(bytesOf(path), c.bytes);
        std::filesystem::remove(path);
        // Nothing left beside it either.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"real.db"});
    }
    // An empty file is a new database.
    const auto empty = folder.path() / "empty.db";
    writeBytes(empty, "");
    edo::LocalDatabase db(empty.string());
    EXPECT_TRUE(db.isOpen()) << db.lastError();
}

} // namespace

// The document list's second connection: it reads what the writing one has
// committed, never what it has not, and writes nothing.
TEST_F(SharedDatabase, AReaderSeesCommittedRowsAndNeverWaitsOrWrites) {
    storeDocument(*db, "first");
    const auto reader = edo::LocalDatabase::openReader(file.string());
    ASSERT_TRUE(reader->isOpen()) << reader->lastError();
    auto listed = [&] {
        std::vector<std::string> ids;
        reader->listDocumentEntries("", 500, "cancel:", {}, [&](edo::DocumentListEntry&& entry) {
            ids.push_back(entry.document.operatorDocId);
        });
        return ids;
    };
    EXPECT_EQ(listed(), std::vector<std::string>{"first"});

    // A write transaction in progress: the reader answers at once with what
    // was committed before it.
    ASSERT_TRUE(db->exec("BEGIN IMMEDIATE;"));
    storeDocument(*db, "second");
    EXPECT_EQ(listed(), std::vector<std::string>{"first"});
    ASSERT_TRUE(db->exec("COMMIT;"));
    EXPECT_EQ(listed().size(), 2u);

    EXPECT_FALSE(reader->setSetting("k", "v"));
    EXPECT_EQ(db->setting("k", "none"), "none");
}

TEST(NotADatabase, AReaderOfAFileThatIsNoneIsClosedAndLeavesItAlone) {
    edo::testing::TempFolder folder;
    const auto path = folder.path() / "edo-tolvex.db";
    const auto missing = edo::LocalDatabase::openReader((folder.path() / "missing.db").string());
    EXPECT_FALSE(missing->isOpen());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing.db")) << "a reader creates nothing";
    writeBytes(path, "legacy database bytes");
    const auto reader = edo::LocalDatabase::openReader(path.string());
    EXPECT_FALSE(reader->isOpen());
    EXPECT_EQ(reader->lastError(), "file is not a database");
    EXPECT_EQ(bytesOf(path), "legacy database bytes");
}

// A read may be skipped while its connection's content mark stands: the mark
// moves with every write that reaches the file, whoever makes it (the
// connection itself, another of this program, another program), in the
// same second as the last read or not; reads move it nowhere; and no two
// connections ever share one.
TEST_F(SharedDatabase, TheContentMarkMovesWithEveryWriteAndOnlyThen) {
    const int64_t first = storeDocument(*db, "first");
    const auto reader = edo::LocalDatabase::openReader(file.string());
    ASSERT_TRUE(reader->isOpen()) << reader->lastError();
    edo::LocalDatabase other(file.string());
    ASSERT_TRUE(other.isOpen());

    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"a document stored by the connection itself", [&] { storeDocument(*db, "second"); }},
        {"a status changed by the connection itself", [&] { db->setDocumentStatus(first, "signed"); }},
        {"a setting of one byte in the same second", [&] { db->setSetting("cancel:1", "a"); }},
        {"the same setting's byte changed", [&] { db->setSetting("cancel:1", "b"); }},
        {"another connection's file",
         [&] {
             bool isNew = false;
             edo::StoredIncomingFile incoming;
             incoming.operatorId = "op";
             incoming.operatorDocId = "f-1";
             incoming.title = "Письмо";
             other.upsertIncomingFile(incoming, isNew);
         }},
        {"another connection's status of it", [&] { other.setIncomingFileStatus(1, "signed"); }},
        {"another program's write", [&] { Peer(file).exec("UPDATE edo_file_in SET title='Б';"); }},
        {"another program's delete", [&] { Peer(file).exec("DELETE FROM setting WHERE key='cancel:1';"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ownBefore = db->contentMark();
        const auto readerBefore = reader->contentMark();
        const auto otherBefore = other.contentMark();
        ASSERT_TRUE(ownBefore.known() && readerBefore.known() && otherBefore.known());
        c.write();
        EXPECT_NE(db->contentMark(), ownBefore);
        EXPECT_NE(reader->contentMark(), readerBefore);
        EXPECT_NE(other.contentMark(), otherBefore);
    }

    // Reads leave every mark where it stands.
    const auto own = db->contentMark();
    const auto read = reader->contentMark();
    reader->listDocumentEntries("", 500, "cancel:", {"delivered:1c:"}, [](edo::DocumentListEntry&&) {});
    reader->listIncomingFiles(200);
    reader->waitingCounts(0);
    db->listIncomingFiles(200);
    db->setting("cancel:1", "");
    EXPECT_EQ(db->contentMark(), own);
    EXPECT_EQ(reader->contentMark(), read);

    // Inside a transaction the connection sees rows it may roll back, and
    // its commit moves no count: it has no mark there.
    ASSERT_TRUE(db->exec("BEGIN;"));
    db->setSetting("cancel:2", "a");
    EXPECT_FALSE(db->contentMark().known());
    ASSERT_TRUE(db->exec("ROLLBACK;"));
    EXPECT_TRUE(db->contentMark().known());

    // Two connections that have seen the same writes still differ.
    const auto second = edo::LocalDatabase::openReader(file.string());
    const auto third = edo::LocalDatabase::openReader(file.string());
    EXPECT_NE(second->contentMark(), third->contentMark());
    // A connection that is not open knows no mark, and no mark matches it.
    const auto missing = edo::LocalDatabase::openReader((folder.path() / "missing.db").string());
    EXPECT_FALSE(missing->contentMark().known());
}
