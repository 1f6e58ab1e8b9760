/*
 * Checks the answers a buyer gives to a seller's title: the acceptance from buildBuyerTitle and
 * the request for correction from buildBuyerClarification. Each test pairs a seller's document,
 * parsed from XML or left empty, with a BuyerTitleInput and gets back Windows-1251 bytes. Those
 * bytes are compared with golden files, decoded and read again with pugixml, or searched as text
 * where escaping and layout matter. The moment comes in through the input, so the results do not
 * hang on the current clock.
 */
#include "edo/formats/buyer_title.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "edo/core/dates.h"
#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"
#include "formats_test_support.h"

namespace {

using formats_test::expectGolden;
using formats_test::fixturePath;
using formats_test::readFile;
using formats_test::TimeZoneGuard;

const int64_t kMoment = 1700000000; // 14 November 2023, 22:13:20 UTC; the 15th in Moscow

// EXPECT_TRUE is used rather than ASSERT_TRUE because the ASSERT macros return without a value,
// which does not compile in a function returning a document. After a failed parse the test
// therefore goes on with whatever was read.
edo::UpdDocument sellerDocument() {
    edo::UpdDocument doc;
    edo::OpStatus status;
    EXPECT_TRUE(edo::parseUpd(readFile(fixturePath("titles/seller_503.xml")), doc, status)) << status.message;
    return doc;
}

edo::BuyerTitleInput entrepreneurInput() {
    edo::BuyerTitleInput input;
    input.buyer.inn = "500100732259";
    input.buyer.kpp = "770101001"; // not written for a 12-digit INN
    input.buyer.name = "ИП Соколова Анна Петровна";
    input.signerName = "Соколова Анна Петровна";
    input.signerPosition = "Индивидуальный предприниматель";
    input.time = kMoment;
    input.senderId = "2LT-BUYER-0001";
    input.receiverId = "2LT-SELLER-0002";
    return input;
}

// Starts from the entrepreneur's input, so the time and both participant ids carry over; a change
// there also changes the golden files made from this one.
edo::BuyerTitleInput companyInput() {
    edo::BuyerTitleInput input = entrepreneurInput();
    input.buyer.inn = "7704123458";
    input.buyer.kpp = "770401001";
    input.buyer.name = "ООО \"Лето\"";
    // The two spaces after the surname are deliberate: ReadBackValues expects them unchanged in
    // the ФИО attribute.
    input.signerName = "Кузнецов  Олег Иванович";
    input.signerPosition = "Директор";
    input.powerOfAttorney = "a1b2c3d4-0000-4000-8000-00000000abcd";
    return input;
}

std::string utf8Of(const std::vector<uint8_t>& bytes) {
    return edo::cp1251ToUtf8(edo::bytesToString(bytes));
}

// Windows-1251 as declared, well-formed, and readable back with pugixml.
pugi::xml_node readBack(const std::vector<uint8_t>& bytes, pugi::xml_document& document) {
    EXPECT_EQ(edo::xmlEncodingOf(bytes), "windows-1251");
    const std::string text = utf8Of(bytes);
    // The bytes have already been converted to UTF-8, so the parser is told the encoding instead
    // of being left to detect it.
    EXPECT_TRUE(document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
    return document.child("Файл");
}

TEST(BuyerTitle, GoldenFilesUnderAFixedZone) {
    // The zone is set to Moscow, where kMoment already falls on the 15th, so the expected
    // 14.11.2023 shows that these titles use the UTC date.
    TimeZoneGuard zone("Europe/Moscow");
    const edo::UpdDocument doc = sellerDocument();

    const std::vector<uint8_t> accepted = edo::buildBuyerTitle(doc, entrepreneurInput());
    expectGolden(accepted, "titles/buyer_title_accepted.xml");

    edo::BuyerTitleInput withDiff = companyInput();
    // Each pair is a line number and a quantity in thousandths, so 9000 means 9 and 4500 means
    // 4.5.
    withDiff.acceptedLines = {{1, 9000}, {2, 4500}};
    withDiff.note = "Недостача 1 шт. <бой> & вмятины";
    const std::vector<uint8_t> discrepancies = edo::buildBuyerTitle(doc, withDiff);
    expectGolden(discrepancies, "titles/buyer_title_discrepancies.xml");

    const std::vector<uint8_t> clarification =
        edo::buildBuyerClarification(doc, companyInput(), "Цена в строке 2 не \"та\", что в договоре <17>");
    expectGolden(clarification, "titles/buyer_clarification.xml");

    for (const auto* bytes : {&accepted, &discrepancies, &clarification}) {
        pugi::xml_document document;
        const pugi::xml_node file = readBack(*bytes, document);
        // The id names the receiver of the answer before its sender, then the UTC date and the
        // moment in seconds.
        EXPECT_STREQ(file.attribute("ИдФайл").value(),
                     "ON_NSCHFDOPPOK_2LT-SELLER-0002_2LT-BUYER-0001_20231114_1700000000");
        EXPECT_STREQ(file.child("Документ").attribute("ДатаИнфПок").value(), "14.11.2023");
        EXPECT_STREQ(file.child("Документ").child("СвСчФактПрод").attribute("НомерСчФ").value(), "А-125");
        const formats_test::ToolResult lint = formats_test::xmllint(*bytes, "buyer_title_check.xml");
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
}

TEST(BuyerTitle, ReadBackValues) {
    const edo::UpdDocument doc = sellerDocument();
    edo::BuyerTitleInput input = companyInput();
    // The negative line number checks that numbers are passed through as given. In thousandths,
    // 1500 has to be written as "1.5" and 2000 as "2", without trailing zeros or a bare point.
    input.acceptedLines = {{1, 1500}, {-3, 2000}};
    input.note = "a<b & c";
    pugi::xml_document document;
    const pugi::xml_node d = readBack(edo::buildBuyerTitle(doc, input), document).child("Документ");
    EXPECT_STREQ(d.attribute("Функция").value(), "ПОЛ");
    EXPECT_STREQ(d.child("СвПер").child("СвПрин").attribute("ДатаПрин").value(), "14.11.2023");
    pugi::xml_node row = d.child("СведФакт").child("СтрФакт");
    EXPECT_STREQ(row.attribute("КолПринято").value(), "1.5");
    row = row.next_sibling("СтрФакт");
    EXPECT_STREQ(row.attribute("НомСтр").value(), "-3");
    EXPECT_STREQ(row.attribute("КолПринято").value(), "2");
    EXPECT_STREQ(d.child_value("Примечание"), "a<b & c");
    EXPECT_STREQ(d.child("СвПокуп").attribute("ИННЮЛ").value(), "7704123458");
    EXPECT_STREQ(d.child("СвПокуп").attribute("КПП").value(), "770401001");
    EXPECT_STREQ(d.child("Подписант").attribute("ФИО").value(), "Кузнецов  Олег Иванович");
    EXPECT_STREQ(d.child("Подписант").attribute("ИдДовер").value(), "a1b2c3d4-0000-4000-8000-00000000abcd");
    // Reading back with a parser undoes the escaping, so the escaped form is checked in the raw
    // text.
    EXPECT_NE(utf8Of(edo::buildBuyerTitle(doc, input)).find("a&lt;b &amp; c"), std::string::npos);
}

TEST(BuyerTitle, EmptyAndMissingValues) {
    edo::UpdDocument doc; // no version, number or date
    edo::BuyerTitleInput input;
    const std::string title = utf8Of(edo::buildBuyerTitle(doc, input));
    // Missing ids become NA, and the zero time gives 00000000 for the date and 0 at the end. A
    // document without a format version is answered as 5.03.
    EXPECT_NE(
        title.find("<Файл ИдФайл=\"ON_NSCHFDOPPOK_NA_NA_00000000_0\" ВерсПрог=\"Улмар\" ВерсФорм=\"5.03\">"),
        std::string::npos);
    EXPECT_NE(title.find("<Документ КНД=\"1115131\" Функция=\"ПОЛ\">"), std::string::npos);
    // Optional parts without a value are left out altogether, whereas СвСчФактПрод and СвПокуп
    // below remain as empty elements.
    EXPECT_EQ(title.find("СвУчДокОбор"), std::string::npos);
    EXPECT_EQ(title.find("СведФакт"), std::string::npos);
    EXPECT_EQ(title.find("Примечание"), std::string::npos);
    EXPECT_EQ(title.find("ИдДовер"), std::string::npos);
    EXPECT_NE(title.find("\n      <СвПрин СодОпер=\"Товары приняты\"/>\n"), std::string::npos);
    EXPECT_NE(title.find("\n    <СвСчФактПрод/>\n"), std::string::npos);
    EXPECT_NE(title.find("\n    <СвПокуп/>\n"), std::string::npos);
    EXPECT_EQ(title.find('\r'), std::string::npos);

    // With one id known, СвУчДокОбор appears with that attribute alone, and the file id keeps NA
    // in the receiver's place.
    input.senderId = "2BB";
    doc.formatVersion = "5.01";
    const std::string oneId = utf8Of(edo::buildBuyerTitle(doc, input));
    EXPECT_NE(oneId.find("\n    <СвУчДокОбор ИдОтпр=\"2BB\"/>\n"), std::string::npos);
    EXPECT_NE(oneId.find("ИдФайл=\"ON_NSCHFDOPPOK_NA_2BB_00000000_0\""), std::string::npos);
    EXPECT_NE(oneId.find("ВерсФорм=\"5.01\""), std::string::npos);

    const std::string clarification = utf8Of(edo::buildBuyerClarification(doc, input, ""));
    // An empty reason still produces its element, unlike an empty note in the acceptance.
    EXPECT_NE(clarification.find("\n    <ПричУточ></ПричУточ>\n"), std::string::npos);
    EXPECT_EQ(clarification.find("СвПер"), std::string::npos);
    EXPECT_NE(clarification.find("Функция=\"УВУТОЧ\""), std::string::npos);
}

TEST(BuyerTitle, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    edo::BuyerTitleInput input = companyInput();
    // The four bytes are one character, an emoji, which Windows-1251 cannot hold; it must turn
    // into a single question mark, not one per byte.
    input.note = "ок \xF0\x9F\x98\x80";
    const std::vector<uint8_t> bytes = edo::buildBuyerTitle(edo::UpdDocument{}, input);
    const std::string raw = edo::bytesToString(bytes);
    // The expected text is spelled in Windows-1251 bytes, the tag Примечание followed by "ок ?",
    // because the raw output is searched without decoding.
    EXPECT_NE(raw.find("<\xCF\xF0\xE8\xEC\xE5\xF7\xE0\xED\xE8\xE5>\xEE\xEA ?"), std::string::npos);
    EXPECT_EQ(formats_test::xmllint(bytes, "buyer_title_emoji.xml").exitCode, 0);
}

// A seller's number holding an overlong "\"" (bytes C0 A2) in a UTF-8 title
// must not close the attribute of the answer.
TEST(BuyerTitle, SellerTextCannotBreakOutOfAnAttribute) {
    const std::string seller =
        "<Файл ВерсФорм=\"5.03\"><Документ Функция=\"СЧФДОП\">"
        "<СвСчФакт НомерДок=\"1\xC0\xA2 Hack=\xC0\xA2x\" ДатаДок=\"01.03.2024\"/>"
        "<ТаблСчФакт><СведТов НомСтр=\"1\" НаимТов=\"x\"/></ТаблСчФакт></Документ></Файл>";
    edo::UpdDocument doc;
    edo::OpStatus status;
    ASSERT_TRUE(edo::parseUpd(formats_test::bytesOf(seller), doc, status)) << status.message;
    // Confirms that the reader hands over the odd bytes unchanged; otherwise the checks below
    // would not exercise the writer.
    ASSERT_EQ(doc.number, "1\xC0\xA2 Hack=\xC0\xA2x");
    const std::vector<uint8_t> bytes = edo::buildBuyerTitle(doc, companyInput());
    pugi::xml_document document;
    const pugi::xml_node invoice = readBack(bytes, document).child("Документ").child("СвСчФактПрод");
    const std::string number = invoice.attribute("НомерСчФ").value();
    EXPECT_EQ(number.find('"'), std::string::npos);
    EXPECT_EQ(number.substr(0, 2), "1?");
    // Question marks are removed before comparing, so the test does not depend on how many of them
    // replace one bad sequence.
    EXPECT_EQ(formats_test::withoutQuestionMarks(number), "1 Hack=x");
    EXPECT_FALSE(invoice.attribute("Hack"));
    EXPECT_EQ(formats_test::xmllint(bytes, "buyer_title_overlong.xml").exitCode, 0);
}

} // namespace
