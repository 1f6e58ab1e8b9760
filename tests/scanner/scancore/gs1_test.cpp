/*
 * Pins how barcode text is taken apart and labelled, from the GTIN check digit up to a whole
 * decoded frame. Text with separators is split straight into identifier and value pairs, and
 * classify turns such pairs, bare digits or the AIM identifier into a kind, fields and warnings.
 * Text that lost its separators goes through enumerateSplits, which lists possible readings within
 * fixed limits, and restoreGroupSeparators writes one back with separators. Warnings are compared
 * in full, so their wording here must match the library's.
 */
#include "scanner/scancore/gs1.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "scancore_test_support.h"
#include "scanner/scancore/decode_frame.h"
#include "scanner/scancore/scan_event.h"

using namespace scancore;
using namespace scancore::testing;

namespace {

// Exactly 44 characters, since a 92 value is scored by its length: the Score test expects 39 for
// 44 characters but -11 for 45.
const std::string kTail44 = "dGVzdC1jcnlwdG8tdGFpbC00NC1jaGFycy1sb25nISE=";

} // namespace

// The first rows pair texts that differ in the last digit alone, so a failure points at the
// checksum. For 96385074 the first seven digits, weighted 3 and 1 in turn, sum to 27+6+9+8+15+0+21
// = 86, and 4 completes 90. Eleven zeros would pass that sum and are refused for their length.
TEST(Gtin, CheckDigitAndLength) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"96385074", true},         {"96385075", false},
        {"036000291452", true},     {"036000291453", false},
        {"4600000000008", true},    {"4600000000009", false},
        {"04607097291111", true},   {"04607097291112", false},
        {"12345670", true},         {"12345671", false}, // check digit 0: a sum divisible by 10
        {"0360002914560", true},    {"036000291450", false},
        {"4600000000510", true},    {"04607097291180", true},
        {"1234567", false},         {"00000000000", false}, // 11 digits
        {"460000000000800", false}, {"", false},
        {"4600000000O08", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidGtin(c.text), c.valid) << c.text;
}

// Walks the library's own table, so a new row is covered by itself, while the count of 13 below
// must be raised by hand.
TEST(ApplicationIdentifiers, EveryRowIsFoundWithItsLength) {
    for (const AiSpec& spec : applicationIdentifiers()) {
        const auto found = lookupApplicationIdentifier(spec.ai + "123456789012345", 0);
        ASSERT_TRUE(found) << spec.ai;
        EXPECT_EQ(found->spec->ai, spec.ai);
        EXPECT_EQ(found->length, spec.ai.size());
    }
    EXPECT_EQ(applicationIdentifiers().size(), 13u);
    EXPECT_FALSE(lookupApplicationIdentifier("99", 0));
    EXPECT_FALSE(lookupApplicationIdentifier("0", 0)); // one byte left
    EXPECT_FALSE(lookupApplicationIdentifier("01", 2));
    EXPECT_FALSE(lookupApplicationIdentifier("800", 0)); // too short for 8005, "80" unknown
    EXPECT_EQ(lookupApplicationIdentifier("x7003", 1)->length, 4u);
}

// All or nothing: an unknown identifier or a fixed value cut short empties the whole result, even
// after a readable 01 field. Leading or doubled separators make no empty fields. After 8005
// exactly six characters are taken, 123456, so 21 can follow without a separator.
TEST(ApplicationIdentifiers, Split) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const struct {
        std::string text;
        Fields fields;
    } cases[] = {
        {"01" + kGtin + "21ABC" + GS + "91EE10" + GS + "92xyz",
         {{"01", kGtin}, {"21", "ABC"}, {"91", "EE10"}, {"92", "xyz"}}},
        {GS + "01" + kGtin + GS + GS + "10LOT", {{"01", kGtin}, {"10", "LOT"}}},
        {"01" + kGtin + "8005123456" + "21S", {{"01", kGtin}, {"8005", "123456"}, {"21", "S"}}},
        {"0112345678901ABC", {{"01", "12345678901ABC"}}}, // fixed values are not tested for digits
        {"01" + kGtin + "21" + repeat("x", 30), {{"01", kGtin}, {"21", repeat("x", 30)}}}, // no maximum here
        {"21" + GS, {{"21", ""}}},
        {"0112345", {}},            // fixed value runs past the end
        {"01" + kGtin + "99x", {}}, // unknown AI
        {"", {}},
    };
    for (const auto& c : cases) {
        Fields got;
        for (const AiField& f : splitApplicationIdentifiers(c.text))
            got.emplace_back(f.ai, f.value);
        EXPECT_EQ(got, c.fields) << shown(c.text);
    }
}

// A wrong check digit makes 13 or 14 digits suspect with a warning, while 8 or 12 digits just fall
// back to Code 128. The AIM identifier decides when the digits prove nothing: ]E0 keeps
// 4600000000009 as EAN-13, still suspect. Digits that check out win over it, so 4600000000008 with
// ]C1 is EAN-13.
TEST(Classify, KindsChecksStampsAndWarnings) {
    const std::string kGtinWarning = "Контрольная цифра GTIN не сходится — код прочитан с ошибкой";
    const std::string kDigitsWarning = "Длина как у товарного штрихкода, но контрольная цифра не сходится — "
                                       "проверьте префикс и суффикс сканера";
    const std::string kNoCheckPart =
        "В коде нет проверочной части (91/92/93) — возможно, сканер обрезал хвост";
    // 3 * 20 + 8 = 68 characters, a full stamp. Its first 65 give the truncated one, and a single
    // lower-case letter in place of the last loses the kind.
    const std::string stamp68 = repeat("0123456789ABCDEFGHIJ", 3) + "KLMNOPQR";
    const std::string stamp65 =
        "Акцизная марка пришла обрезанной (65 симв. вместо 68) — увеличьте максимальную "
        "длину кода в настройках сканера";
    const std::string stamp130 = "Акцизная марка пришла обрезанной (130 симв. вместо 150) — увеличьте "
                                 "максимальную длину кода в настройках сканера";
    const std::string full = "01" + kGtin + "21ABC" + GS + "91EE10" + GS + "92xyz" + GS + "93ab";
    // The later of two 21 fields wins, so the serial is S2.
    const std::string twoSerials = "01" + kGtin + "21S1" + GS + "21S2" + GS + "93ab";
    // The GTIN ends in 2 where 1 would fit; it is reported all the same, with the event suspect
    // but not truncated.
    const std::string badGtin = "0104607097291112" + std::string("21ABC") + GS + "93ab";
    const struct {
        std::string text;
        std::string aimId;
        CodeKind kind;
        // Rows fill these by position and the four strings share a type, so two of them swapped
        // would still compile.
        std::string gtin, serial, checkPart, itemCode;
        // In 2012345015005 digits 3 to 7 are the item code, 12345, and the next five, 01500, are
        // thousandths of a kilogram, so 1.5; the last 5 is the check digit.
        double weightKg;
        // A stamp cut short or a missing check part sets both flags, a wrong check digit suspect
        // alone.
        bool suspect, truncated;
        std::vector<std::string> warnings;
    } cases[] = {
        {"", "]E0", CodeKind::Unknown, "", "", "", "", 0, false, false, {}},
        {"4600000000008", "", CodeKind::Ean13, "", "", "", "", 0, false, false, {}},
        {"4600000000009", "", CodeKind::Code128, "", "", "", "", 0, true, false, {kDigitsWarning}},
        {"04607097291112", "", CodeKind::Code128, "", "", "", "", 0, true, false, {kDigitsWarning}},
        {"2012345015005", "", CodeKind::Weight, "", "", "", "12345", 1.5, false, false, {}},
        {"96385074", "", CodeKind::Ean8, "", "", "", "", 0, false, false, {}},
        {"96385075", "", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
        {"036000291452", "", CodeKind::UpcA, "", "", "", "", 0, false, false, {}},
        {"036000291453", "", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
        {"04607097291111", "", CodeKind::Itf14, "", "", "", "", 0, false, false, {}},
        {"12345678901234567890", "", CodeKind::LoyaltyCard, "", "", "", "", 0, false, false, {}},
        {"12345678901234567890", "]C1", CodeKind::LoyaltyCard, "", "", "", "", 0, false, false, {}},
        // Identifiers, and digits overriding them.
        {"ABC", "]A0", CodeKind::Code39, "", "", "", "", 0, false, false, {}},
        {"hello", "]Q1", CodeKind::Qr, "", "", "", "", 0, false, false, {}},
        {"ABC", "]d2", CodeKind::DataMatrix, "", "", "", "", 0, false, false, {}},
        {"ABC", "]X0", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
        {"96385074", "]E0", CodeKind::Ean8, "", "", "", "", 0, false, false, {}},
        {"4600000000009", "]E0", CodeKind::Ean13, "", "", "", "", 0, true, false, {kDigitsWarning}},
        {"4600000000008", "]C1", CodeKind::Ean13, "", "", "", "", 0, false, false, {}},
        // Excise stamps.
        {stamp68, "", CodeKind::ExciseStamp, "", "", "", "", 0, false, false, {}},
        {repeat("1", 68), "", CodeKind::ExciseStamp, "", "", "", "", 0, false, false, {}},
        {stamp68.substr(0, 65), "", CodeKind::ExciseStamp, "", "", "", "", 0, true, true, {stamp65}},
        {repeat("A1", 65), "", CodeKind::ExciseStamp, "", "", "", "", 0, true, true, {stamp130}},
        {repeat("A1", 75), "", CodeKind::ExciseStamp, "", "", "", "", 0, false, false, {}},
        {stamp68.substr(0, 67) + "a", "", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
        {repeat("A", 59), "", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
        // GS1 element strings.
        {full, "", CodeKind::DataMatrix, kGtin, "ABC", "EE10|xyz|ab", "", 0, false, false, {}},
        {"01" + kGtin + "21SER",
         "",
         CodeKind::DataMatrix,
         kGtin,
         "SER",
         "",
         "",
         0,
         true,
         true,
         {kNoCheckPart}},
        {twoSerials, "", CodeKind::DataMatrix, kGtin, "S2", "ab", "", 0, false, false, {}},
        {badGtin,
         "",
         CodeKind::DataMatrix,
         "04607097291112",
         "ABC",
         "ab",
         "",
         0,
         true,
         false,
         {kGtinWarning}},
        {"01" + kGtin + GS + "10LOT", "", CodeKind::Gs1_128, kGtin, "", "", "", 0, false, false, {}},
        {"01" + kGtin + GS + "10LOT", "]C1", CodeKind::Code128, kGtin, "", "", "", 0, false, false, {}},
        {"01" + kGtin + "17260101", "", CodeKind::Gs1_128, kGtin, "", "", "", 0, false, false, {}},
        {"21SER" + GS + "93ab", "", CodeKind::Gs1_128, "", "SER", "ab", "", 0, false, false, {}},
        // No split: judged by its digits or as Code 128.
        {"01" + kGtin + "99123", "", CodeKind::LoyaltyCard, "", "", "", "", 0, false, false, {}},
        {"01" + kGtin + "99abc", "", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
        {"0112345", "", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
        {"AB" + GS + "CD", "", CodeKind::Code128, "", "", "", "", 0, false, false, {}},
    };
    for (const auto& c : cases) {
        // A new event for each row, because classify keeps flags and warnings it finds: a reused
        // one would carry suspect into the next row.
        ScanEvent e;
        e.text = c.text;
        e.aimId = c.aimId;
        e.classify();
        SCOPED_TRACE(shown(c.aimId + c.text));
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.gtin, c.gtin);
        EXPECT_EQ(e.serial, c.serial);
        EXPECT_EQ(e.checkPart, c.checkPart);
        EXPECT_EQ(e.itemCode, c.itemCode);
        EXPECT_DOUBLE_EQ(e.weightKg, c.weightKg);
        EXPECT_EQ(e.suspect, c.suspect);
        EXPECT_EQ(e.truncated, c.truncated);
        EXPECT_EQ(e.warnings, c.warnings);
    }
}

// Classification starts from kind 0 but keeps what the pipeline found.
TEST(Classify, KeepsEarlierFlagsAndWarnings) {
    ScanEvent e;
    // Valid digits, so classify has no warning of its own to add to the list.
    e.text = "4600000000008";
    e.kind = CodeKind::Qr;
    e.gsRepaired = e.gsGuess = e.suspect = true;
    e.warnings = {"раньше"};
    e.classify();
    EXPECT_EQ(e.kind, CodeKind::Ean13);
    EXPECT_TRUE(e.gsRepaired && e.gsGuess && e.suspect);
    EXPECT_EQ(e.warnings, std::vector<std::string>{"раньше"});
}

// Plain numbers instead of enumerators, so that reordering an enum fails here. Numbers without a
// name of their own, such as 13 and -1, read like kind 0, and source 9 reads like 4.
TEST(Classify, Names) {
    const std::pair<int, std::string> kinds[] = {
        {0, "неизвестный"},
        {1, "EAN-8"},
        {2, "EAN-13"},
        {3, "UPC-A"},
        {4, "ITF-14"},
        {5, "Code 39"},
        {6, "Code 128"},
        {7, "GS1-128"},
        {8, "DataMatrix (маркировка)"},
        {9, "QR"},
        {10, "весовой ШК"},
        {11, "карта лояльности"},
        {12, "акцизная марка (ЕГАИС)"},
        {13, "неизвестный"},
        {-1, "неизвестный"},
    };
    for (const auto& [kind, name] : kinds)
        EXPECT_EQ(kindName(CodeKind(kind)), name) << kind;
    const std::pair<int, std::string> sources[] = {{0, "bound"},        {1, "same_model"}, {2, "fingerprint"},
                                                   {3, "foreign_scan"}, {4, "typing"},     {9, "typing"}};
    for (const auto& [source, name] : sources)
        EXPECT_EQ(sourceName(ScanSource(source)), name) << source;
}

// Restoring puts a separator after each variable value that does not end the text: in the first
// row after the 13-character serial and the 4-character 91 value, but not after 92. Ambiguous
// means that another reading competed or the search was cut short. Where no reading is found the
// text comes back unchanged with both flags off, even if the field limit was the cause.
TEST(Restoration, UnambiguousAndAmbiguousReadings) {
    const std::string head = "01" + kGtin + "21";
    const struct {
        std::string name;
        std::string text;
        // An empty string skips the comparison, for the row where only the flags matter. In the
        // second row the serial holds 91 twice and 92 once; the 13-character serial wins, but as a
        // guess.
        std::string expected; // GS shown as "|"
        bool repaired, ambiguous;
    } cases[] = {
        {"serial, 91 and 92", head + "ABCDEFGHIJKLM" + "91EE10" + "92" + kTail44,
         head + "ABCDEFGHIJKLM|91EE10|92" + kTail44, true, false},
        {"serial reads as 91 at several places", head + "ABC91DE91FG92" + "91EE10" + "92" + kTail44,
         head + "ABC91DE91FG92|91EE10|92" + kTail44, true, true},
        {"no separator needed", "01" + kGtin + "17260101" + "21SER", "01" + kGtin + "17260101" + "21SER",
         false, false},
        {"no reading at all", "01" + kGtin + "99abc", "01" + kGtin + "99abc", false, false},
        {"17 bytes", "01" + kGtin + "1", "01" + kGtin + "1", false, false},
        {"not beginning with 01", "21ABCDEFGHIJKLM91EE10", "21ABCDEFGHIJKLM91EE10", false, false},
        {"more than 64 readings", "01" + kGtin + repeat("10", 40), "", true, true},
        {"a reading of more than 12 fields", "01" + kGtin + repeat("11260101", 12) + "21S" + "93abcd",
         "01" + kGtin + repeat("11260101", 12) + "21S" + "93abcd", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GsRestoration r = restoreGroupSeparators(c.text);
        EXPECT_EQ(r.repaired, c.repaired);
        EXPECT_EQ(r.ambiguous, c.ambiguous);
        // Works on a copy, since the last check needs r.text with its real separators.
        std::string got = r.text;
        for (char& ch : got)
            ch = ch == '\x1D' ? '|' : ch;
        if (!c.expected.empty())
            EXPECT_EQ(got, c.expected);
        EXPECT_EQ(withoutGs(r.text), c.text); // only separators are ever inserted
    }
}

TEST(Restoration, EnumerationLimits) {
    // Each 10 can open a field or belong to the value before it, so readings multiply with every
    // repeat until the limit stops the list.
    const SplitEnumeration many = enumerateSplits("01" + kGtin + repeat("10", 40));
    EXPECT_TRUE(many.cut);
    EXPECT_EQ(many.candidates.size(), kMaxSplitCandidates);

    // Thirteen fields are one too many: the only reading is cut off.
    const SplitEnumeration deep = enumerateSplits("01" + kGtin + repeat("11260101", 12));
    EXPECT_TRUE(deep.cut);
    EXPECT_TRUE(deep.candidates.empty());
    // One 01 field and eleven 11 fields reach the limit of twelve exactly. All have fixed lengths,
    // so no separator position comes with them.
    const SplitEnumeration twelve = enumerateSplits("01" + kGtin + repeat("11260101", 11));
    EXPECT_FALSE(twelve.cut);
    ASSERT_EQ(twelve.candidates.size(), 1u);
    EXPECT_EQ(twelve.candidates[0].fields.size(), 12u);
    EXPECT_TRUE(twelve.candidates[0].gsPositions.empty());

    // Variable values end on a printable byte; a separator follows unless the value ends the text.
    const SplitEnumeration variable = enumerateSplits("21AB");
    ASSERT_EQ(variable.candidates.size(), 1u);
    EXPECT_EQ(variable.candidates[0].fields[0].length, 2u);
    // A blank is refused inside a value, and what follows the A begins no identifier, so no
    // reading is left.
    EXPECT_TRUE(enumerateSplits("21A B").candidates.empty());
    EXPECT_TRUE(enumerateSplits("0112345678901ABC").candidates.empty()); // fixed values are digits here
}

// Each field costs 1 and each pair of equal identifiers 40; the rest depends on identifier and
// length. A 91 value of 4 earns 40, so 39, and one of 5 loses 10, so -11. Three 91 fields make
// three pairs: 120 - 120 - 3 = -3. A 21 value earns 15 for 13 characters, 12 for 6 or 7 and just 2
// for 8, while 01 and 17 add nothing.
TEST(Restoration, Score) {
    const struct {
        std::vector<SplitCandidate::Field> fields;
        int score;
    } cases[] = {
        {{{"91", 4}}, 40 - 1},
        {{{"91", 5}}, -10 - 1},
        {{{"92", 44}}, 39},
        {{{"92", 88}}, 39},
        {{{"92", 45}}, -11},
        {{{"93", 4}}, 29},
        {{{"93", 3}}, -6},
        {{{"21", 13}}, 14},
        {{{"21", 6}}, 11},
        {{{"21", 7}}, 11},
        {{{"21", 8}}, 1},
        {{{"10", 3}}, -9},
        {{{"01", 14}, {"17", 6}}, -2},
        {{{"21", 13}, {"21", 13}}, 15 + 15 - 40 - 2},
        {{{"91", 4}, {"91", 4}, {"91", 4}}, 120 - 3 * 40 - 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scoreSplit({c.fields, {}}), c.score) << c.fields[0].ai << "/" << c.fields.size();
}

// Frames that make the reading search explode stop after a fixed number of
// visited positions: either no reading is found, or the best one found is
// used as a guess.
TEST(RestorationBudget, AdversarialFramesStayWithinTheBudget) {
    ScannerProfile profile;
    profile.gsMissing = true;
    for (size_t length = 100; length <= 250; length += 10) {
        for (const std::string& piece : {std::string("10"), std::string("21")}) {
            std::string frame = "01" + kGtin + repeat(piece, 200);
            // The frame has 16 + 400 = 416 bytes by now, more than the longest length tried, so
            // resize only cuts and never pads with zero bytes. Lengths are even, which keeps the
            // pieces whole.
            frame.resize(length);
            SCOPED_TRACE(std::to_string(length) + " bytes of " + piece);
            ASSERT_LE(enumerateSplits(frame).visits, kSplitVisitBudget);
            const ScanEvent e = decodeFrame(profile, frame, "dev");
            // Either outcome is accepted as long as it is consistent: a repaired frame is marked a
            // guess and equals the input plus separators, any other comes back untouched.
            if (e.gsRepaired) {
                EXPECT_TRUE(e.gsGuess);
                EXPECT_TRUE(e.suspect);
                EXPECT_EQ(withoutGs(e.text), frame);
            } else {
                EXPECT_EQ(e.text, frame);
                EXPECT_FALSE(e.gsGuess);
            }
        }
    }
    // Without the budget this 150-byte frame alone visits over a million positions.
    const std::string frame = "01" + kGtin + repeat("10", 67);
    EXPECT_GT(enumerateSplits(frame, SIZE_MAX).visits, 50 * kSplitVisitBudget);
    EXPECT_TRUE(enumerateSplits(frame).cut);
}

// The limit must cost nothing on ordinary codes: each gives the same result with and without it,
// and uses at most a fiftieth of it.
TEST(RestorationBudget, TestCodesReadAsWithoutBudget) {
    ScannerProfile profile;
    profile.gsMissing = true;
    for (const WizardTestCode& code : wizardTestCodes()) {
        for (const std::string& text : {code.payload, withoutGs(code.payload)}) {
            SCOPED_TRACE(code.id + " " + shown(text));
            const SplitEnumeration unbudgeted = enumerateSplits(text, SIZE_MAX);
            EXPECT_FALSE(unbudgeted.cut);
            EXPECT_LE(unbudgeted.visits, kSplitVisitBudget / 50);
            const GsRestoration budgeted = restoreGroupSeparators(text);
            const GsRestoration reference = restoreGroupSeparators(text, SIZE_MAX);
            EXPECT_EQ(budgeted.text, reference.text);
            EXPECT_EQ(budgeted.repaired, reference.repaired);
            EXPECT_EQ(budgeted.ambiguous, reference.ambiguous);
            EXPECT_FALSE(budgeted.ambiguous);
        }
    }
    // A search cut short makes even the right reading a guess.
    const GsRestoration cut = restoreGroupSeparators(withoutGs(testCode(3).payload), 150);
    EXPECT_EQ(cut.text, testCode(3).payload);
    EXPECT_TRUE(cut.repaired);
    EXPECT_TRUE(cut.ambiguous);

    // The long code needs 200 visits and comes back whole.
    const std::string longCode = withoutGs(testCode(3).payload);
    // An exact count, so a change in how many positions the search visits shows here; the 150
    // above must stay below it.
    EXPECT_EQ(enumerateSplits(longCode).visits, 200u);
    const ScanEvent e = decodeFrame(profile, longCode, "dev");
    EXPECT_EQ(e.text, testCode(3).payload);
    EXPECT_TRUE(e.gsRepaired);
    EXPECT_FALSE(e.gsGuess);
    EXPECT_FALSE(e.suspect);
}
