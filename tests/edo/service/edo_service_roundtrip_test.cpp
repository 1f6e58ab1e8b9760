// The acceptance road end to end through the service with a folder account
// and the test signing provider: a seller's title in the inbox is polled,
// opened, reconciled, closed and reopened, signed and sent; the outbox, the
// database and the 1C package show the result. A refusal takes the same road.
#include "acceptance_test_support.h"
#include "edo/core/local_item_catalog.h"

#include <array>
#include <cstdio>

namespace edo {
namespace {

using testing::ServiceHarness;
namespace fs = std::filesystem;

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe))
            output.append(buffer.data(), got);
        ::pclose(pipe);
    }
    return output;
}

// The messageDigest attribute of a detached CMS signature, as OpenSSL reads
// it, in lower-case hexadecimal.
std::string cmsMessageDigest(const std::string& signaturePath) {
    const std::string dump =
        run("openssl cms -cmsout -print -inform DER -in '" + signaturePath + "' 2>/dev/null");
    const size_t attribute = dump.find("messageDigest");
    if (attribute == std::string::npos)
        return {};
    std::string hex;
    size_t line = dump.find('\n', attribute);
    // The value follows as an OCTET STRING hex dump: "0000 - 3a 7b ...".
    while (line != std::string::npos) {
        const size_t next = dump.find('\n', line + 1);
        const std::string text =
            dump.substr(line + 1, next == std::string::npos ? std::string::npos : next - line - 1);
        const size_t dash = text.find(" - ");
        if (dash == std::string::npos) {
            if (!hex.empty())
                break;
            line = next;
            continue;
        }
        for (size_t i = dash + 3; i + 1 < text.size() && hex.size() < 128; ++i) {
            const char a = text[i], b = text[i + 1];
            if (std::isxdigit(static_cast<unsigned char>(a)) &&
                std::isxdigit(static_cast<unsigned char>(b))) {
                hex += a;
                hex += b;
                ++i;
            } else if (a != ' ' && a != '-') {
                break;
            }
        }
        line = next;
    }
    return hex;
}

std::string digestOf(const std::string& algorithm, const std::string& path) {
    const std::string out = run("openssl dgst -" + algorithm + " -r '" + path + "'");
    return out.substr(0, out.find(' '));
}

TEST(AcceptanceRoundTrip, FolderDocumentIsPolledReconciledSignedAndDelivered) {
    setClock([] { return int64_t(1765630245); }); // 2025-12-13T12:50:45Z
    ServiceHarness h;
    h.useFolder();
    testing::writeBytes(h.dir / "inbox/upd-1.xml", testing::sellerTitle());

    OpStatus status;
    EXPECT_EQ(h.service->poll(status), 1);
    EXPECT_EQ(status.code, 0) << status.message;
    EXPECT_EQ(h.service->poll(status), 0);
    const std::vector<StoredDocument> list = h.service->documents("");
    ASSERT_EQ(list.size(), 1u);
    const int64_t id = list[0].id;
    EXPECT_EQ(list[0].status, "received");
    EXPECT_EQ(h.service->pendingCount(), 1);

    h.db().setCheckMode(list[0].counterparty, CheckFull);
    CatalogItem shoes;
    shoes.name = "Кроссовки «Бег»";
    shoes.gtin = "04601234567893";
    shoes.isMarked = true;
    const std::string shoesRef = h.service->itemCatalog()->createItem(shoes, status);
    ASSERT_FALSE(shoesRef.empty()) << status.message;
    ReconciliationSession* session = h.service->open(id, status);
    ASSERT_NE(session, nullptr) << status.message;
    EXPECT_EQ(h.status(id), "to_accept");
    EXPECT_EQ(session->checkMode, CheckFull);
    // From the opening on, a new document differs as the seller's check mode
    // says: the marked line misses its codes, the other line its goods.
    ASSERT_EQ(session->discrepancies.size(), 2u);
    EXPECT_EQ(session->discrepancies[0].kind, DiscrepancyMarkMissingGoods);
    EXPECT_EQ(session->discrepancies[0].summary, "Кроссовки беговые: не найдено 3 из 3 кодов");
    EXPECT_EQ(session->discrepancies[1].kind, DiscrepancyShortage);
    EXPECT_EQ(session->discrepancies[1].summary, "Носки спортивные: недостача 10");
    EXPECT_TRUE(h.service->reconciliationEnabled());
    EXPECT_EQ(h.service->feedScan(testing::fixtureCode(1)).code, 0);
    EXPECT_EQ(h.service->feedScan(testing::fixtureCode(2)).code, 0);
    EXPECT_EQ(h.service->feedScan(testing::fixtureCode(2)).code, 1);
    session->setFactQty(2, 9000);
    h.service->saveReceipt();
    EXPECT_EQ(h.status(id), "discrepancy");
    ASSERT_EQ(session->discrepancies.size(), 2u);
    session->resolve(1, ResolutionAcceptWithRemark, "одной пары нет", "кассир");
    session->resolve(2, ResolutionAcceptAsIs, "", "кассир");
    h.service->saveReceipt();
    h.service->closeDocument();
    EXPECT_EQ(h.service->openDocumentId(), 0);

    session = h.service->open(id, status);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->lines[0].scannedCodes.size(), 2u);
    EXPECT_EQ(session->lines[0].qtyFact, 2000);
    EXPECT_EQ(session->lines[1].qtyFact, 9000);
    ASSERT_EQ(session->discrepancies.size(), 2u);
    EXPECT_EQ(session->discrepancies[0].resolution, ResolutionAcceptWithRemark);
    EXPECT_EQ(session->discrepancies[0].reason, "одной пары нет");
    EXPECT_EQ(session->discrepancies[1].resolution, ResolutionAcceptAsIs);
    EXPECT_EQ(session->scan(testing::fixtureCode(1)).code, 1);
    EXPECT_EQ(session->lines[0].itemRef, shoesRef);

    // Line 2 has no item of ours: signed without mapping, as the user may.
    OpStatus refused;
    EXPECT_FALSE(h.service->signAndSend(refused));
    EXPECT_EQ(refused.code, 20);
    session->allowUnmapped = true;

    // Signing adds the final check: the third code of line 1 is missing, a
    // kind 6 entry of the same line keeps the line's decision.
    h.messages.clear();
    ASSERT_TRUE(h.service->signAndSend(status)) << status.message << " " << status.detail;
    const std::string title = h.dir / "outbox/upd-1.xml.title.xml";
    const std::string signature = h.dir / "outbox/upd-1.xml.title.sgn";
    ASSERT_TRUE(fs::exists(title));
    ASSERT_TRUE(fs::exists(signature));
    EXPECT_EQ(readFile(title), h.db().outgoingTitle(id, "buyer"));
    EXPECT_EQ(readFile(signature), h.db().signature(id, "buyer"));
    const std::string digest = cmsMessageDigest(signature);
    ASSERT_FALSE(digest.empty());
    // The test provider stands SHA-1 in for the GOST hash.
    EXPECT_EQ(digest, digestOf("sha1", title));
    EXPECT_EQ(digest.size(), 40u);

    EXPECT_EQ(h.status(id), "signed");
    const auto receipt = h.db().loadReceipt(id);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->signedAt, 1765630245);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM receipt WHERE state='signed';"), 1);
    for (const std::string action : {"signed", "archived"})
        EXPECT_EQ(
            h.count("SELECT COUNT(*) FROM audit_log WHERE entity='receipt' AND action='" + action + "';"), 1)
            << action;
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE entity='receipt' AND action='signed' AND "
                      "user='кассир' AND payload='УТ-125';"),
              1);
    EXPECT_TRUE(h.saidContaining("Документ подписан и передан."));
    EXPECT_TRUE(h.service->isDelivered(id));

    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(h.dir.path() / "exchange"))
        packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(testing::readText(packages[0].string()),
              testing::readText(testing::fixturePath("roundtrip-package.json")));
    EXPECT_EQ(
        h.count(
            "SELECT COUNT(*) FROM export_log WHERE target='1c' AND status='sent' AND receipt_id=(SELECT id "
            "FROM receipt);"),
        1);
    setClock({});
}

// The catalog kept in the database, counting what the restore asks it.
class CountingCatalog : public LocalItemCatalog {
public:
    using LocalItemCatalog::LocalItemCatalog;
    std::optional<CatalogItem> getItem(const std::string& ref, OpStatus& status) override {
        ++itemReads;
        return LocalItemCatalog::getItem(ref, status);
    }
    std::vector<bool> existingItems(const std::vector<std::string>& refs) override {
        ++lookups;
        return LocalItemCatalog::existingItems(refs);
    }
    int itemReads = 0;
    int lookups = 0;
};

// A document read apart, over a connection that only reads, is the
// document open(id) gives: lines, their items, the saved receipt and its
// decisions; its items are looked up together, and one deleted since the
// save is not mapped again.
TEST(AcceptanceRoundTrip, ADocumentReadApartIsTheOneOpenGives) {
    setClock([] { return int64_t(1765630245); });
    ServiceHarness h;
    h.useFolder();
    testing::writeBytes(h.dir / "inbox/upd-1.xml", testing::sellerTitle());
    OpStatus status;
    ASSERT_EQ(h.service->poll(status), 1) << status.message;
    const int64_t id = h.service->documents("").at(0).id;
    CatalogItem shoes;
    shoes.name = "Кроссовки «Бег»";
    shoes.gtin = "04601234567893";
    const std::string shoesRef = h.service->itemCatalog()->createItem(shoes, status);
    ASSERT_FALSE(shoesRef.empty());
    CatalogItem socks;
    socks.name = "Носки";
    const std::string socksRef = h.service->itemCatalog()->createItem(socks, status);
    ASSERT_FALSE(socksRef.empty());

    ReconciliationSession* session = h.service->open(id, status);
    ASSERT_NE(session, nullptr) << status.message;
    ASSERT_EQ(session->lines.at(0).itemRef, shoesRef);
    session->mapLine(2, socksRef, "Носки", 1.0);
    session->setFactQty(2, 9000);
    session->resolve(2, ResolutionAcceptAsIs, "", "кассир");
    h.service->saveReceipt();
    h.service->closeDocument();

    const auto summary = [](const ReconciliationSession& s) {
        std::vector<std::string> out{std::to_string(s.checkMode), std::to_string(s.worked)};
        for (const ReceiptLine& line : s.lines)
            out.push_back(std::to_string(line.lineNo) + ":" + line.itemRef + ":" + line.itemName + ":" +
                          std::to_string(line.qtyFact) + ":" + std::to_string(line.unitRatio));
        for (const Discrepancy& d : s.discrepancies)
            out.push_back(std::to_string(d.lineNo) + "/" + std::to_string(d.kind) + "/" +
                          std::to_string(d.resolution));
        return out;
    };
    const std::vector<std::string> opened = summary(*h.service->open(id, status));
    h.service->closeDocument();
    ASSERT_NE(opened.at(3).find(socksRef + ":Носки:9000"), std::string::npos) << opened.at(3);

    const std::unique_ptr<LocalDatabase> reader =
        LocalDatabase::openReader((h.root / "edo-tolvex.db").string());
    ASSERT_TRUE(reader->isOpen());
    EdoService::DocumentToOpen read = EdoService::readDocumentToOpen(*reader, id);
    ASSERT_NE(read.session, nullptr) << read.status.message;
    EXPECT_EQ(read.session->catalog, nullptr); // the reader's catalog is not handed on
    EXPECT_EQ(summary(*read.session), opened);
    session = h.service->open(std::move(read), status);
    ASSERT_NE(session, nullptr) << status.message;
    EXPECT_EQ(session->catalog, h.service->itemCatalog().get());
    EXPECT_EQ(summary(*session), opened);
    h.service->closeDocument();

    // The mapped items are asked for together, not line by line.
    ASSERT_TRUE(h.db().deleteItem(socksRef));
    ReconciliationSession restored(h.service->open(id, status)->document, nullptr);
    h.service->dropDocument();
    CountingCatalog catalog(&h.db());
    ASSERT_TRUE(EdoService::restoreSavedReceipt(h.db(), &catalog, restored, id));
    EXPECT_EQ(catalog.lookups, 1);
    EXPECT_EQ(catalog.itemReads, 0);
    EXPECT_EQ(restored.lines.at(0).itemRef, shoesRef);
    EXPECT_EQ(restored.lines.at(1).itemRef, ""); // deleted since the save
    EXPECT_EQ(restored.lines.at(1).qtyFact, 9000);

    EdoService::DocumentToOpen missing = EdoService::readDocumentToOpen(*reader, id + 100);
    EXPECT_EQ(missing.session, nullptr);
    EXPECT_EQ(h.service->open(std::move(missing), status), nullptr);
    EXPECT_EQ(status.message, "Документ не найден в базе.");
}

// An opened document's line keeps the item its saved receipt names while the
// item is in the catalog, whatever card of its GTIN the catalog has; it is
// matched by its GTIN when it was saved without an item or its item has
// gone since.
TEST(AcceptanceRoundTrip, SavedItemsAndSureMatchesAtTheOpening) {
    setClock([] { return int64_t(1765630245); });
    ServiceHarness h;
    const int64_t id = h.receiveSellerTitle();
    ASSERT_NE(id, 0);
    OpStatus status;
    const std::unique_ptr<LocalDatabase> reader =
        LocalDatabase::openReader((h.root / "edo-tolvex.db").string());
    ASSERT_TRUE(reader->isOpen());
    const auto firstLine = [&] {
        EdoService::DocumentToOpen read = EdoService::readDocumentToOpen(*reader, id);
        if (!read.session)
            return std::string("not read: ") + read.status.message;
        const ReceiptLine& line = read.session->lines.at(0);
        return line.itemRef + " " + line.itemName + " ×" + std::to_string(line.unitRatio) + " " +
               std::to_string(line.qtyFact);
    };
    const auto card = [&](const std::string& name, const std::string& gtin) {
        CatalogItem item;
        item.name = name;
        item.gtin = gtin;
        return h.service->itemCatalog()->createItem(item, status);
    };

    // Saved with no card for its GTIN yet.
    ReconciliationSession* session = h.service->open(id, status);
    ASSERT_NE(session, nullptr) << status.message;
    ASSERT_EQ(session->lines.at(0).itemRef, "");
    session->setFactQty(1, 1000);
    h.service->saveReceipt();
    h.service->closeDocument();
    const std::string byGtin = card("Кроссовки по GTIN", "04601234567893");
    EXPECT_EQ(firstLine(), byGtin + " Кроссовки по GTIN ×1.000000 1000");

    // Bound by hand to another card: the saved item, not the GTIN's.
    const std::string chosen = card("Кроссовки выбранные", "");
    session = h.service->open(id, status);
    ASSERT_NE(session, nullptr) << status.message;
    session->mapLine(1, chosen, "Кроссовки выбранные", 2.0);
    h.service->saveReceipt();
    h.service->closeDocument();
    EXPECT_EQ(firstLine(), chosen + " Кроссовки выбранные ×2.000000 1000");

    // That card deleted: the GTIN's again, at the ratio remembered for it.
    ASSERT_TRUE(h.db().deleteItem(chosen));
    EXPECT_EQ(firstLine(), byGtin + " Кроссовки по GTIN ×1.000000 1000");
}

TEST(AcceptanceRoundTrip, RefusalWritesTheClarificationAndItsSignature) {
    ServiceHarness h;
    h.useFolder();
    testing::writeBytes(h.dir / "inbox/upd-2.xml", testing::sellerTitle());
    OpStatus status;
    ASSERT_EQ(h.service->poll(status), 1);
    const int64_t id = h.service->documents("")[0].id;
    ASSERT_NE(h.service->open(id, status), nullptr);
    ASSERT_TRUE(h.service->reject("Не тот размер", status)) << status.message;
    const std::vector<uint8_t> notice = readFile(h.dir / "outbox/upd-2.xml.title.xml");
    ASSERT_FALSE(notice.empty());
    EXPECT_NE(cp1251ToUtf8(bytesToString(notice)).find("УВУТОЧ"), std::string::npos);
    EXPECT_NE(cp1251ToUtf8(bytesToString(notice)).find("Не тот размер"), std::string::npos);
    EXPECT_EQ(notice, h.db().outgoingTitle(id, "rejection"));
    EXPECT_EQ(readFile(h.dir / "outbox/upd-2.xml.title.sgn"), h.db().signature(id, "rejection"));
    EXPECT_EQ(h.status(id), "rejected");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM audit_log WHERE entity='receipt' AND action='rejected' AND "
                      "payload='Не тот размер';"),
              1);
    EXPECT_FALSE(h.service->hasUnsentTitle(id));
    EXPECT_TRUE(h.saidContaining("Отправлено уведомление об уточнении."));
}

} // namespace
} // namespace edo
