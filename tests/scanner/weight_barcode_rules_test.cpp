/*
 * Pins how 13-digit codes of goods sold by weight or price are split into an item code and a mass
 * or price. The checks go from the default rule set, through decode() on bare strings, to
 * applyWeightRules(), which carries the decoded result into a scan map. Rule sets are built as
 * locals and handed to table rows by reference, so one loop covers several configurations. The
 * plain prefix comes before the rules, and a disabled rule takes no part. An unmatched decode
 * gives a price of -1, while an untouched scan map keeps its 0.
 */
#include "scanner/weight_barcode_rules.h"

#include <gtest/gtest.h>

using brevanta::app::applyWeightRules;
using brevanta::app::WeightBarcodeMatch;
using brevanta::app::WeightBarcodeRule;
using brevanta::app::WeightBarcodeRules;

namespace {

// Builds a scan with neutral values under every key the rules may write, so a later change stands
// out. priceKop starts as an int 0, not a 64-bit value, and the type check in ApplyToScanMaps
// relies on that.
QVariantMap scanMap(const QString& data, const QString& kind,
                    const QString& kindName = QStringLiteral("EAN-13")) {
    return {{"data", data},         {"kind", kind},        {"kindName", kindName},
            {"gtin", QString()},    {"serial", QString()}, {"itemCode", QString()},
            {"weightKg", 0.0},      {"priceKop", 0},       {"warnings", QStringList()},
            {"warning", QString()}, {"suspect", false},    {"truncated", false},
            {"gsRepaired", false},  {"gsGuess", false}};
}

} // namespace

TEST(WeightBarcodeRules, Defaults) {
    const WeightBarcodeRules rules;
    EXPECT_EQ(rules.plainPrefix, "21");
    // Stops the test here on a wrong size, because the lines below index both rules.
    ASSERT_EQ(rules.rules.size(), 2u);
    EXPECT_EQ(rules.rules[0].title, QStringLiteral("Код товара и масса"));
    // "21" is absent because it is the plain prefix.
    EXPECT_EQ(rules.rules[0].prefixes,
              (std::vector<std::string>{"20", "22", "23", "24", "25", "26", "27", "28", "29"}));
    EXPECT_TRUE(rules.rules[0].enabled);
    EXPECT_EQ(rules.rules[1].title, QStringLiteral("Код товара и цена"));
    // "23" is also listed in the mass rule, so the enabled flags decide how such a code is read.
    EXPECT_EQ(rules.rules[1].prefixes, std::vector<std::string>{"23"});
    EXPECT_EQ(rules.rules[1].valueKind, WeightBarcodeRule::PriceKopecks);
    EXPECT_FALSE(rules.rules[1].enabled);
}

TEST(WeightBarcodeRules, Decode) {
    WeightBarcodeRules priceOnly;
    priceOnly.rules[0].enabled = false;
    priceOnly.rules[1].enabled = true;
    WeightBarcodeRules tens;
    // One prefix digit, six of item code, four of value: 2923456007500 splits into 2, 923456, 0075
    // and two unread digits. 75 tens of grams is 0.75 kg.
    tens.rules = {{"десятки граммов", {"2"}, 6, 4, WeightBarcodeRule::TensOfGrams, true}};
    WeightBarcodeRules broken;
    // Each rule is unusable in its own way: no prefix, an item code of zero length, and 2 + 6 + 6
    // = 14 digits against a 13-digit code.
    broken.rules = {{"пустой", {}, 5, 5, 0, true},
                    {"без длины", {"2"}, 0, 5, 0, true},
                    {"длиннее кода", {"20"}, 6, 6, 0, true}};
    const WeightBarcodeRules defaults;
    const struct {
        std::string name;
        // A reference, so the rule sets above must outlive the table.
        const WeightBarcodeRules& rules;
        std::string code;
        bool matched;
        std::string itemCode;
        double weightKg;
        // In kopecks; -1 means no price was read. With the price rule, 2312345001993 splits into
        // 23, 12345, 00199 and an unread 3, giving 199.
        int64_t priceKop;
    } cases[] = {
        {"mass", defaults, "2012345012509", true, "12345", 1.25, -1},
        {"mass of 23 wins over the disabled price rule", defaults, "2312345001993", true, "12345", 0.199, -1},
        {"check digit is not read", defaults, "2212345007500", true, "12345", 0.75, -1},
        {"plain prefix", defaults, "2112345012506", false, "", 0, -1},
        {"ordinary product", defaults, "4600000000008", false, "", 0, -1},
        {"a letter", defaults, "20123450125A9", false, "", 0, -1},
        {"empty", defaults, "", false, "", 0, -1},
        {"short code", defaults, "201234501", false, "", 0, -1},
        {"exactly long enough", defaults, "201234501250", true, "12345", 1.25, -1},
        {"price rule alone", priceOnly, "2312345001993", true, "12345", 0, 199},
        {"price rule does not take 20", priceOnly, "2012345012509", false, "", 0, -1},
        {"tens of grams", tens, "2123456007500", false, "", 0, -1}, // "21" is plain before any rule
        {"tens of grams", tens, "2923456007500", true, "923456", 0.75, -1},
        {"rules without prefixes, lengths or room are skipped", broken, "2012345012509", false, "", 0, -1},
    };
    for (const auto& c : cases) {
        // The code is added because two rows share a name.
        SCOPED_TRACE(c.name + " " + c.code);
        const WeightBarcodeMatch m = c.rules.decode(c.code);
        EXPECT_EQ(m.matched, c.matched);
        EXPECT_EQ(m.itemCode, c.itemCode);
        EXPECT_DOUBLE_EQ(m.weightKg, c.weightKg);
        EXPECT_EQ(m.priceKop, c.priceKop);
    }
    WeightBarcodeRules noPlain;
    // An empty prefix turns the plain check off instead of matching every code.
    noPlain.plainPrefix.clear();
    EXPECT_FALSE(noPlain.isPlain("2112345012506"));
    EXPECT_TRUE(defaults.isPlain("2112345012506"));
    // A code shorter than the prefix is not plain.
    EXPECT_FALSE(defaults.isPlain("2"));
}

// The scan map just before it is handed out: only kind, itemCode, weightKg
// and priceKop may change, and only for 13-byte plain or weight scans.
TEST(WeightBarcodeRules, ApplyToScanMaps) {
    WeightBarcodeRules priceOnly;
    priceOnly.rules[0].enabled = false;
    priceOnly.rules[1].enabled = true;
    const WeightBarcodeRules defaults;
    const struct {
        std::string name;
        const WeightBarcodeRules& rules;
        // Length counts in UTF-8 bytes: twelve digits and a Cyrillic letter are 13 characters but
        // 14 bytes, so that scan stays as it was.
        QString data, kind;
        // A 13-byte weight scan that no rule decodes turns plain, while marking and stamp scans
        // keep their kind even when the digits would match.
        QString expectedKind, itemCode;
        double weightKg;
        qint64 priceKop;
    } cases[] = {
        {"weight stays weight", defaults, "2012345012509", "weight", "weight", "12345", 1.25, 0},
        {"plain prefix makes it plain", defaults, "2112345012506", "weight", "plain", "", 0, 0},
        {"ordinary product untouched", defaults, "4600000000008", "plain", "plain", "", 0, 0},
        {"23 is a mass", defaults, "2312345001993", "plain", "weight", "12345", 0.199, 0},
        {"wrong check digit still a weight", defaults, "2212345007500", "plain", "weight", "12345", 0.75, 0},
        {"12 bytes untouched", defaults, "201234501250", "plain", "plain", "", 0, 0},
        {"14 bytes untouched", defaults, "20123450125099", "weight", "weight", "", 0, 0},
        {"marking untouched", defaults, "2012345012509", "marking", "marking", "", 0, 0},
        {"stamp untouched", defaults, "2012345012509", "stamp", "stamp", "", 0, 0},
        {"a letter makes a weight plain", defaults, "20123450125A9", "weight", "plain", "", 0, 0},
        {"a letter leaves plain alone", defaults, "20123450125A9", "plain", "plain", "", 0, 0},
        {"13 characters but more bytes", defaults, "201234501250Ж", "weight", "weight", "", 0, 0},
        {"price", priceOnly, "2312345001993", "plain", "weight", "12345", 0, 199},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap scan = scanMap(c.data, c.kind);
        // Copied before the call, since applyWeightRules() edits the map in place.
        const QVariantMap before = scan;
        applyWeightRules(c.rules, scan);
        EXPECT_EQ(scan.value("kind").toString(), c.expectedKind);
        EXPECT_EQ(scan.value("itemCode").toString(), c.itemCode);
        EXPECT_DOUBLE_EQ(scan.value("weightKg").toDouble(), c.weightKg);
        EXPECT_EQ(scan.value("priceKop").toLongLong(), c.priceKop);
        // A 64-bit type shows that a price was written; for a mass or an unmatched code the
        // initial int must remain.
        EXPECT_EQ(scan.value("priceKop").typeId(), c.priceKop ? QMetaType::LongLong : QMetaType::Int);
        EXPECT_EQ(scan.value("kindName"), before.value("kindName"));
        EXPECT_EQ(scan.value("data"), before.value("data"));
        // No key may be added or dropped.
        EXPECT_EQ(scan.keys(), before.keys());
    }
    // A plain scan keeps a weight and item code it did not have from the rules.
    QVariantMap plain = scanMap("4600000000008", "plain");
    // The table rows start with an empty item code and could not show it being cleared, so this
    // one starts filled.
    plain.insert("itemCode", "x");
    applyWeightRules(defaults, plain);
    EXPECT_EQ(plain.value("itemCode").toString(), "x");
}
