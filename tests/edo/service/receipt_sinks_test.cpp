// The receipt sinks: the archive in the document database, and the 1C
// package with its text, id, hash, duplicate detection and safe writing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/text.h"
#include "edo/service/archive_sink.h"
#include "edo/service/exchange_1c_sink.h"
#include "service_test_support.h"

namespace edo {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;

// Scoped clock: the constructor installs a callback that returns a fixed second, and the
// destructor hands setClock an empty callback. The clock set here is global, so the reset in the
// destructor matters: it also runs when a fatal assertion leaves the test early, and a later test
// does not inherit the frozen time.
struct FixedClock {
    explicit FixedClock(int64_t at) {
        setClock([at] { return at; });
    }
    ~FixedClock() { setClock({}); }
};

// Builds the receipt shared by the sink tests. Its three lines cover different cases: goods
// without an itemRef and with one of two codes scanned, goods already mapped to item 42, and a
// service with no quantities or codes. Quantities are in thousandths, so 2000 means 2 units. The
// golden file depends on these values, so a change here has to be matched there.
ReceiptSnapshot sampleSnapshot() {
    ReceiptSnapshot snap;
    snap.receiptId = "1";
    snap.edoDocId = "doc-7";
    snap.seller.inn = "7701000001";
    snap.seller.kpp = "770101001";
    // The quotes, the tab and the trailing backslash are deliberate: they make the package text go
    // through string escaping. The control byte in the second line's name does the same.
    snap.seller.name = "ООО \"Поставщик\"\tоптом\\";
    snap.seller.edoId = "2BM-7701000001";
    snap.number = "УПД-15";
    // Midnight UTC of that day, a whole number of days since the epoch (20435 × 86400).
    snap.date = 1765584000; // 13.12.2025
    snap.basis = "Договор № 5 от 01.02.2025";
    snap.checkMode = 2;
    ReceiptLine milk;
    milk.lineNo = 1;
    milk.supplierName = "Молоко 3,2%";
    milk.supplierSku = "M-1";
    milk.gtin = "04600000000011";
    milk.qtyDoc = 2000;
    milk.qtyFact = 1000;
    milk.price = 8950;
    milk.vatRate = "10%";
    // Code a1 is expected but not scanned, which is what the discrepancy below records: 1 of 2
    // codes missing, delta 1000 − 2000 = −1000.
    milk.expectedCodes = {{"04600000000011", "a1"}, {"04600000000011", "a2"}};
    milk.scannedCodes = {{"04600000000011", "a2"}};
    ReceiptLine cheese;
    cheese.lineNo = 2;
    cheese.itemRef = "42";
    cheese.supplierName = "Сыр\x01";
    cheese.gtin = "04600000000028";
    cheese.qtyDoc = 1500;
    cheese.qtyFact = 1500;
    cheese.price = 100000;
    cheese.vatRate = "20%";
    cheese.expectedCodes = {{"04600000000028", "c\"1"}};
    ReceiptLine delivery;
    delivery.lineNo = 3;
    delivery.supplierName = "Доставка";
    delivery.service = true;
    delivery.price = 50000;
    snap.lines = {milk, cheese, delivery};
    Discrepancy missing;
    missing.lineNo = 1;
    missing.kind = 6;
    missing.delta = -1000;
    missing.summary = "Молоко 3,2%: не найдено 1 из 2 кодов";
    missing.resolution = 3;
    missing.reason = "бой";
    missing.user = "кассир";
    snap.discrepancies = {missing};
    return snap;
}

// Settings of a switched-on exchange that differ between tests by folder alone. An empty folder
// still makes the sink count as disabled, although enabled is true.
ExchangeSettings exchangeIn(const std::string& folder) {
    ExchangeSettings settings;
    settings.enabled = true;
    settings.base = "bp30-main";
    settings.exchangeFolder = folder;
    settings.organizationRef = "org-1";
    settings.warehouseRef = "wh-2";
    settings.post = true;
    return settings;
}

// Gives each test its own database file with one saved incoming document, whose row id is kept in
// docId. The sinks take the raw database pointer, so the fixture keeps ownership and outlives the
// sinks made inside a test.
class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        database = std::make_unique<LocalDatabase>(dir / "edo.db");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // database that did not open.
        ASSERT_TRUE(database->isOpen());
        database->createSchema();
        UpdDocument document;
        document.number = "УПД-15";
        document.seller.inn = "7701000001";
        UpdLine line;
        line.lineNo = 1;
        line.name = "Молоко";
        line.quantity = 1000;
        document.lines = {line};
        document.rawXml = toBytes("<Файл/>");
        OpStatus status;
        docId = database->saveIncomingDocument("acc", "doc-7", document, {}, status);
        ASSERT_GT(docId, 0);
    }

    // Returns the first column of the first row, or -1 when the query yields no row. It therefore
    // also serves to read a single id, not just a COUNT; the value is narrowed to int.
    int countRows(const std::string& sql) {
        Statement select(database->handle(), sql);
        return select.step() ? static_cast<int>(select.columnInt64(0)) : -1;
    }

    // Declared before the database so that it is destroyed after it: the database object is gone
    // before the folder object that holds its file.
    TempDir dir;
    std::unique_ptr<LocalDatabase> database;
    int64_t docId = 0;
};

TEST(ReceiptPackage, HashAndFingerprint) {
    // Pins the hash text to 16 lowercase hex digits for known input, so a changed algorithm or
    // output format fails here.
    EXPECT_EQ(receiptHash(""), "14650fb0739d0383");
    EXPECT_EQ(receiptHash("abc"), "e16801510db89efd");
    const ReceiptSnapshot base = sampleSnapshot();
    const std::string id = receiptFingerprint(base);
    ASSERT_EQ(id.size(), 36u);
    // With the length of 36 this fixes the 8-4-4-4-12 layout of a UUID text.
    for (size_t dash : {8u, 13u, 18u, 23u})
        EXPECT_EQ(id[dash], '-');
    // Accepted quantities and discrepancies stay out of the fingerprint. The package file is named
    // after it, so a recounted receipt keeps its file name instead of producing a second package.
    ReceiptSnapshot changed = base;
    changed.lines[0].qtyFact = 2000;
    changed.discrepancies.clear();
    EXPECT_EQ(receiptFingerprint(changed), id);
    // Each change touches one identity field: number, date, seller INN, document id or receipt id.
    // Applied alone to a fresh copy, it must be enough to give another fingerprint.
    const std::vector<std::function<void(ReceiptSnapshot&)>> identity = {
        [](ReceiptSnapshot& s) { s.number += "x"; }, [](ReceiptSnapshot& s) { s.date += 1; },
        [](ReceiptSnapshot& s) { s.seller.inn = "1"; }, [](ReceiptSnapshot& s) { s.edoDocId = "other"; },
        [](ReceiptSnapshot& s) { s.receiptId = "2"; }};
    for (const auto& change : identity) {
        ReceiptSnapshot other = base;
        change(other);
        EXPECT_NE(receiptFingerprint(other), id);
    }
}

TEST(ReceiptPackage, EscapesLikeTheProgramJson) {
    EXPECT_EQ(jsonQuote1c("a\"b\\c\td\ne\rf\x01g/Ж\x7f"), "\"a\\\"b\\\\c\\td\\ne\\rf\\u0001g/Ж\x7f\"");
}

TEST(ReceiptPackage, MatchesTheGoldenFileUnderAFixedClock) {
    // The package text carries its creation time, so it can match a stored file byte for byte only
    // while the clock stands still.
    FixedClock clock(1765630245); // 2025-12-13T12:50:45Z
    const ReceiptSnapshot snap = sampleSnapshot();
    const std::string text = receiptPackageJson(snap, receiptFingerprint(snap), exchangeIn("/x"));
    // The run needs EDO_FIXTURES set to the fixtures folder, since its value goes straight into a
    // std::string, which cannot be built from a null pointer.
    const std::string golden =
        readText(std::string(std::getenv("EDO_FIXTURES")) + "/service/acceptance/receipt-package.json");
    EXPECT_EQ(text, golden);
}

TEST(ReceiptPackage, EmptyListsAndMissingDate) {
    FixedClock clock(1765630245);
    ReceiptSnapshot snap = sampleSnapshot();
    // Drops the service line. With milk given item 41 below and cheese already at 42, no line
    // lacks an itemRef, so new_items comes out as an empty list.
    snap.lines.resize(2);
    snap.lines[0].itemRef = "41";
    // Without scanned codes the package falls back to the expected ones, so milk must list both a1
    // and a2. Cheese loses its expected codes too and ends up with an empty list.
    snap.lines[0].scannedCodes.clear();
    snap.lines[1].expectedCodes.clear();
    snap.discrepancies.clear();
    // Zero stands for no date and is written as an empty string, not as the first day of 1970.
    snap.date = 0;
    const std::string text = receiptPackageJson(snap, "id", exchangeIn("/x"));
    EXPECT_NE(text.find("\"new_items\": [],\n"), std::string::npos);
    // Unlike new_items, which stays as an empty list, the discrepancies key is left out when there
    // are none.
    EXPECT_EQ(text.find("discrepancies"), std::string::npos);
    EXPECT_NE(text.find("\"date_in\": \"\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"marking_codes\": [{\"gtin\": \"04600000000011\", \"serial\": \"a1\"}, "
                        "{\"gtin\": \"04600000000011\", \"serial\": \"a2\"}]"),
              std::string::npos);
    EXPECT_NE(text.find("\"marking_codes\": []}"), std::string::npos);
}

TEST_F(SinkTest, ArchiveNeedsABoundDocument) {
    ArchiveSink archive(database.get());
    EXPECT_EQ(archive.id(), "archive");
    EXPECT_TRUE(archive.enabled());
    OpStatus status;
    // No bindDocument call came first, so the sink has no document row to file the receipt under.
    // It must refuse with code 24 and leave both the receipt table and the audit log untouched.
    archive.deliver(sampleSnapshot(), status);
    EXPECT_EQ(status.code, 24);
    EXPECT_EQ(status.message, "Архив: документ не привязан.");
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM receipt;"), 0);
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM audit_log WHERE action='archived';"), 0);
}

TEST_F(SinkTest, ArchiveMarksTheReceiptSigned) {
    ArchiveSink archive(database.get());
    archive.bindDocument(docId);
    ReceiptSnapshot snap = sampleSnapshot();
    // A signing time already in the snapshot is stored as it is; the second delivery below shows
    // that zero is replaced by the current clock.
    snap.signedAt = 1700000000;
    OpStatus status;
    archive.deliver(snap, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(database->document(docId)->status, "signed");
    EXPECT_EQ(database->loadReceipt(docId)->signedAt, 1700000000);
    EXPECT_TRUE(database->isReceiptDelivered(docId));
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM audit_log WHERE entity='receipt' AND action='archived' AND "
                        "payload='1';"),
              1);

    // Delivers again to the same document: the stored receipt then shows the new time, so a
    // repeated delivery updates what loadReceipt returns.
    FixedClock clock(1760000000);
    snap.signedAt = 0;
    archive.deliver(snap, status);
    EXPECT_EQ(database->loadReceipt(docId)->signedAt, 1760000000);
}

TEST_F(SinkTest, OneCDeliveryWritesLogsAndRecognisesDuplicates) {
    const fs::path folder = dir.path() / "exchange";
    fs::create_directories(folder);
    ExchangeSettings settings = exchangeIn(folder.string());
    Exchange1cSink sink(database.get(), &settings);
    ReceiptSnapshot snap = sampleSnapshot();
    // The snapshot names the document's id here, while export_log must hold the id of the receipt
    // row. That row has to exist before delivery, hence saveReceipt and the separate read of its
    // id.
    snap.receiptId = std::to_string(docId);
    database->saveReceipt(docId, snap, "signed");
    const int64_t receiptRow = countRows("SELECT id FROM receipt;");
    OpStatus status;
    {
        // Both deliveries fall in the same second, so their package texts are identical. The first
        // is logged as sent; the second is recognised as a duplicate, succeeds, and is logged as
        // ok.
        FixedClock clock(1765630245);
        sink.deliver(snap, status);
        EXPECT_EQ(status.code, 0);
        sink.deliver(snap, status);
        EXPECT_EQ(status.code, 0);
    }
    const fs::path file = folder / ("receipt-" + receiptFingerprint(snap) + ".json");
    ASSERT_TRUE(fs::exists(file));
    // A single entry shows that both deliveries share one file name and that no temporary file is
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM export_log WHERE target='1c' AND status='sent';"), 1);
    EXPECT_EQ(
        countRows("SELECT COUNT(*) FROM export_log WHERE status='ok' AND ack_json='{\"duplicate\":true}';"),
        1);
    // Every row names the real receipt.
    EXPECT_EQ(
        countRows("SELECT COUNT(*) FROM export_log WHERE receipt_id=" + std::to_string(receiptRow) + ";"), 2);
    {
        // One second later the text differs by its timestamp, so this is no duplicate: a second
        // sent row appears and the same file now holds the new time.
        FixedClock clock(1765630246);
        sink.deliver(snap, status);
        EXPECT_EQ(status.code, 0);
    }
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM export_log WHERE status='sent';"), 2);
    EXPECT_NE(readText(file.string()).find("2025-12-13T12:50:46Z"), std::string::npos);
}

TEST_F(SinkTest, OneCSwitchedOffOrUnwritable) {
    ExchangeSettings settings = exchangeIn("");
    Exchange1cSink sink(database.get(), &settings);
    EXPECT_FALSE(sink.enabled());
    OpStatus status;
    sink.deliver(sampleSnapshot(), status);
    EXPECT_EQ(status.code, 23);
    EXPECT_EQ(status.message, "Обмен с 1С выключен: не задана база и каталог обмена.");
    // The sink keeps the pointer to the settings, so changes made after its construction take
    // effect. Now the folder is set and the switch is off, the other way to be disabled.
    settings.exchangeFolder = (dir.path() / "exchange").string();
    settings.enabled = false;
    EXPECT_FALSE(sink.enabled());
    // A refusal because the exchange is off is reported in the status alone and leaves no log row,
    // unlike the failed write below.
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM export_log;"), 0);

    settings.enabled = true; // the folder does not exist
    // The sink does not create the missing folder; it reports code 21 with the full path in detail
    // and logs a failed row naming that path.
    sink.deliver(sampleSnapshot(), status);
    EXPECT_EQ(status.code, 21);
    EXPECT_EQ(status.message, "Пакет для 1С не записан: нет доступа к каталогу обмена.");
    const std::string path =
        settings.exchangeFolder + "/receipt-" + receiptFingerprint(sampleSnapshot()) + ".json";
    EXPECT_EQ(status.detail, path);
    EXPECT_EQ(countRows("SELECT COUNT(*) FROM export_log WHERE status='failed' AND error='нет доступа к " +
                        path + "';"),
              1);
}

// A package that cannot be written whole never appears under its name, and
// an older package of the same receipt stays as it was.
TEST_F(SinkTest, OneCWriteFailureLeavesNoHalfWrittenPackage) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    const fs::path folder = dir.path() / "exchange";
    fs::create_directories(folder);
    ExchangeSettings settings = exchangeIn(folder.string());
    Exchange1cSink sink(database.get(), &settings);
    const ReceiptSnapshot snap = sampleSnapshot();
    // Mode 0555 stops new files from being created in the folder but does not stop writing into a
    // file already there. Overwriting the older package in place would therefore succeed; code 21
    // shows that the sink has to create another file first.
    const fs::path file = folder / ("receipt-" + receiptFingerprint(snap) + ".json");
    {
        // The inner scope closes the stream, so the older text is on disk before the folder is
        // locked.
        std::ofstream old(file);
        old << "older package";
    }
    ::chmod(folder.c_str(), 0555);
    // Nothing between the two chmod calls may leave the test, or the folder would stay read-only
    // and its contents could not be deleted.
    OpStatus status;
    sink.deliver(snap, status);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(status.code, 21);
    EXPECT_EQ(readText(file.string()), "older package");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A disk that fills up in the middle of the package: the package name never
// shows a truncated text, the older package stays, and the delivery fails.
TEST(ReceiptPackageWrite, ShortWriteKeepsTheOlderPackage) {
    TempDir dir;
    ExchangeSettings settings = exchangeIn(dir.path().string());
    // No database is attached, so delivery has to work without a log and report the failure
    // through the status alone.
    Exchange1cSink sink(nullptr, &settings);
    const ReceiptSnapshot snap = sampleSnapshot();
    const fs::path file = dir.path() / ("receipt-" + receiptFingerprint(snap) + ".json");
    {
        std::ofstream old(file);
        old << "older package";
    }
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. Once it
    // is ignored, the write fails with an error that the sink can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Lowers the soft limit alone; the hard limit stays, so an unprivileged process may raise it
    // again. The limit of 256 bytes is shorter than the package, so the write breaks off partway.
    rlimit small = saved;
    small.rlim_cur = 256;
    ::setrlimit(RLIMIT_FSIZE, &small);
    OpStatus status;
    sink.deliver(snap, status);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit is back: in the reverse order, a large write in between could end
    // the process. The checks follow both, since the limit applies to every file the process
    // writes.
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(status.code, 21);
    EXPECT_EQ(readText(file.string()), "older package");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace edo
