// What opening a document records (its number and date, its move to "on
// acceptance") can be written over another connection before the document
// is handed to the service, as the program does on its reading thread: the
// service's own connection then writes nothing at the opening, a write that
// failed there is still said, and a document opened by the service alone
// is recorded by it as before.
#include "acceptance_test_support.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace edo {
namespace {

using testing::ServiceHarness;

struct OpeningCase {
    const char* name;
    bool elsewhere;     // recorded over another connection first
    bool statusRefused; // the database refuses the status
    const char* status;
    const char* notice; // empty: nothing said
};

TEST(OpeningRecords, WrittenOverAnotherConnectionBeforeTheDocumentIsHandedOver) {
    const OpeningCase cases[] = {
        {"recorded over another connection", true, false, "to_accept", ""},
        {"the other connection could not write the status", true, true, "received",
         "Документ открыт, но в базу программы не записано: статус «на приёмке»."},
        {"opened by the service alone", false, false, "to_accept", ""},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.useScripted();
        const int64_t id = h.storeDocument("op-1", "D-1");
        const std::string number = h.db().document(id)->number;
        ASSERT_FALSE(number.empty());
        ASSERT_TRUE(h.db().exec(
            "UPDATE edo_document SET number='', doc_date=0 WHERE id=" + std::to_string(id) + ";"));
        if (c.statusRefused)
            ASSERT_TRUE(h.db().exec("CREATE TRIGGER no_status BEFORE UPDATE OF status ON edo_document "
                                    "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
        h.messages.clear();

        LocalDatabase other((h.root / "edo-tolvex.db").string());
        ASSERT_TRUE(other.isOpen());
        EdoService::DocumentToOpen read = EdoService::readDocumentToOpen(other, id);
        ASSERT_NE(read.session, nullptr) << read.status.message;
        EXPECT_TRUE(EdoService::openingWrites(other, read));
        if (c.elsewhere)
            EdoService::recordOpening(other, read);

        // Every write transaction of the service's connection, taken or not.
        int writes = 0;
        const auto count = [](void* counter) {
            ++*static_cast<int*>(counter);
            return 0;
        };
        sqlite3_commit_hook(h.db().handle(), count, &writes);
        sqlite3_rollback_hook(
            h.db().handle(), [](void* counter) { ++*static_cast<int*>(counter); }, &writes);
        OpStatus status;
        ReconciliationSession* opened = h.service->open(std::move(read), status);
        sqlite3_commit_hook(h.db().handle(), nullptr, nullptr);
        sqlite3_rollback_hook(h.db().handle(), nullptr, nullptr);
        ASSERT_NE(opened, nullptr) << status.message;
        if (c.elsewhere)
            EXPECT_EQ(writes, 0) << "the service's connection wrote at the opening";
        else
            EXPECT_GT(writes, 0);

        EXPECT_EQ(h.status(id), c.status);
        EXPECT_EQ(h.db().document(id)->number, number);
        if (*c.notice)
            EXPECT_TRUE(h.saidContaining(c.notice)) << (h.messages.empty() ? "" : h.messages.back());
        else
            EXPECT_TRUE(h.messages.empty()) << h.messages.front();

        // Opened again, the document has nothing left to record.
        if (c.statusRefused)
            continue;
        h.service->closeDocument();
        const EdoService::DocumentToOpen again = EdoService::readDocumentToOpen(other, id);
        EXPECT_FALSE(EdoService::openingWrites(other, again));
    }
}

// The other connection's thread as the program keeps one: each job runs on
// a thread of its own over a connection that writes, made by `connect`.
class BesideThreads {
public:
    explicit BesideThreads(std::function<std::unique_ptr<LocalDatabase>()> connect) : connect_(std::move(connect)) {}
    ~BesideThreads() { wait(); }

    EdoService::WriteBeside writeBeside() {
        return [this](std::function<void(LocalDatabase&)> job) {
            jobs_.push_back(std::async(std::launch::async, [this, job = std::move(job)] {
                const std::unique_ptr<LocalDatabase> writer = connect_();
                if (onConnection)
                    onConnection(*writer);
                job(*writer);
            }));
        };
    }
    void wait() {
        for (auto& job : jobs_)
            job.wait();
        jobs_.clear();
    }

    std::function<void(LocalDatabase&)> onConnection;

private:
    std::function<std::unique_ptr<LocalDatabase>()> connect_;
    std::vector<std::future<void>> jobs_;
};

// Write transactions of the connection, committed or rolled back.
struct TransactionCount {
    explicit TransactionCount(sqlite3* db) : db_(db) {
        sqlite3_commit_hook(db_, [](void* self) { return ++static_cast<TransactionCount*>(self)->commits, 0; }, this);
        sqlite3_rollback_hook(db_, [](void* self) { ++static_cast<TransactionCount*>(self)->rollbacks; }, this);
    }
    ~TransactionCount() {
        sqlite3_commit_hook(db_, nullptr, nullptr);
        sqlite3_rollback_hook(db_, nullptr, nullptr);
    }
    sqlite3* db_;
    int commits = 0;
    int rollbacks = 0;
};

class ReadAndRecordOpening : public ::testing::Test {
protected:
    void SetUp() override {
        h.useScripted();
        id = h.storeDocument("op-1", "D-1");
        number = h.db().document(id)->number;
        ASSERT_FALSE(number.empty());
        ASSERT_TRUE(h.db().exec("UPDATE edo_document SET number='', doc_date=0 WHERE id=" + std::to_string(id) + ";"));
        reader = LocalDatabase::openReader(path());
        ASSERT_TRUE(reader->isOpen());
        FILE* file = std::fopen(notADatabase().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("this is not a database, it is text long enough to be looked at", file);
        std::fclose(file);
        h.messages.clear();
    }

    // No job outlives the database it writes to.
    void TearDown() override {
        beside.wait();
        closed.wait();
    }

    std::string path() const { return (h.root / "edo-tolvex.db").string(); }
    std::string notADatabase() const { return (h.root / "not-a-database").string(); }

    BesideThreads beside{[this] { return std::make_unique<LocalDatabase>(path()); }};
    // Its connection does not open: the file is not a database.
    BesideThreads closed{[this] { return std::make_unique<LocalDatabase>(notADatabase()); }};

    // Opens what was read in the service, counting the write transactions
    // of the service's own connection.
    int openInService(EdoService::DocumentToOpen read) {
        TransactionCount count(h.db().handle());
        OpStatus status;
        EXPECT_NE(h.service->open(std::move(read), status), nullptr) << status.message;
        return count.commits + count.rollbacks;
    }

    int audits(const std::string& action) {
        return h.count("SELECT COUNT(*) FROM audit_log WHERE entity='document' AND entity_id=" + std::to_string(id) +
                       " AND action='" + action + "';");
    }

    ServiceHarness h;
    int64_t id = 0;
    std::string number;
    std::unique_ptr<LocalDatabase> reader;
};

TEST_F(ReadAndRecordOpening, ANewDocumentsRecordsAreOneCommitBesideTheRead) {
    int commits = 0;
    beside.onConnection = [&](LocalDatabase& writer) {
        sqlite3_commit_hook(
            writer.handle(), [](void* counter) { return ++*static_cast<int*>(counter), 0; }, &commits);
    };
    EdoService::DocumentToOpen read = EdoService::readAndRecordOpening(*reader, beside.writeBeside(), id);
    ASSERT_NE(read.session, nullptr) << read.status.message;
    EXPECT_TRUE(read.recorded);
    EXPECT_TRUE(read.unrecorded.empty());
    // Committed before the document is handed over.
    EXPECT_EQ(h.status(id), "to_accept");
    EXPECT_EQ(h.db().document(id)->number, number);
    EXPECT_EQ(audits("status:to_accept"), 1);
    EXPECT_EQ(commits, 1) << "the number and the status in one transaction";
    EXPECT_EQ(openInService(std::move(read)), 0) << "the service's connection wrote at the opening";
    EXPECT_TRUE(h.messages.empty()) << h.messages.front();
    beside.wait();

    // Opened again: nothing is written anywhere.
    h.service->closeDocument();
    commits = 0;
    EdoService::DocumentToOpen again = EdoService::readAndRecordOpening(*reader, beside.writeBeside(), id);
    ASSERT_NE(again.session, nullptr);
    EXPECT_TRUE(again.recorded);
    EXPECT_EQ(openInService(std::move(again)), 0);
    beside.wait();
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(audits("status:to_accept"), 1);
}

TEST_F(ReadAndRecordOpening, TheStatusIsWrittenWhileTheTextIsRead) {
    // The reader's statement that reads the document's text holds on until
    // the other connection has changed the document's row (at most ten
    // seconds): written only after the read, the row is not changed by then.
    // The text is read through a blob handle, whose own statement has no SQL
    // text; a statement naming the column would read it as well.
    std::atomic<bool> updated{false};
    beside.onConnection = [&](LocalDatabase& writer) {
        sqlite3_update_hook(
            writer.handle(),
            [](void* flag, int, const char*, const char* table, sqlite3_int64) {
                if (std::strcmp(table, "edo_document") == 0)
                    static_cast<std::atomic<bool>*>(flag)->store(true);
            },
            &updated);
    };
    struct Watch {
        sqlite3* db;
        std::atomic<bool>* updated;
        bool seenDuringRead = false;
        bool waited = false;
    } watch{reader->handle(), &updated};
    sqlite3_progress_handler(
        reader->handle(), 1,
        [](void* data) {
            auto* w = static_cast<Watch*>(data);
            if (w->waited)
                return 0;
            for (sqlite3_stmt* s = sqlite3_next_stmt(w->db, nullptr); s; s = sqlite3_next_stmt(w->db, s)) {
                const char* sql = sqlite3_sql(s);
                if (sqlite3_stmt_busy(s) && (!sql || std::strstr(sql, "raw_xml"))) {
                    w->waited = true;
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (!w->updated->load() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    w->seenDuringRead = w->updated->load();
                    break;
                }
            }
            return 0;
        },
        &watch);
    const EdoService::DocumentToOpen read = EdoService::readAndRecordOpening(*reader, beside.writeBeside(), id);
    sqlite3_progress_handler(reader->handle(), 0, nullptr, nullptr);
    ASSERT_NE(read.session, nullptr);
    EXPECT_TRUE(watch.waited);
    EXPECT_TRUE(watch.seenDuringRead) << "the status was written after the text was read";
    EXPECT_EQ(h.status(id), "to_accept");
}

TEST_F(ReadAndRecordOpening, ADocumentWhoseTextCannotBeReadKeepsItsStatus) {
    ASSERT_TRUE(h.db().exec("UPDATE edo_document SET raw_xml=X'3c3f786d6c3f3e3c' WHERE id=" + std::to_string(id) + ";"));
    int rollbacks = 0;
    beside.onConnection = [&](LocalDatabase& writer) {
        sqlite3_rollback_hook(
            writer.handle(), [](void* counter) { ++*static_cast<int*>(counter); }, &rollbacks);
    };
    const EdoService::DocumentToOpen read = EdoService::readAndRecordOpening(*reader, beside.writeBeside(), id);
    beside.wait();
    EXPECT_EQ(read.session, nullptr);
    EXPECT_NE(read.status.code, 0);
    EXPECT_FALSE(read.recorded);
    EXPECT_EQ(h.status(id), "received");
    EXPECT_EQ(h.db().document(id)->number, "");
    EXPECT_EQ(audits("status:to_accept"), 0);
    EXPECT_EQ(rollbacks, 1) << "the status was written before the read failed, and taken back";
}

// The saved receipt is read over the other connection while the text is
// parsed; when that connection cannot give it, the reader reads it itself:
// a document shown without its saved receipt would have it overwritten by
// the next save.
TEST_F(ReadAndRecordOpening, TheSavedReceiptComesBackWhicheverConnectionReadsIt) {
    {
        OpStatus status;
        ReconciliationSession* session = h.service->open(id, status);
        ASSERT_NE(session, nullptr) << status.message;
        session->setFactQty(2, 7000);
        h.service->saveReceipt();
        h.service->closeDocument();
    }
    bool dropped = false;
    const EdoService::WriteBeside dropping = [&](std::function<void(LocalDatabase&)>) { dropped = true; };

    struct Way {
        const char* name;
        EdoService::WriteBeside writeBeside;
    };
    const Way ways[] = {
        {"read over the other connection", beside.writeBeside()},
        {"the other connection is not open", closed.writeBeside()},
        {"the job is dropped unrun", dropping},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        EdoService::DocumentToOpen read = EdoService::readAndRecordOpening(*reader, way.writeBeside, id);
        beside.wait();
        closed.wait();
        ASSERT_NE(read.session, nullptr) << read.status.message;
        const ReceiptLine* line = read.session->lineByNo(2);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->qtyFact, 7000);
        EXPECT_TRUE(read.session->worked);
        EXPECT_TRUE(read.receiptImage.has_value()) << "the next save would write the receipt whole";
    }
    EXPECT_TRUE(dropped);
}

// Without the other connection the service's own records the opening.
TEST_F(ReadAndRecordOpening, AWriteThatCannotBeMadeBesideIsMadeByTheService) {
    const EdoService::WriteBeside dropping = [](std::function<void(LocalDatabase&)>) {};
    const EdoService::WriteBeside ways[] = {closed.writeBeside(), dropping, nullptr};
    for (const auto& writeBeside : ways) {
        ASSERT_TRUE(h.db().exec("UPDATE edo_document SET status='received', number='', doc_date=0 WHERE id=" +
                                std::to_string(id) + ";"));
        EdoService::DocumentToOpen read = EdoService::readAndRecordOpening(*reader, writeBeside, id);
        closed.wait();
        ASSERT_NE(read.session, nullptr);
        EXPECT_FALSE(read.recorded);
        EXPECT_EQ(h.status(id), "received");
        EXPECT_GT(openInService(std::move(read)), 0);
        EXPECT_EQ(h.status(id), "to_accept");
        EXPECT_EQ(h.db().document(id)->number, number);
        h.service->closeDocument();
    }
}

} // namespace
} // namespace edo
