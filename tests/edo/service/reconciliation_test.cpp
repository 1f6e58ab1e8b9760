// The reconciliation session: scan answers, check modes, accepted
// quantities from scans, line amounts, discrepancies with their decisions,
// the answer outcome, the remarks and the checks before signing.
#include <gtest/gtest.h>

#include <limits>

#include "edo/core/dates.h"
#include "edo/service/reconciliation.h"

namespace edo {
namespace {

// Each GTIN has 14 digits. codeText relies on that: the field after 01 has a fixed length and is
// followed by 21 with no separator.
const std::string kGtinA = "04600000000011";
const std::string kGtinB = "04600000000028";
const std::string kGtinC = "04600000000035";

// Builds a marking code as a scanner gives it: 01 with the GTIN, 21 with the serial, then a group
// separator that ends the variable-length serial, and the check part under 93. The literal is
// split after \x1d because the compiler would otherwise read the following 93d as part of the same
// hex escape.
std::string codeText(const std::string& gtin, const std::string& serial) {
    return "01" + gtin + "21" + serial + "\x1d" + "93dGVz";
}

UpdLine goodsLine(int no, const std::string& name, const std::string& gtin, int64_t qty, int codes,
                  const std::string& serialPrefix = "S") {
    UpdLine line;
    line.lineNo = no;
    line.sellerLineNo = no;
    line.name = name;
    line.article = "ART-" + std::to_string(no);
    line.gtin = gtin;
    line.okei = "796";
    line.quantity = qty;
    line.price = 1000;
    // Divides before multiplying, so a fraction of a unit is dropped: 2000 gives 2 × 1200 = 2400,
    // and 500 would give 0. Tests that need another sum overwrite the field.
    line.sumWithVat = qty / 1000 * 1200;
    line.vatRate = "20%";
    for (int i = 0; i < codes; ++i)
        line.codes.push_back({gtin, serialPrefix + std::to_string(no) + "-" + std::to_string(i)});
    return line;
}

// Wraps lines in a document with a fixed seller and buyer. The seller's INN becomes part of a
// remembered mapping, and the buyer is what a snapshot shows until an organisation is set.
UpdDocument makeDocument(std::vector<UpdLine> lines) {
    UpdDocument document;
    document.number = "42";
    document.date = 1760000000;
    document.seller.inn = "7701000001";
    document.seller.name = "ООО «Поставщик»";
    document.buyer.inn = "7712345678";
    document.buyer.name = "ООО «Покупатель»";
    document.lines = std::move(lines);
    return document;
}

// A catalog whose single item matches one GTIN with a sure score.
class OneItemCatalog : public IItemCatalog {
public:
    // Records each query so that a test can count the lookups, and offers item 17 with score 1.0
    // for kGtinA alone. Lines with another GTIN stay unmapped, which the signing checks rely on.
    std::vector<ItemCandidate> findCandidates(const ItemQuery& query, OpStatus& status) override {
        status.clear();
        queries.push_back(query);
        if (query.gtin != kGtinA)
            return {};
        ItemCandidate candidate;
        candidate.item.ref = "17";
        candidate.item.name = "Наше молоко";
        candidate.score = 1.0;
        return {candidate};
    }
    std::optional<CatalogItem> getItem(const std::string&, OpStatus& status) override {
        status.clear();
        return std::nullopt;
    }
    std::string createItem(const CatalogItem&, OpStatus& status) override {
        status.clear();
        return {};
    }
    void updateItem(const CatalogItem&, OpStatus& status) override { status.clear(); }
    // Keeps the arguments as one text joined by bars for a single comparison. std::to_string
    // prints a double with six decimals, so a ratio of 1 is saved as 1.000000.
    void saveMapping(const std::string& inn, const std::string& sku, const std::string& gtin,
                     const std::string& ref, double ratio, OpStatus& status) override {
        status.clear();
        saved.push_back(inn + "|" + sku + "|" + gtin + "|" + ref + "|" + std::to_string(ratio));
    }
    // A fixed 2.0 differs from the fallback ratio of 1.0, so a test can tell that the ratio came
    // from the catalog.
    double unitRatio(const std::string&, const std::string&, const std::string&) override { return 2.0; }
    bool writable() override { return true; }
    std::string title() override { return "test"; }

    std::vector<ItemQuery> queries;
    std::vector<std::string> saved;
};

TEST(ReconciliationScan, AnswersEveryCodeInItsOrder) {
    // This line is marked as volume-sort goods and lists no codes, so a code with its GTIN gets
    // answer 7 instead of being counted or called unlisted.
    UpdLine volume = goodsLine(3, "Крупа", kGtinC, 5000, 0);
    volume.noCodes = true;
    ReconciliationSession session(
        makeDocument({goodsLine(1, "Молоко", kGtinA, 2000, 2), goodsLine(2, "Сыр", kGtinB, 1000, 1), volume}),
        nullptr);
    session.checkMode = CheckSampling;

    struct Step {
        std::string raw;
        int code;
        int lineNo;
        int scanned;
        int expected;
    };
    // The steps share one session, so their order matters. The second repeats the first and is a
    // duplicate; the last reaches 2 of 2 because the unlisted code in between was not counted.
    // That unlisted answer names the line but reports 0 scanned, although one code was already
    // accepted.
    const std::vector<Step> steps = {
        {codeText(kGtinA, "S1-0"), 0, 1, 1, 2},
        {codeText(kGtinA, "S1-0"), 1, 1, 1, 2},          // the same code again
        {codeText(kGtinA, "NOTLISTED"), 2, 1, 0, 2},     // the line's GTIN, an unlisted code
        {codeText("04600000000099", "X1"), 3, -1, 0, 0}, // no such goods
        {codeText(kGtinB, "S2-0"), 0, 2, 1, 1},
        {codeText(kGtinC, "V1"), 7, 3, 0, 0}, // volume-sort line
        {"01" + kGtinA, 5, -1, 0, 0},         // a bare GTIN has no serial
        {"not a code", 5, -1, 0, 0},
        {"00460000000000000017", 6, -1, 0, 0}, // transport package
        {"460000000000000017", 6, -1, 0, 0},
        {codeText(kGtinA, "S1-1"), 0, 1, 2, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.raw);
        const ScanResult result = session.scan(step.raw);
        EXPECT_EQ(result.code, step.code);
        EXPECT_EQ(result.lineNo, step.lineNo);
        EXPECT_EQ(result.scanned, step.scanned);
        // The expected count is not compared for a volume-sort answer, so the last number of that
        // table row has no effect.
        if (step.code != 7)
            EXPECT_EQ(result.expected, step.expected);
        EXPECT_EQ(result.raw, step.raw);
        EXPECT_FALSE(result.message.empty());
    }
    EXPECT_EQ(session.scan(codeText(kGtinA, "S1-1")).message, "Этот код уже отсканирован.");
    // The two are NOTLISTED, whose GTIN is in the document, and X1, whose GTIN is not. The
    // volume-sort, unreadable and transport package codes are not collected here.
    EXPECT_EQ(session.foreignCodes.size(), 2u);
    // The accepted codes are S1-0, S2-0 and S1-1; a repeated scan adds no key.
    EXPECT_EQ(session.scannedKeys.size(), 3u);
    // Sampling mode: scans leave the accepted quantity alone.
    EXPECT_EQ(session.lines[0].qtyFact, 0);
    ASSERT_FALSE(session.discrepancies.empty());
    // The entry for foreign codes belongs to the whole document and stands after the line entries,
    // so it is found at the back.
    EXPECT_EQ(session.discrepancies.back().kind, DiscrepancyMarkExtraGoods);
    EXPECT_EQ(session.discrepancies.back().summary, "Отсканировано кодов, которых нет в документе: 2");
}

// A foreign code, or an unlisted code of a listed GTIN, scanned again is one
// code: counted once in the discrepancy that the refusal's remarks name,
// with or without its check part; a receipt saved with a code several times
// counts it once too.
TEST(ReconciliationScan, AForeignCodeScannedAgainCountsOnce) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко", kGtinA, 2000, 2)}), nullptr);
    session.checkMode = CheckSampling;
    const std::string foreign = codeText("04600000000099", "X1");
    const std::string unlisted = codeText(kGtinA, "NOTLISTED");
    struct Step {
        std::string raw;
        int code;
        // Number of distinct foreign codes expected after the step: it stays at 1 for three scans
        // of X1, goes to 2 with the unlisted serial and to 3 with X2. The last step drops the
        // separator and check part and must still be recognised as X1.
        size_t counted;
    } steps[] = {
        {foreign, ScanForeignGoods, 1},
        {foreign, ScanForeignGoods, 1},
        {foreign, ScanForeignGoods, 1},
        {unlisted, ScanNotInDocument, 2},
        {unlisted, ScanNotInDocument, 2},
        {codeText("04600000000099", "X2"), ScanForeignGoods, 3},
        {"010460000000009921X1", ScanForeignGoods, 3}, // the same code without its check part
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.raw);
        EXPECT_EQ(session.scan(step.raw).code, step.code);
        EXPECT_EQ(session.foreignCodes.size(), step.counted);
        ASSERT_FALSE(session.discrepancies.empty());
        EXPECT_EQ(session.discrepancies.back().summary,
                  "Отсканировано кодов, которых нет в документе: " + std::to_string(step.counted));
    }

    // Saved before codes were counted once.
    ReconciliationSession saved(makeDocument({goodsLine(1, "Молоко", kGtinA, 2000, 2)}), nullptr);
    // Filled directly, as a saved receipt could be, so the duplicate check in scan does not run.
    // The rebuild has to do its own counting: three copies of one code and one other make 2.
    saved.foreignCodes = {foreign, foreign, foreign, unlisted};
    saved.rebuildDiscrepancies();
    ASSERT_FALSE(saved.discrepancies.empty());
    EXPECT_EQ(saved.discrepancies.back().summary, "Отсканировано кодов, которых нет в документе: 2");
}

// Checks the wording. An accepted scan answers with the goods name and the running count, and the
// titles are looked up by scan code, with an empty text for a number past the last code.
TEST(ReconciliationScan, AcceptedMessageAndTitles) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко", kGtinA, 2000, 2)}), nullptr);
    EXPECT_EQ(session.scan(codeText(kGtinA, "S1-0")).message, "Молоко: 1 из 2");
    // The position in the list is the scan code, 0 to 8, so inserting a code in the middle shifts
    // every title after it.
    const std::vector<std::string> titles = {"принят",
                                             "уже сканировали",
                                             "кода нет в документе",
                                             "такого товара в документе нет",
                                             "превышено количество",
                                             "код не распознан",
                                             "код транспортной упаковки",
                                             "объёмно-сортовой учёт",
                                             "сверка выключена"};
    for (int code = 0; code <= 8; ++code)
        EXPECT_EQ(scanResultTitle(code), titles[code]);
    EXPECT_EQ(scanResultTitle(9), "");
}

TEST(ReconciliationScan, CheckModeNoneAnswersEightForEverything) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко", kGtinA, 2000, 2)}), nullptr);
    session.checkMode = CheckNone;
    // In the other modes these texts would give different answers: accepted, transport package and
    // unreadable. Here each must give 8, so the mode is judged before the text. Strings are
    // spelled out because a braced list in a range-for needs one element type.
    for (const std::string& raw :
         {codeText(kGtinA, "S1-0"), std::string("00460000000000000017"), std::string("garbage")}) {
        const ScanResult result = session.scan(raw);
        EXPECT_EQ(result.code, 8);
        EXPECT_EQ(result.message, "Сверка кодов выключена для этого документа.");
    }
    // With checking off, a scan leaves no trace, neither as accepted nor as foreign, so it cannot
    // cause a discrepancy later.
    EXPECT_TRUE(session.scannedKeys.empty());
    EXPECT_TRUE(session.foreignCodes.empty());
}

TEST(ReconciliationScan, FullLineWithUnscannedListedCodeAnswersFour) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко", kGtinA, 2000, 2)}), nullptr);
    // Puts two unlisted codes into the line directly, past the checks in scan, so the line stands
    // at 2 of 2. S1-0 is then listed and not yet scanned, which rules out answers 1 and 2 and
    // leaves the full-line answer 4. The count stays at 2.
    session.lines[0].scannedCodes.push_back({kGtinA, "restored-a"});
    session.lines[0].scannedCodes.push_back({kGtinA, "restored-b"});
    const ScanResult result = session.scan(codeText(kGtinA, "S1-0"));
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.scanned, 2);
    EXPECT_EQ(result.message, "Превышено количество по строке.");
}

// Two lines of the same goods, each with its own codes: every code lands on
// the line that lists it.
TEST(ReconciliationScan, SameGtinOnTwoLinesMatchesTheListingLine) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко 1", kGtinA, 2000, 2, "L"),
                                                goodsLine(2, "Молоко 2", kGtinA, 2000, 2, "M")}),
                                  nullptr);
    session.checkMode = CheckFull;
    for (const std::string& serial : {"L1-0", "L1-1", "M2-0", "M2-1"}) {
        const ScanResult result = session.scan(codeText(kGtinA, serial));
        EXPECT_EQ(result.code, 0) << serial;
        EXPECT_EQ(result.lineNo, serial[0] == 'L' ? 1 : 2) << serial;
    }
    EXPECT_EQ(session.lines[0].scannedCodes.size(), 2u);
    EXPECT_EQ(session.lines[1].scannedCodes.size(), 2u);
    EXPECT_EQ(session.lines[1].qtyFact, 2000);
    // An unlisted code of that GTIN still goes to the first line of the GTIN.
    const ScanResult foreign = session.scan(codeText(kGtinA, "ZZZ"));
    EXPECT_EQ(foreign.code, 2);
    EXPECT_EQ(foreign.lineNo, 1);
}

TEST(ReconciliationScan, PackageCodesCountAsExpected) {
    // The line lists no unit codes, only package codes. The readable one is kept, the text that is
    // no code is dropped, and the one that remains is enough to make the line marked and to be
    // accepted when scanned.
    UpdLine line = goodsLine(1, "Вода", kGtinB, 6000, 0);
    line.packages = {codeText(kGtinB, "BOX7"), "not-a-code"};
    ReconciliationSession session(makeDocument({line}), nullptr);
    ASSERT_EQ(session.lines[0].packageCodes.size(), 1u);
    EXPECT_TRUE(isMarkedLine(session.lines[0]));
    EXPECT_EQ(session.scan(codeText(kGtinB, "BOX7")).code, 0);
}

// In full mode the accepted quantity follows from the scans: document quantity × scanned / listed
// codes. A line may hold more units than codes, so a code can stand for more than one unit.
TEST(ReconciliationFact, FullModeDerivesTheQuantityFromScans) {
    struct Case {
        int64_t qtyDoc;
        int codes;
        int scans;
        int64_t fact;
    };
    // 10000 × 3 / 10 gives 3000 and 5000 × 1 / 2 gives 2500. With a document quantity of 0 there
    // is nothing to divide up, so each code counts as one unit and two scans give 2000.
    const std::vector<Case> cases = {{10000, 10, 3, 3000}, {5000, 2, 1, 2500}, {0, 3, 2, 2000}};
    for (const Case& c : cases) {
        ReconciliationSession session(makeDocument({goodsLine(1, "Товар", kGtinA, c.qtyDoc, c.codes)}),
                                      nullptr);
        session.checkMode = CheckFull;
        for (int i = 0; i < c.scans; ++i)
            ASSERT_EQ(session.scan(codeText(kGtinA, "S1-" + std::to_string(i))).code, 0);
        EXPECT_EQ(session.lines[0].qtyFact, c.fact) << c.qtyDoc << "/" << c.codes;
    }
}

TEST(ReconciliationFact, AcceptAllKeepsMarkedLinesInFullMode) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Маркированный", kGtinA, 3000, 3),
                                                goodsLine(2, "Простой", kGtinB, 4000, 0)}),
                                  nullptr);
    session.checkMode = CheckFull;
    ASSERT_EQ(session.scan(codeText(kGtinA, "S1-0")).code, 0);
    // In full mode the marked line keeps what its scans prove, 3000 × 1 / 3 = 1000, while the line
    // without codes takes its document quantity. Otherwise accepting everything would bypass the
    // code check.
    session.acceptAll();
    EXPECT_EQ(session.lines[0].qtyFact, 1000);
    EXPECT_EQ(session.lines[1].qtyFact, 4000);
    // In sampling mode codes do not decide the quantity, so the same call now sets the marked line
    // to its full 3000.
    session.checkMode = CheckSampling;
    session.acceptAll();
    EXPECT_EQ(session.lines[0].qtyFact, 3000);
}

TEST(ReconciliationFact, SetFactQtyAndLineAmount) {
    UpdLine line = goodsLine(1, "Товар", kGtinA, 3000, 0);
    // The line's sum is shared out by quantity: one unit of three costs 10000 × 1000 / 3000,
    // rounded to 3333, and the full quantity gives back exactly 10000.
    line.sumWithVat = 10000;
    // With no sums given, the amount comes from price × quantity: 12345 × 1500 / 1000 = 18517.5,
    // rounded up to 18518.
    UpdLine noSum = goodsLine(2, "Без суммы", kGtinB, 2000, 0);
    noSum.sumWithVat = 0;
    noSum.price = 12345;
    // The sum with VAT is missing, but its parts are there: 500 + 100 = 600. The price of 1000
    // left by goodsLine would give 1000, so the parts take precedence over the price.
    UpdLine parts = goodsLine(3, "Без НДС в сумме", kGtinC, 1000, 0);
    parts.sumWithVat = 0;
    parts.sumWithoutVat = 500;
    parts.vatSum = 100;
    ReconciliationSession session(makeDocument({line, noSum, parts}), nullptr);
    // An unknown line number is refused with false.
    EXPECT_FALSE(session.setFactQty(99, 1000));
    ASSERT_TRUE(session.setFactQty(1, 1000));
    EXPECT_EQ(session.lineAmount(session.lines[0]), 3333);
    session.setFactQty(1, 3000);
    EXPECT_EQ(session.lineAmount(session.lines[0]), 10000);
    session.setFactQty(2, 1500);
    EXPECT_EQ(session.lineAmount(session.lines[1]), 18518); // 1.5 × 123.45 rounded
    session.setFactQty(3, 1000);
    EXPECT_EQ(session.lineAmount(session.lines[2]), 600);
    EXPECT_EQ(session.snapshot().total, 10000 + 18518 + 600);
}

// Absurd quantities and sums from a document stop at the int64 limits
// instead of wrapping round into nonsense (or worse).
TEST(ReconciliationFact, AbsurdDocumentValuesSaturate) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Fits into int64, whose limit is about 9.22·10^18, but doubling it does not. Each sum or
    // product built on it therefore has to be guarded.
    constexpr int64_t kHuge = 9000000000000000000LL; // 9·10^15 units in thousandths
    // The quantity is assigned afterwards because goodsLine computes a sum from its argument:
    // 9·10^15 × 1200 would overflow inside the helper itself.
    UpdLine marked = goodsLine(1, "Огромное количество", kGtinA, 0, 2);
    marked.quantity = kHuge;
    marked.sumWithVat = kHuge;
    UpdLine parts = goodsLine(2, "Огромные суммы", kGtinB, 1000, 0);
    parts.sumWithVat = 0;
    parts.sumWithoutVat = kHuge;
    parts.vatSum = kHuge;
    ReconciliationSession session(makeDocument({marked, parts}), nullptr);
    session.checkMode = CheckFull;
    ASSERT_EQ(session.scan(codeText(kGtinA, "S1-0")).code, 0);
    ASSERT_EQ(session.scan(codeText(kGtinA, "S1-1")).code, 0);
    EXPECT_EQ(session.lines[0].qtyFact, kHuge); // qtyDoc × 2 / 2 without overflowing on the way
    // Quantity, document quantity and sum are all huge here, so their product far exceeds 64 bits,
    // although the result is just the sum itself.
    EXPECT_EQ(session.lineAmount(session.lines[0]), kHuge);
    ASSERT_TRUE(session.setFactQty(2, 1000));
    EXPECT_EQ(session.lineAmount(session.lines[1]), kMax); // 9·10^18 + 9·10^18
    ASSERT_TRUE(session.setFactQty(2, 3000));
    EXPECT_EQ(session.lineAmount(session.lines[1]), kMax); // three times the line's sum
    // Adding the two line amounts would overflow once more, so the total has to stop at the limit
    // as well.
    EXPECT_EQ(session.snapshot().total, kMax);
}

TEST(ReconciliationMapping, CatalogMapsSureMatchesAndRemembersChoices) {
    // A line with no GTIN, no quantity and no unit code, which the session takes for a service.
    UpdLine service = goodsLine(3, "Доставка", "", 0, 0);
    service.okei.clear();
    OneItemCatalog catalog;
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко", kGtinA, 1000, 0),
                                                goodsLine(2, "Сыр", kGtinB, 1000, 0), service}),
                                  &catalog);
    EXPECT_EQ(session.lines[0].itemRef, "17");
    EXPECT_EQ(session.lines[0].unitRatio, 2.0);
    EXPECT_TRUE(session.lines[1].itemRef.empty());
    EXPECT_TRUE(session.lines[2].service);
    EXPECT_EQ(catalog.queries.size(), 2u); // the service line is not looked up
    // Counts the cheese alone; the service line has no itemRef either but needs none.
    EXPECT_EQ(session.unmappedCount(), 1);

    // A ratio of 0 is replaced by 1.0, both on the line and in the mapping handed to the catalog.
    session.mapLine(2, "18", "Наш сыр", 0);
    EXPECT_EQ(session.lines[1].unitRatio, 1.0);
    ASSERT_EQ(catalog.saved.size(), 1u);
    EXPECT_EQ(catalog.saved[0], "7701000001|ART-2|" + kGtinB + "|18|1.000000");
    EXPECT_EQ(session.unmappedCount(), 0);

    // Without a catalog a session still works: lines stay unmapped and the candidate list is
    // empty.
    ReconciliationSession bare(makeDocument({goodsLine(1, "Молоко", kGtinA, 1000, 0)}), nullptr);
    OpStatus status;
    EXPECT_TRUE(bare.lines[0].itemRef.empty());
    EXPECT_TRUE(bare.itemCandidates(1, status).empty());
}

TEST(ReconciliationSnapshot, BuyerIsOurOrganisationWhenKnown) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко", kGtinA, 1000, 0)}), nullptr);
    session.receiptId = "5";
    EXPECT_EQ(session.snapshot().buyer.name, "ООО «Покупатель»");
    // Once the organisation has an INN, it replaces the buyer from the document in the snapshot.
    session.organization.inn = "7799999999";
    const ReceiptSnapshot snap = session.snapshot();
    EXPECT_EQ(snap.buyer.inn, "7799999999");
    EXPECT_EQ(snap.receiptId, "5");
    // The session fills in neither the document id nor the signing time by itself. ArchiveSink
    // treats the zero as a request to use the current time.
    EXPECT_TRUE(snap.edoDocId.empty());
    EXPECT_EQ(snap.signedAt, 0);
    EXPECT_EQ(snap.number, "42");
}

// The session starts in sampling mode, so the mode is not set here. The delta is accepted minus
// document quantity, 8000 − 10000 = −2000, and the text shows its size in units without the sign.
TEST(Discrepancies, QuantityRulesInSamplingMode) {
    ReconciliationSession session(makeDocument({goodsLine(1, "Молоко", kGtinA, 10000, 0)}), nullptr);
    session.setFactQty(1, 8000);
    ASSERT_EQ(session.discrepancies.size(), 1u);
    EXPECT_EQ(session.discrepancies[0].kind, DiscrepancyShortage);
    EXPECT_EQ(session.discrepancies[0].delta, -2000);
    EXPECT_EQ(session.discrepancies[0].summary, "Молоко: недостача 2");
    // Each quantity change rebuilds the list, so the surplus replaces the shortage instead of
    // joining it. 10500 − 10000 = 500 is printed as 0.5.
    session.setFactQty(1, 10500);
    ASSERT_EQ(session.discrepancies.size(), 1u);
    EXPECT_EQ(session.discrepancies[0].kind, DiscrepancySurplus);
    EXPECT_EQ(session.discrepancies[0].delta, 500);
    EXPECT_EQ(session.discrepancies[0].summary, "Молоко: излишек 0.5");
}

// A line the seller gave no goods name is named by its number, never by an
// empty text before the colon.
TEST(Discrepancies, NamelessLineIsNamedByItsNumber) {
    struct Case {
        const char* name;
        int checkMode;
        // The quantity to accept, or a negative number to scan a single code instead. In full mode
        // the scans decide the quantity, so that case cannot be set up through setFactQty.
        int64_t fact;
        std::string summary;
    };
    for (const Case& c : std::vector<Case>{
             {"shortage", CheckSampling, 8000, "Строка 3 (без наименования): недостача 2"},
             {"surplus", CheckSampling, 10500, "Строка 3 (без наименования): излишек 0.5"},
             {"missing codes", CheckFull, -1, "Строка 3 (без наименования): не найдено 9 из 10 кодов"},
         }) {
        SCOPED_TRACE(c.name);
        ReconciliationSession session(
            makeDocument({goodsLine(3, "", kGtinA, 10000, c.checkMode == CheckFull ? 10 : 0)}), nullptr);
        // Set before the scan, so that the scan recalculates the line by the full-mode rule. One
        // of the ten codes made for this case is scanned, which leaves 9 missing.
        session.checkMode = c.checkMode;
        if (c.fact >= 0)
            session.setFactQty(3, c.fact);
        else
            session.scan(codeText(kGtinA, "S3-0"));
        ASSERT_EQ(session.discrepancies.size(), 1u);
        EXPECT_EQ(session.discrepancies[0].summary, c.summary);
    }
}

TEST(Discrepancies, NamelessUnmappedLineIsNamedWithoutEmptyQuotes) {
    OneItemCatalog catalog;
    // The catalog offers nothing for kGtinB, so the line stays unmapped. No quantity has been
    // accepted either, yet the mapping message comes first.
    ReconciliationSession session(makeDocument({goodsLine(4, "", kGtinB, 1000, 0)}), &catalog);
    OpStatus status;
    EXPECT_FALSE(session.validateForSigning(status, false));
    EXPECT_EQ(status.code, 20);
    EXPECT_EQ(status.message, "Строка 4 (без наименования) не сопоставлена с вашей номенклатурой.");
}

TEST(Discrepancies, FullModeReportsMissingCodesInsteadOfShortage) {
    ReconciliationSession session(
        makeDocument({goodsLine(1, "Молоко", kGtinA, 10000, 10), goodsLine(2, "Сыр", kGtinB, 10000, 10)}),
        nullptr);
    session.checkMode = CheckFull;
    // Seven of ten codes are scanned, so the accepted quantity is 7000 and the delta 7000 − 10000
    // = −3000. The line gets a single entry for missing codes and no shortage beside it, or the
    // same gap would need two decisions.
    for (int i = 0; i < 7; ++i)
        session.scan(codeText(kGtinA, "S1-" + std::to_string(i)));
    // Line 2 has no scans yet: listed all the same, as signing judges it.
    ASSERT_EQ(session.discrepancies.size(), 2u);
    EXPECT_EQ(session.discrepancies[0].kind, DiscrepancyMarkMissingGoods);
    EXPECT_EQ(session.discrepancies[0].delta, -3000);
    EXPECT_EQ(session.discrepancies[0].summary, "Молоко: не найдено 3 из 10 кодов");
    EXPECT_EQ(session.discrepancies[1].summary, "Сыр: не найдено 10 из 10 кодов");
    EXPECT_EQ(session.lines[0].qtyFact, 7000);

    OpStatus status;
    // Preparing for signing may rebuild the list. Comparing it with this copy ensures that the
    // user has already seen every entry signing asks about.
    const std::vector<Discrepancy> before = session.discrepancies;
    EXPECT_FALSE(session.prepareForSigning(status));
    ASSERT_EQ(session.discrepancies.size(), before.size());
    EXPECT_EQ(session.discrepancies[1].summary, before[1].summary);
    // Signing stops at the first undecided entry, and detail names its line so that the caller can
    // point to it.
    EXPECT_EQ(status.code, 19);
    EXPECT_EQ(status.message, "Не принято решение по расхождению: Молоко: не найдено 3 из 10 кодов");
    EXPECT_EQ(status.detail, "line=1");
}

TEST(Discrepancies, VolumeSortLineGivesItsQuantityUnderFullCheck) {
    // This line has no codes that scans could confirm, so full check judges it by quantity. With
    // nothing accepted yet, it is a plain shortage of the whole 5000 rather than a set of missing
    // codes.
    UpdLine volume = goodsLine(1, "Крупа", kGtinC, 5000, 0);
    volume.noCodes = true;
    ReconciliationSession session(makeDocument({volume}), nullptr);
    // Calling setCheckMode builds the discrepancy list at once, which the next check relies on; no
    // scan or quantity change follows.
    session.setCheckMode(CheckFull);
    ASSERT_EQ(session.discrepancies.size(), 1u);
    EXPECT_EQ(session.discrepancies[0].kind, DiscrepancyShortage);
    OpStatus status;
    session.prepareForSigning(status);
    ASSERT_EQ(session.discrepancies.size(), 1u);
}

// Switching to full check: a line with codes takes what its scans prove,
// and the discrepancies are those signing will find.
TEST(Discrepancies, FullCheckTakesTheScannedQuantity) {
    ReconciliationSession session(
        makeDocument({goodsLine(1, "Молоко", kGtinA, 3000, 3), goodsLine(2, "Сыр", kGtinB, 4000, 0)}),
        nullptr);
    session.acceptAll();
    ASSERT_TRUE(session.discrepancies.empty());
    ASSERT_EQ(session.scan(codeText(kGtinA, "S1-0")).code, 0);
    EXPECT_EQ(session.lines[0].qtyFact, 3000); // sampling: the scan only checks
    session.setCheckMode(CheckFull);
    EXPECT_EQ(session.lines[0].qtyFact, 1000);
    EXPECT_EQ(session.lines[1].qtyFact, 4000);
    ASSERT_EQ(session.discrepancies.size(), 1u);
    EXPECT_EQ(session.discrepancies[0].summary, "Молоко: не найдено 2 из 3 кодов");
    OpStatus status;
    EXPECT_FALSE(session.validateForSigning(status, true));
    EXPECT_EQ(status.code, 19);
    // An unknown mode number falls back to sampling instead of being stored.
    session.setCheckMode(99);
    EXPECT_EQ(session.checkMode, CheckSampling);
}

TEST(Discrepancies, DecisionsSurviveRebuildsOnlyForTheSameKind) {
    ReconciliationSession session(makeDocument({goodsLine(4, "Молоко", kGtinA, 10000, 0)}), nullptr);
    session.scan(codeText("04600000000099", "X1"));
    session.scan(codeText("04600000000099", "X2"));
    session.scan(codeText("04600000000099", "X3"));
    session.setFactQty(4, 8000);
    ASSERT_EQ(session.discrepancies.size(), 2u);
    EXPECT_EQ(session.discrepancies[1].lineNo, 0);
    EXPECT_EQ(session.discrepancies[1].summary, "Отсканировано кодов, которых нет в документе: 3");

    // The clock is fixed around the decisions so that decidedAt can be checked. It is global, so
    // it is reset straight after; the checks in between do not leave the test early.
    setClock([] { return int64_t(1770000000); });
    // A decision is addressed by line number: 0 reaches the entry for the whole document, and a
    // line without a discrepancy returns false.
    EXPECT_TRUE(session.resolve(4, ResolutionRequestUkd, "бой", "кассир"));
    EXPECT_TRUE(session.resolve(0, ResolutionAcceptAsIs, "", "кассир"));
    EXPECT_FALSE(session.resolve(9, ResolutionAcceptAsIs, "", "кассир"));
    setClock({});
    EXPECT_EQ(session.discrepancies[0].decidedAt, 1770000000);

    session.setFactQty(4, 7000); // still a shortage: the decision stays
    EXPECT_EQ(session.discrepancies[0].resolution, ResolutionRequestUkd);
    EXPECT_EQ(session.discrepancies[0].reason, "бой");
    session.setFactQty(4, 11000); // now a surplus: undecided
    EXPECT_EQ(session.discrepancies[0].kind, DiscrepancySurplus);
    EXPECT_EQ(session.discrepancies[0].resolution, ResolutionNone);
    EXPECT_EQ(session.discrepancies[1].resolution, ResolutionAcceptAsIs);
}

TEST(Discrepancies, OutcomeAndRemarks) {
    ReconciliationSession session(
        makeDocument({goodsLine(1, "Молоко", kGtinA, 10000, 0), goodsLine(2, "Сыр", kGtinB, 10000, 0),
                      goodsLine(3, "Вода", kGtinC, 10000, 0)}),
        nullptr);
    // A new session holds no discrepancies until something triggers a rebuild, so there is nothing
    // to remark on, although no quantity has been accepted yet.
    EXPECT_EQ(session.outcome(), 0);
    EXPECT_EQ(session.remarksText(), "");
    session.setFactQty(1, 9000);
    session.setFactQty(2, 11000);
    session.setFactQty(3, 9000);
    session.resolve(1, ResolutionAcceptWithRemark, "вмятины", "u");
    session.resolve(2, ResolutionAcceptAsIs, "", "u");
    session.resolve(3, ResolutionRequestUkd, "", "u");
    EXPECT_EQ(session.outcome(), 1);
    EXPECT_EQ(session.remarksText(), "Молоко: недостача 1 — вмятины; Вода: недостача 1");
    session.resolve(2, ResolutionRequestCorrectedUpd, "", "u");
    EXPECT_EQ(session.outcome(), 2);
    session.resolve(1, ResolutionReject, "", "u");
    EXPECT_EQ(session.outcome(), 3);
}

// What signing sends follows the same rule as the outcome: a decision that
// refuses turns the whole answer into a refusal whose reason is the
// remarks; other remarks or other quantities make an acceptance with remarks.
TEST(Discrepancies, AnswerPlanFollowsTheDecisions) {
    ReconciliationSession session(
        makeDocument({goodsLine(1, "Молоко", kGtinA, 10000, 0), goodsLine(2, "Сыр", kGtinB, 10000, 0)}),
        nullptr);
    session.acceptAll();
    AnswerPlan plan = session.answerPlan();
    EXPECT_EQ(plan.kind, AnswerAccept);
    EXPECT_EQ(answerPlanText(plan), "Будет отправлено подтверждение приёмки без замечаний.");

    session.setFactQty(1, 9000);
    // Each resolution, as the option records offer it: a refusing one makes
    // the answer a refusal, a remarked one puts the line into the remarks.
    for (int resolution = ResolutionAcceptAsIs; resolution <= ResolutionReject; ++resolution) {
        SCOPED_TRACE(resolutionName(resolution));
        session.resolve(1, resolution, "бой", "u");
        plan = session.answerPlan();
        EXPECT_EQ(plan.kind == AnswerRefuse, resolutionRefuses(resolution));
        EXPECT_EQ(plan.remarks.empty(), !resolutionRemarked(resolution));
        const int outcome = session.outcome();
        // answerPlan and outcome judge the same decisions separately, so this keeps them in step:
        // the plan refuses exactly when the outcome is one of the two refusing ones.
        EXPECT_EQ(plan.kind == AnswerRefuse, outcome == OutcomeRequestCorrected || outcome == OutcomeRefuse);
    }

    struct Case {
        int resolution;
        int kind;
        const char* text;
    };
    // Accepting as is adds no remark, but the quantity still differs from the document, so the
    // plan is an acceptance with remarks that counts such lines. A request for a correction
    // document adds its remark before that count. In a refusal the count is left out.
    const Case cases[] = {
        {ResolutionAcceptAsIs, AnswerAcceptWithRemarks,
         "Будет отправлено подтверждение приёмки с замечаниями: принято не по документу строк: 1"},
        {ResolutionRequestUkd, AnswerAcceptWithRemarks,
         "Будет отправлено подтверждение приёмки с замечаниями: Молоко: недостача 1 — бой; принято не по "
         "документу строк: 1"},
        {ResolutionRequestCorrectedUpd, AnswerRefuse,
         "Будет отправлен отказ с уточнением: Молоко: недостача 1 — бой"},
        {ResolutionReject, AnswerRefuse, "Будет отправлен отказ с уточнением: Молоко: недостача 1 — бой"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(resolutionName(c.resolution));
        // Deciding again replaces the earlier decision on the line, so the cases can share one
        // session.
        session.resolve(1, c.resolution, "бой", "u");
        plan = session.answerPlan();
        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(answerPlanText(plan), c.text);
    }
    // One refusing decision among acceptances refuses the whole document.
    session.setFactQty(2, 11000);
    session.resolve(1, ResolutionAcceptWithRemark, "", "u");
    session.resolve(2, ResolutionReject, "не заказывали", "u");
    plan = session.answerPlan();
    EXPECT_EQ(plan.kind, AnswerRefuse);
    EXPECT_EQ(plan.remarks, session.remarksText());
}

// A sentence over hundreds of discrepancies is cut on a whole character.
TEST(Discrepancies, AnswerPlanTextIsCut) {
    AnswerPlan plan;
    plan.kind = AnswerRefuse;
    // Remarks longer than 200 characters are cut there and get an ellipsis; the introductory words
    // do not count towards the limit.
    plan.remarks = std::string(300, 'x');
    EXPECT_EQ(answerPlanText(plan), "Будет отправлен отказ с уточнением: " + std::string(200, 'x') + "…");
    plan.remarks.clear();
    // This letter takes two bytes in UTF-8. Keeping 200 of them, 400 bytes, shows that the limit
    // counts characters; a cut by bytes would keep half as many.
    for (int i = 0; i < 300; ++i)
        plan.remarks += "ж";
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += "ж";
    EXPECT_EQ(answerPlanText(plan), "Будет отправлен отказ с уточнением: " + expected + "…");
    // With no remarks the sentence ends in a full stop rather than a colon with nothing after it.
    plan.remarks.clear();
    EXPECT_EQ(answerPlanText(plan), "Будет отправлен отказ с уточнением.");
}

TEST(Discrepancies, ChecksBeforeSigningRunInOrder) {
    OneItemCatalog catalog;
    ReconciliationSession session(
        makeDocument({goodsLine(1, "Молоко", kGtinA, 1000, 0), goodsLine(2, "Сыр", kGtinB, 1000, 0)}),
        &catalog);
    session.setFactQty(1, 500);
    OpStatus status;
    EXPECT_FALSE(session.validateForSigning(status, false));
    EXPECT_EQ(status.code, 20);
    EXPECT_EQ(status.message, "Строка 2 («Сыр») не сопоставлена с вашей номенклатурой.");
    EXPECT_EQ(status.detail, "line=2");
    // The flag lets unmapped lines pass for this one call, so the check goes on to the undecided
    // discrepancy and returns 19 instead of 20.
    EXPECT_FALSE(session.validateForSigning(status, true));
    EXPECT_EQ(status.code, 19);
    session.allowUnmapped = true;
    session.resolve(1, ResolutionAcceptAsIs, "", "u");
    session.setFactQty(2, 1000);
    EXPECT_TRUE(session.prepareForSigning(status));
    EXPECT_EQ(status.code, 0);

    // Without a catalog there is nothing to map to, so unmapped lines do not block signing even
    // when the flag is false.
    ReconciliationSession noCatalog(makeDocument({goodsLine(1, "Молоко", kGtinA, 1000, 0)}), nullptr);
    noCatalog.acceptAll();
    EXPECT_TRUE(noCatalog.validateForSigning(status, false));
}

TEST(Discrepancies, WordsTitlesAndOptions) {
    // Words are matched exactly: a capital letter or a leading space gives 0, no decision. In the
    // other direction an unknown number is named none.
    EXPECT_EQ(parseResolution("reject"), 5);
    EXPECT_EQ(parseResolution("Reject"), 0);
    EXPECT_EQ(parseResolution(" reject"), 0);
    EXPECT_EQ(resolutionName(9), "none");
    EXPECT_EQ(discrepancyKindTitle(6), "Код есть, товара нет");
    EXPECT_EQ(discrepancyKindTitle(0), "");
    // Indexed by discrepancy kind, 0 to 9; each value is the resolution offered first. Kind 0 has
    // no title, yet it still gets options, so a caller can rely on a first entry.
    const std::vector<int> firstResolution = {2, 3, 1, 4, 3, 4, 3, 4, 5, 2};
    for (int kind = 0; kind <= 9; ++kind) {
        const auto options = resolutionOptions(kind);
        ASSERT_FALSE(options.empty());
        EXPECT_EQ(options.front().resolution, firstResolution[kind]) << kind;
        // The recommended option comes first and is the only one flagged, so a caller may
        // preselect it by position or by flag.
        EXPECT_TRUE(options.front().recommended);
        for (size_t i = 1; i < options.size(); ++i)
            EXPECT_FALSE(options[i].recommended);
    }
    EXPECT_EQ(resolutionOptions(1).size(), 3u);
    EXPECT_EQ(resolutionOptions(8).size(), 1u);
}

} // namespace
} // namespace edo
