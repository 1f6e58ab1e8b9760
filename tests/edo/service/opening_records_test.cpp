// What opening a document records (its number and date, its move to "on
// acceptance") can be written over another connection before the document
// is handed to the service, as the program does on its reading thread: the
// service's own connection then writes nothing at the opening, a write that
// failed there is still said, and a document opened by the service alone
// is recorded by it as before.
#include "acceptance_test_support.h"

#include <sqlite3.h>

#include <string>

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

} // namespace
} // namespace edo
