/*
 * Checks the notice with which a buyer asks the seller to correct a title.
 * buildClarificationNotice takes the raw bytes of the seller's title and an EdoLiteAnswer, and
 * returns a TitleFile with the file id and Windows-1251 XML, or an empty one with the cause in the
 * status. participantElement, which writes one party, is also tested alone. Successful notices are
 * compared with a golden file, read back, or validated against the schema. Tests that compare
 * dates or whole ids fix the time zone, and the golden test fixes the UUID as well.
 */
#include "edo/formats/clarification_notice.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "edo/core/text.h"
#include "formats_test_support.h"

namespace {

using formats_test::bytesOf;
using formats_test::expectGolden;
using formats_test::fixturePath;
using formats_test::readFile;
using formats_test::samplePath;
using formats_test::TimeZoneGuard;
using formats_test::UuidGuard;

const int64_t kNoticeMoment = 1700000000; // 14 November 2023, 22:13:20 UTC; 01:13:20 on the 15th in Moscow

edo::EdoLiteAnswer refusal() {
    edo::EdoLiteAnswer a;
    a.time = kNoticeMoment;
    // Quotes, angle brackets and an ampersand are included so that the escaping of the reason can
    // be seen in the raw text.
    a.reason = "Цена не \"та\": <см. договор> & спецификацию";
    a.signerName = "Соколова Анна Петровна";
    a.signerPosition = "Индивидуальный предприниматель";
    // Two signatures are given because the notice carries just the first; the golden test checks
    // that the second is absent.
    a.sellerSignatures = {"MIIBsellerSignature==", "MIIBsecond=="};
    a.resultCode = 99; // not used by the notice
    return a;
}

std::string noticeUtf8Of(const edo::TitleFile& file) {
    return edo::cp1251ToUtf8(edo::bytesToString(file.xml));
}

TEST(ClarificationNotice, GoldenFileUnderAFixedZoneClockAndUuid) {
    TimeZoneGuard zone("Europe/Moscow");
    UuidGuard uuid;
    edo::OpStatus status;
    const edo::TitleFile notice =
        edo::buildClarificationNotice(readFile(fixturePath("titles/seller_503.xml")), refusal(), status);
    ASSERT_EQ(status.code, 0) << status.message;
    // The id consists of the prefix, the seller's id, the buyer's id, the local date and the UUID
    // fixed by UuidGuard.
    EXPECT_EQ(notice.fileId,
              "DP_UVUTOCH_2LT-SELLER-0002_2LT-BUYER-0001_20231115_00112233-4455-4677-8899-aabbccddeeff");
    EXPECT_FALSE(notice.corrected);
    expectGolden(notice.xml, "titles/clarification_notice.xml");

    EXPECT_EQ(edo::xmlEncodingOf(notice.xml), "windows-1251");
    const std::string text = noticeUtf8Of(notice);
    pugi::xml_document document;
    // The test stops here if parsing fails, since each later lookup would only compare empty
    // strings.
    ASSERT_TRUE(document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
    const pugi::xml_node d = document.child("Файл").child("Документ");
    EXPECT_STREQ(d.child("СвУведУточ").child_value("ТекстУведУточ"),
                 "Цена не \"та\": <см. договор> & спецификацию");
    EXPECT_STREQ(d.child("СвУведУточ").child("СведПолФайл").child_value("ЭППолФайл"),
                 "MIIBsellerSignature==");
    // The notice uses local time: 22:13:20 UTC plus three hours is 01:13:20 on the 15th. The clock
    // value is written with dots, not colons.
    EXPECT_STREQ(d.child("СвУведУточ").attribute("ДатаПол").value(), "15.11.2023");
    EXPECT_STREQ(d.child("СвУведУточ").attribute("ВремяПол").value(), "01.13.20");
    EXPECT_STREQ(d.child("ОтпрДок").child("ЮЛ").attribute("ИННЮЛ").value(), "7701234566");
    // The signer's sample name is not the source here: Имя comes from the ФИО element of the
    // buyer, an entrepreneur in the fixture.
    EXPECT_STREQ(d.child("УчастЭДО").child("ИП").child("ФИО").attribute("Имя").value(), "Анна");
    EXPECT_NE(text.find("&lt;см. договор&gt; &amp;"), std::string::npos);
    EXPECT_NE(text.find("&quot;та&quot;"), std::string::npos);
    EXPECT_EQ(text.find("MIIBsecond"), std::string::npos);

    const formats_test::ToolResult lint = formats_test::xmllint(notice.xml, "clarification_notice_check.xml");
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    // The file name must match ИдФайл for the official schema's own rule; the
    // structure is checked by the schema itself.
    const formats_test::ToolResult schema = formats_test::xmllint(
        notice.xml, notice.fileId + ".xml", samplePath("xsd/DP_UVUTOCH_1_985_00_01_03_01.xsd"));
    EXPECT_EQ(schema.exitCode, 0) << schema.output;
}

TEST(ClarificationNotice, AnswersRealWorldTitlesOfAnyVersion) {
    TimeZoneGuard zone("Europe/Moscow");
    const char* const titles[] = {
        // seller an organisation, buyer an entrepreneur
        "upd/ON_NSCHFDOPPR_2LT-600006439_2LT-600003352_20210426_0dc17582-d11d-4a4d-8e25-816d59870ef4.xml",
        // seller an entrepreneur, buyer an organisation
        "upd/ON_NSCHFDOPPR_2LT-600003352_2LT-600006439_20210426_afb6cce6-6cb9-4147-bc2f-689be4fd2198.xml",
        "upd/ON_NSCHFDOPPR_2LT-600006439_2LT-600003352_20210426_a5011718-844e-4bba-b15c-a1c15e49a691.xml",
    };
    for (const char* title : titles) {
        edo::OpStatus status;
        const edo::TitleFile notice =
            edo::buildClarificationNotice(readFile(samplePath(title)), refusal(), status);
        ASSERT_EQ(status.code, 0) << title << " " << status.message;
        const formats_test::ToolResult schema = formats_test::xmllint(
            notice.xml, notice.fileId + ".xml", samplePath("xsd/DP_UVUTOCH_1_985_00_01_03_01.xsd"));
        EXPECT_EQ(schema.exitCode, 0) << title << "\n" << schema.output;
        const std::string text = noticeUtf8Of(notice);
        // Each title has an organisation on one side and an entrepreneur on the other, so both
        // kinds of element must appear whichever of them is the seller.
        EXPECT_NE(text.find("<ЮЛ"), std::string::npos) << title;
        EXPECT_NE(text.find("<ИП ИННФЛ="), std::string::npos) << title;
    }
}

TEST(ClarificationNotice, Refusals) {
    const std::vector<uint8_t> seller = readFile(fixturePath("titles/seller_503.xml"));
    const std::string noSignature =
        "Нет подписи продавца под накладной — без неё уведомление об уточнении не собрать. "
        "Отклоните документ в личном кабинете ЭДО Лайт.";
    struct Case {
        bool signature;
        bool reason;
        std::string message;
    };
    // The middle row lacks both the signature and the reason and expects the signature message,
    // which fixes the order of the checks.
    const Case cases[] = {{false, true, noSignature},
                          {false, false, noSignature},
                          {true, false, "Укажите причину отказа — её увидит продавец."}};
    for (const Case& c : cases) {
        edo::EdoLiteAnswer a = refusal();
        if (!c.signature)
            a.sellerSignatures.clear();
        if (!c.reason)
            a.reason.clear();
        edo::OpStatus status;
        const edo::TitleFile notice = edo::buildClarificationNotice(seller, a, status);
        EXPECT_EQ(status.code, 16);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.detail, "");
        // A refusal leaves nothing to send: the id and the XML are empty, and the status alone
        // carries the outcome.
        EXPECT_TRUE(notice.fileId.empty());
        EXPECT_TRUE(notice.xml.empty());
    }
    edo::OpStatus status;
    // Signature and reason are present here, so the refusal comes from the title. It has no
    // participant ids of its own and its file id has only three parts, while
    // TitleWithoutBuyerGivesAnEmptyParticipant takes them from the third and fourth. The detail
    // returns the id that could not be used.
    const edo::TitleFile notice =
        edo::buildClarificationNotice(bytesOf("<Файл ИдФайл=\"A_B_C\"><Документ><СвСчФакт/>"
                                              "</Документ></Файл>"),
                                      refusal(), status);
    EXPECT_EQ(status.code, 16);
    EXPECT_EQ(status.detail, "A_B_C");
    EXPECT_TRUE(notice.xml.empty());
}

// An organisation is written only with a ten-digit INN and a КПП; if its name is missing, "-"
// stands in. An entrepreneur needs the ФИО element: a missing Имя becomes "-", and a missing
// Отчество is left out. When these conditions fail, the participant keeps its id and has no child
// element.
TEST(ClarificationNotice, ParticipantElementTable) {
    struct Case {
        const char* party; // XML of the party element, "" for none
        const char* expected;
    };
    const Case cases[] = {
        {"<СвПрод><ИдСв><СвЮЛУч НаимОрг=\"ООО &quot;А&quot;\" ИННЮЛ=\"7701234566\" "
         "КПП=\"770101001\"/></ИдСв></СвПрод>",
         "<ОтпрДок ИдУчастЭДО=\"2LT-S\"><ЮЛ НаимОрг=\"ООО &quot;А&quot;\" ИННЮЛ=\"7701234566\" "
         "КПП=\"770101001\"/>"
         "</ОтпрДок>"},
        {"<СвПрод><ИдСв><СвЮЛУч ИННЮЛ=\"7701234566\" КПП=\"770101001\"/></ИдСв></СвПрод>",
         "<ОтпрДок ИдУчастЭДО=\"2LT-S\"><ЮЛ НаимОрг=\"-\" ИННЮЛ=\"7701234566\" "
         "КПП=\"770101001\"/></ОтпрДок>"},
        {"<СвПрод><ИдСв><СвЮЛУч НаимОрг=\"А\" ИННЮЛ=\"7701234566\"/></ИдСв></СвПрод>",
         "<ОтпрДок ИдУчастЭДО=\"2LT-S\"></ОтпрДок>"},
        {"<СвПрод><ИдСв><СвЮЛУч НаимОрг=\"А\" ИННЮЛ=\"770123456\" КПП=\"770101001\"/></ИдСв></СвПрод>",
         "<ОтпрДок ИдУчастЭДО=\"2LT-S\"></ОтпрДок>"},
        {"<СвПрод><ИдСв><СвИП ИННФЛ=\"500100732259\"><ФИО Фамилия=\"Соколова\" "
         "Отчество=\"П\"/></СвИП></ИдСв></СвПрод>",
         "<ОтпрДок ИдУчастЭДО=\"2LT-S\"><ИП ИННФЛ=\"500100732259\"><ФИО Фамилия=\"Соколова\" Имя=\"-\" "
         "Отчество=\"П\"/></ИП></ОтпрДок>"},
        {"<СвПрод><ИдСв><СвИП ИННФЛ=\"500100732259\"><ФИО Фамилия=\"С\" Имя=\"А\"/></СвИП></ИдСв></СвПрод>",
         "<ОтпрДок ИдУчастЭДО=\"2LT-S\"><ИП ИННФЛ=\"500100732259\"><ФИО Фамилия=\"С\" "
         "Имя=\"А\"/></ИП></ОтпрДок>"},
        {"<СвПрод><ИдСв><СвИП ИННФЛ=\"500100732259\"/></ИдСв></СвПрод>",
         "<ОтпрДок ИдУчастЭДО=\"2LT-S\"></ОтпрДок>"},
        {"", "<ОтпрДок ИдУчастЭДО=\"2LT-S\"></ОтпрДок>"},
    };
    for (const Case& c : cases) {
        pugi::xml_document document;
        // For the empty string the document stays empty and first_child gives a null node, which
        // participantElement must accept as an absent party.
        document.load_string(c.party);
        EXPECT_EQ(edo::participantElement("ОтпрДок", "2LT-S", document.first_child()), c.expected) << c.party;
    }
}

TEST(ClarificationNotice, TitleWithoutBuyerGivesAnEmptyParticipant) {
    edo::OpStatus status;
    // The file id lists the receiver before the sender, so 2LT-B is the buyer and 2LT-S the
    // seller; in the notice's own id the seller comes first.
    const edo::TitleFile notice = edo::buildClarificationNotice(
        bytesOf(
            "<Файл ИдФайл=\"ON_X_2LT-B_2LT-S_1\" ВерсФорм=\"5.01\"><Документ><СвСчФакт/></Документ></Файл>"),
        refusal(), status);
    ASSERT_EQ(status.code, 0) << status.message;
    const std::string text = noticeUtf8Of(notice);
    EXPECT_NE(text.find("<УчастЭДО ИдУчастЭДО=\"2LT-B\"></УчастЭДО>"), std::string::npos);
    EXPECT_NE(text.find("<ОтпрДок ИдУчастЭДО=\"2LT-S\"></ОтпрДок>"), std::string::npos);
    EXPECT_TRUE(notice.fileId.starts_with("DP_UVUTOCH_2LT-S_2LT-B_"));
    // The UUID is not fixed in this test, so only the length is checked: an eight-digit date and
    // the 36 characters of a UUID.
    EXPECT_EQ(notice.fileId.size(), std::string("DP_UVUTOCH_2LT-S_2LT-B_YYYYMMDD_").size() + 36);
    // The one-string signer name is split at its spaces into surname, first name and patronymic.
    EXPECT_NE(
        text.find(
            "<Подписант Должн=\"Индивидуальный предприниматель\"><ФИО Фамилия=\"Соколова\" Имя=\"Анна\" "
            "Отчество=\"Петровна\"/></Подписант></Документ></Файл>"),
        std::string::npos);
    // The notice ends directly after the closing tag, without a final line break.
    EXPECT_NE(text.back(), '\n');
}

} // namespace
