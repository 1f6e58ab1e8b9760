/*
 * Checks the buyer's 5.03 title that buildEdoLiteBuyerTitle writes in answer to a seller's title.
 * The raw seller bytes and an EdoLiteAnswer go in; a TitleFile with the file id, a correction flag
 * and Windows-1251 XML comes out, or an empty one with the cause in the status. Small seller
 * titles built here cover single rules, while fixtures serve the golden files and the official
 * schemas. Output that depends on the zone, the clock or a UUID is made repeatable by guards,
 * which have to be in place before the builder is called.
 */
#include "edo/formats/edolite_title.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "edo/core/text.h"
#include "formats_test_support.h"

namespace {

using formats_test::bytesOf;
using formats_test::ClockGuard;
using formats_test::expectGolden;
using formats_test::fixturePath;
using formats_test::readFile;
using formats_test::TimeZoneGuard;
using formats_test::UuidGuard;

const int64_t kTitleMoment = 1700000000; // 14 November 2023, 22:13:20 UTC; 01:13:20 on the 15th in Moscow
// Must equal the value that UuidGuard makes the builder use, since expected file ids are put
// together from it.
const char* const kFixedUuid = "00112233-4455-4677-8899-aabbccddeeff";

// The result code and the signatures are left at their defaults. Several tests expect success
// without setting a code, so the default has to be one the builder accepts.
edo::EdoLiteAnswer answer() {
    edo::EdoLiteAnswer a;
    a.time = kTitleMoment;
    a.signerName = "Кузнецов Олег Иванович";
    a.signerPosition = "Директор";
    a.organizationName = "ООО \"Лето\"";
    a.inn = "7704123458";
    return a;
}

std::string titleUtf8Of(const edo::TitleFile& title) {
    return edo::cp1251ToUtf8(edo::bytesToString(title.xml));
}

// The node returned is a handle into the caller's document and is valid only as long as that
// document lives.
pugi::xml_node readTitleBack(const edo::TitleFile& title, pugi::xml_document& document) {
    EXPECT_EQ(edo::xmlEncodingOf(title.xml), "windows-1251");
    const std::string text = titleUtf8Of(title);
    EXPECT_TRUE(document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
    return document.child("Файл");
}

// A small 5.03 seller's title in UTF-8 with the given file id, version,
// number and correction flag.
std::vector<uint8_t> sellerTitle(const std::string& fileId, const std::string& version = "5.03",
                                 const std::string& number = "17", bool corrected = false) {
    // The arguments are joined in without escaping, so a test can place raw bytes in an attribute;
    // ordinary values must already be valid XML text.
    std::string xml = "<Файл ИдФайл=\"" + fileId + "\"";
    // An empty version leaves the attribute out, which is how the refusal of a title without a
    // version is tested.
    if (!version.empty())
        xml += " ВерсФорм=\"" + version + "\"";
    // The participant ids are given here, so the file id itself may be as plain as A_B_C_D.
    xml += "><СвУчДокОбор ИдОтпр=\"2LT-S\" ИдПол=\"2LT-B\"/>"
           "<Документ Функция=\"СЧФДОП\" ДатаИнфПр=\"01.03.2024\" ВремИнфПр=\"10.15.00\">"
           "<СвСчФакт НомерДок=\"" +
           number + "\" ДатаДок=\"01.03.2024\">";
    if (corrected)
        xml += "<ИспрДок НомИспр=\"1\" ДатаИспр=\"05.03.2024\"/>";
    xml += "</СвСчФакт></Документ></Файл>";
    return bytesOf(xml);
}

TEST(EdoLiteTitle, GoldenFilesUnderAFixedZoneClockAndUuid) {
    TimeZoneGuard zone("Europe/Moscow");
    UuidGuard uuid;
    edo::OpStatus status;

    edo::EdoLiteAnswer signedAnswer = answer();
    // The ampersand in the second signature shows that signature text is escaped too; the checks
    // at the end look at both its read-back and its raw form.
    signedAnswer.sellerSignatures = {"MIIBsignatureOne==", "MIIBsignature&Two"};
    const edo::TitleFile withSignatures =
        edo::buildEdoLiteBuyerTitle(readFile(fixturePath("titles/seller_503.xml")), signedAnswer, status);
    ASSERT_EQ(status.code, 0) << status.message;
    // The answer's id ends with the last twelve characters of the seller's file id, placed after
    // the UUID; FileIdTailAndCuts tests that cut.
    EXPECT_EQ(withSignatures.fileId, std::string("ON_NSCHFDOPPOK_2LT-SELLER-0002_2LT-BUYER-0001_20231115_") +
                                         kFixedUuid + "_0d5e8b2f4f11");
    EXPECT_FALSE(withSignatures.corrected);
    expectGolden(withSignatures.xml, "titles/edolite_title_signed.xml");

    edo::EdoLiteAnswer unsignedAnswer = answer();
    unsignedAnswer.resultCode = 2;
    const edo::TitleFile withoutSignatures =
        edo::buildEdoLiteBuyerTitle(readFile(fixturePath("titles/seller_503.xml")), unsignedAnswer, status);
    ASSERT_EQ(status.code, 0) << status.message;
    expectGolden(withoutSignatures.xml, "titles/edolite_title_unsigned.xml");

    edo::EdoLiteAnswer correctedAnswer = answer();
    correctedAnswer.resultCode = 2;
    correctedAnswer.sellerSignatures = {"MIIBsignatureOne=="};
    const edo::TitleFile corrected = edo::buildEdoLiteBuyerTitle(
        readFile(fixturePath("titles/seller_503_corrected.xml")), correctedAnswer, status);
    ASSERT_EQ(status.code, 0) << status.message;
    // The flag reflects the seller's document, which carries a correction there, and not anything
    // set in the answer.
    EXPECT_TRUE(corrected.corrected);
    EXPECT_EQ(corrected.fileId, std::string("ON_NSCHFDOPPOK_2LT-SELLER-0002_2LT-BUYER-0001_20231115_") +
                                    kFixedUuid + "_2c3d4e5f6a7b");
    expectGolden(corrected.xml, "titles/edolite_title_corrected.xml");

    for (const edo::TitleFile* title : {&withSignatures, &withoutSignatures, &corrected}) {
        pugi::xml_document document;
        const pugi::xml_node file = readTitleBack(*title, document);
        // The id returned to the caller and the one inside the XML must be the same.
        EXPECT_EQ(file.attribute("ИдФайл").value(), title->fileId);
        const pugi::xml_node d = file.child("Документ");
        // These titles use local time, so 22:13:20 UTC appears as 01.13.20 on the next day in
        // Moscow.
        EXPECT_STREQ(d.attribute("ДатаИнфПок").value(), "15.11.2023");
        EXPECT_STREQ(d.attribute("ВремИнфПок").value(), "01.13.20");
        // The organisation text joins name and INN; the quotes of the name survive the round trip
        // through escaping.
        EXPECT_STREQ(d.attribute("НаимЭконСубСост").value(), "ООО \"Лето\", ИНН 7704123458");
        EXPECT_STREQ(d.child("СодФХЖ4").attribute("ПорНомДокИнфПр").value(), "А-125");
        EXPECT_STREQ(d.child("СодФХЖ4").attribute("ВидОпер").value(), "Продажа");
        EXPECT_STREQ(d.child("СодФХЖ4").child("СвПрин").attribute("ДатаПрин").value(), "15.11.2023");
        const formats_test::ToolResult lint = formats_test::xmllint(title->xml, "edolite_title_check.xml");
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
    pugi::xml_document document;
    const pugi::xml_node info = readTitleBack(withSignatures, document).child("Документ").child("ИдИнфПрод");
    EXPECT_STREQ(info.child("ЭП").child_value(), "MIIBsignatureOne==");
    // All the seller's signatures are carried over in their order, unlike the clarification
    // notice, which takes only the first.
    EXPECT_STREQ(info.child("ЭП").next_sibling("ЭП").child_value(), "MIIBsignature&Two");
    EXPECT_NE(titleUtf8Of(withSignatures).find("<ЭП>MIIBsignature&amp;Two</ЭП>"), std::string::npos);
    // Without seller signatures the element is still written, with three dashes as its content.
    EXPECT_NE(titleUtf8Of(withoutSignatures).find("<ЭП>---</ЭП>"), std::string::npos);
}

TEST(EdoLiteTitle, ContentTextByResult) {
    struct Case {
        int resultCode;
        const char* expected;
    };
    // Goods not accepted (3) carry no СодОпер: the format forbids it there.
    const Case cases[] = {{1, "Товары (работы, услуги) приняты без расхождений"},
                          {2, "Товары (работы, услуги) приняты с расхождениями"},
                          {3, ""}};
    for (const Case& c : cases) {
        edo::EdoLiteAnswer a = answer();
        a.resultCode = c.resultCode;
        edo::OpStatus status;
        const edo::TitleFile title = edo::buildEdoLiteBuyerTitle(sellerTitle("A_B_C_D"), a, status);
        ASSERT_EQ(status.code, 0) << status.message;
        pugi::xml_document document;
        const pugi::xml_node accept =
            readTitleBack(title, document).child("Документ").child("СодФХЖ4").child("СвПрин");
        // pugixml returns an empty string both for an empty attribute and for a missing one, so
        // this line cannot tell them apart for result 3;
        // TitlesOfEveryResultMeetTheOfficial503BuyerSchema checks the absence.
        EXPECT_STREQ(accept.attribute("СодОпер").value(), c.expected);
        EXPECT_EQ(accept.child("КодСодОпер").attribute("КодИтога").as_int(), c.resultCode);
    }
}

TEST(EdoLiteTitle, Refusals) {
    struct Case {
        std::vector<uint8_t> seller;
        int resultCode;
        int code;
        std::string message;
    };
    const std::string formatTail =
        " программа не собирает (только 5.03) — подпишите его в личном кабинете ЭДО Лайт.";
    // The row with version 5.01 and result 7 expects the version message, so the format is checked
    // before the result code. A title without a version is reported with "?". A corrected title is
    // refused for result 3, although the golden test accepts one with result 2.
    const Case cases[] = {
        {sellerTitle("A_B_C_D", "5.01"), 1, 16, "Ответ на УПД формата 5.01" + formatTail},
        {sellerTitle("A_B_C_D", "5.01"), 7, 16, "Ответ на УПД формата 5.01" + formatTail},
        {sellerTitle("A_B_C_D", ""), 1, 16, "Ответ на УПД формата ?" + formatTail},
        {sellerTitle("A_B_C_D"), 0, 24, "Неизвестный итог приёмки: 0"},
        {sellerTitle("A_B_C_D"), 4, 24, "Неизвестный итог приёмки: 4"},
        {sellerTitle("A_B_C_D", "5.03", "1", true), 3, 16,
         "Исправленный УПД нельзя подписать с итогом «не приняты» — отклоните его."},
        {bytesOf("not xml"), 1, 15, "Накладная продавца не читается как XML."},
        {readFile(formats_test::samplePath("upd/generate_utd970_05_02_01_title1_resp.xml")), 1, 16,
         "Это не титул продавца УПД — ответить на него нельзя."},
    };
    for (const Case& c : cases) {
        edo::EdoLiteAnswer a = answer();
        a.resultCode = c.resultCode;
        edo::OpStatus status;
        // The status arrives with an old detail to show that the builder clears it and does not
        // mix it with the new error.
        status.detail = "left over";
        const edo::TitleFile title = edo::buildEdoLiteBuyerTitle(c.seller, a, status);
        EXPECT_EQ(status.code, c.code) << c.message;
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.detail, "");
        EXPECT_TRUE(title.fileId.empty());
        EXPECT_TRUE(title.xml.empty());
        EXPECT_FALSE(title.corrected);
    }
    // A real-world 5.01 title names its version.
    edo::OpStatus status;
    edo::buildEdoLiteBuyerTitle(
        readFile(formats_test::samplePath(
            "upd/"
            "ON_NSCHFDOPPR_2LT-600006439_2LT-600003352_20210426_0dc17582-d11d-4a4d-8e25-816d59870ef4.xml")),
        answer(), status);
    EXPECT_EQ(status.message, "Ответ на УПД формата 5.01" + formatTail);
}

TEST(EdoLiteTitle, FileIdTailAndCuts) {
    TimeZoneGuard zone("Europe/Moscow");
    UuidGuard uuid;
    struct Case {
        const char* sellerFileId;
        const char* tail;
    };
    // Ids of up to twelve characters are used whole. The thirteen-character XAB_CD_EF_GH1 loses
    // its first character, since the cut keeps the end.
    const Case cases[] = {
        {"A_B_C_D", "A_B_C_D"}, {"AB_CD_EF_GH1", "AB_CD_EF_GH1"}, {"XAB_CD_EF_GH1", "AB_CD_EF_GH1"}};
    for (const Case& c : cases) {
        edo::OpStatus status;
        const edo::TitleFile title =
            edo::buildEdoLiteBuyerTitle(sellerTitle(c.sellerFileId), answer(), status);
        ASSERT_EQ(status.code, 0) << status.message;
        EXPECT_EQ(title.fileId,
                  std::string("ON_NSCHFDOPPOK_2LT-S_2LT-B_20231115_") + kFixedUuid + "_" + c.tail);
    }

    edo::EdoLiteAnswer a = answer();
    a.contentText.clear();
    // The letter takes two bytes in UTF-8, so a cut by bytes and a cut by characters would give
    // different results.
    for (int i = 0; i < 300; ++i)
        a.contentText += "ж";
    a.programVersion = std::string(50, 'v');
    edo::OpStatus status;
    pugi::xml_document document;
    const pugi::xml_node file =
        readTitleBack(edo::buildEdoLiteBuyerTitle(sellerTitle("A_B_C_D"), a, status), document);
    // The program version is limited to 40 characters, so 50 letters come back as 40.
    EXPECT_EQ(std::string(file.attribute("ВерсПрог").value()), std::string(40, 'v'));
    const std::string content =
        file.child("Документ").child("СодФХЖ4").child("СвПрин").attribute("СодОпер").value();
    // The limit counts characters: 255 letters of two bytes each make 510 bytes.
    EXPECT_EQ(content.size(), 255u * 2);

    // Cut first, escaped afterwards: the written value may be longer than 255.
    a.contentText = std::string(300, '&');
    // Searches the raw text, because a parser would turn each entity back into one character. The
    // 300 ampersands are cut to 255 and then written as 255 entities of five characters, 1275 in
    // all.
    const std::string text = titleUtf8Of(edo::buildEdoLiteBuyerTitle(sellerTitle("A_B_C_D"), a, status));
    std::string escaped;
    for (int i = 0; i < 255; ++i)
        escaped += "&amp;";
    EXPECT_NE(text.find("СодОпер=\"" + escaped + "\""), std::string::npos);
}

TEST(EdoLiteTitle, OrganisationTextAndCurrentTime) {
    TimeZoneGuard zone("Europe/Moscow");
    ClockGuard clock(1709280000); // 1 March 2024, 08:00 UTC = 11:00 in Moscow
    edo::EdoLiteAnswer a = answer();
    // A zero time means the current moment, which the guard fixes at 11:00 Moscow time.
    a.time = 0;
    // Without an INN, the comma and its label must disappear along with the number.
    a.inn.clear();
    edo::OpStatus status;
    pugi::xml_document document;
    pugi::xml_node d = readTitleBack(edo::buildEdoLiteBuyerTitle(sellerTitle("A_B_C_D"), a, status), document)
                           .child("Документ");
    EXPECT_STREQ(d.attribute("НаимЭконСубСост").value(), "ООО \"Лето\"");
    EXPECT_STREQ(d.attribute("ДатаИнфПок").value(), "01.03.2024");
    EXPECT_STREQ(d.attribute("ВремИнфПок").value(), "11.00.00");

    // With the name gone as well, the attribute is left out instead of being written empty.
    a.organizationName.clear();
    pugi::xml_document second;
    d = readTitleBack(edo::buildEdoLiteBuyerTitle(sellerTitle("A_B_C_D"), a, status), second)
            .child("Документ");
    EXPECT_FALSE(d.attribute("НаимЭконСубСост"));
}

// A seller's number holding an overlong "\"" (bytes C0 A2) in a UTF-8 title
// must not close the attribute of the answer.
TEST(EdoLiteTitle, SellerTextCannotBreakOutOfAnAttribute) {
    edo::OpStatus status;
    const edo::TitleFile title = edo::buildEdoLiteBuyerTitle(
        sellerTitle("A_B_C_D", "5.03", "1\xC0\xA2 Hack=\xC0\xA2x"), answer(), status);
    ASSERT_EQ(status.code, 0) << status.message;
    pugi::xml_document document;
    const pugi::xml_node content = readTitleBack(title, document).child("Документ").child("СодФХЖ4");
    const std::string number = content.attribute("ПорНомДокИнфПр").value();
    // A bare quote in the value would mean that the overlong bytes had been decoded to one; the
    // digit before them must survive, with a question mark following it.
    EXPECT_EQ(number.find('"'), std::string::npos);
    EXPECT_EQ(number.substr(0, 2), "1?");
    EXPECT_EQ(formats_test::withoutQuestionMarks(number), "1 Hack=x");
    // The text after the replaced bytes must stay inside the number and not become an attribute of
    // its own.
    EXPECT_FALSE(content.attribute("Hack"));
    EXPECT_EQ(formats_test::xmllint(title.xml, "edolite_title_overlong.xml").exitCode, 0);
}

} // namespace

namespace {

// The titles of every result are valid against the official 5.03 buyer
// schema, and keep its rule 0400300003 (checked here, since xmllint does not
// run the schema's embedded rules): no СодОпер on СвПрин when КодИтога is 3,
// also when the request gave a text for it.
TEST(EdoLiteTitle, TitlesOfEveryResultMeetTheOfficial503BuyerSchema) {
    TimeZoneGuard zone("Europe/Moscow");
    const std::string schema = formats_test::samplePath("xsd/ON_NSCHFDOPPOK_1_997_02_05_03_01.xsd");
    for (const int result : {1, 2, 3}) {
        // Each result runs with and without a text in the request, so the default wording and the
        // caller's own text both meet the schema.
        for (const bool withText : {false, true}) {
            // Adds the combination to failure messages, which would otherwise look the same for
            // all six passes.
            SCOPED_TRACE(std::to_string(result) + (withText ? " with a text" : ""));
            edo::EdoLiteAnswer a = answer();
            a.resultCode = result;
            a.sellerSignatures = {"MIIBsignatureOne=="};
            if (withText)
                a.contentText = "Приняты частично";
            edo::OpStatus status;
            const edo::TitleFile title =
                edo::buildEdoLiteBuyerTitle(readFile(fixturePath("titles/seller_503.xml")), a, status);
            ASSERT_EQ(status.code, 0) << status.message;
            // The document is checked under its own id as file name, the same pairing of name and
            // ИдФайл that the notice tests use.
            const formats_test::ToolResult check =
                formats_test::xmllint(title.xml, title.fileId + ".xml", schema);
            EXPECT_EQ(check.exitCode, 0) << check.output;
            // The exit code alone would also be zero for a run without a schema; this message
            // appears when validation took place.
            EXPECT_NE(check.output.find("validates"), std::string::npos) << check.output;

            pugi::xml_document document;
            const pugi::xml_node accepted =
                readTitleBack(title, document).child("Документ").child("СодФХЖ4").child("СвПрин");
            EXPECT_EQ(accepted.child("КодСодОпер").attribute("КодИтога").as_int(), result);
            // Selects a СвПрин that has both result 3 and СодОпер, so an empty selection means
            // that the rule is kept.
            const bool forbiddenTextPresent =
                !document.select_nodes("//СвПрин[КодСодОпер/@КодИтога='3'][@СодОпер]").empty();
            EXPECT_FALSE(forbiddenTextPresent);
            // An attribute handle converts to false only when the attribute is missing. With
            // result 3, a text given in the request must be dropped, and with 1 and 2 some text
            // must be present.
            EXPECT_EQ(bool(accepted.attribute("СодОпер")), result != 3);
        }
    }
}

// The buyer-title schema of format 5.01 (ИнфПок in place of Документ,
// СвУчДокОбор required at the top): the titles written here are 5.03 and the
// folder-exchange answer, so that schema rejects them at the version and the
// root's first child, and at nothing else.
TEST(EdoLiteTitle, OfficialBuyerSchemaCoversOnlyFormat501) {
    const std::string schema = formats_test::samplePath("xsd/ON_NSCHFDOPPOK_1_997_02_05_01_02.xsd");
    // The golden files are read as stored, one from each of the two title builders, so this test
    // does not run a builder itself.
    for (const char* golden : {"titles/edolite_title_signed.xml", "titles/buyer_title_accepted.xml"}) {
        const formats_test::ToolResult result =
            formats_test::xmllint(readFile(fixturePath(golden)), "schema_check.xml", schema);
        EXPECT_NE(result.exitCode, 0) << golden;
        // The expected texts are messages of libxml2, so a change in its wording would fail the
        // test without any change in the titles.
        EXPECT_NE(result.output.find("The value '5.03' is not an element of the set {'5.01'}"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("Expected is ( СвУчДокОбор )"), std::string::npos) << result.output;
        size_t errors = 0;
        // Counts the occurrences by searching again one position after the last hit. Exactly two
        // are expected, the version and the first child, so a further deviation from the schema
        // would show up as a third.
        for (size_t at = result.output.find("validity error"); at != std::string::npos;
             at = result.output.find("validity error", at + 1))
            ++errors;
        EXPECT_EQ(errors, 2u) << result.output;
    }
}

} // namespace
