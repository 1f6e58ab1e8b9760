/*
 * Checks how the XML of a seller's title becomes a SellerTitleInfo, which inputs are refused with
 * which code, message and detail, and how UUIDs are formed. Bytes go to readSellerTitle, which
 * parses them into the caller's pugi document and fills info and status. The document is kept
 * alive beside info, because pugixml nodes are only handles into the document they came from.
 * Participant ids come from the exchange block first and otherwise from the file id, split at
 * underscores with the buyer third and the seller fourth. The UUID source is shared by the whole
 * process, so a test that replaces it has to put the default back.
 */
#include "edo/formats/seller_title.h"

#include <gtest/gtest.h>

#include <set>

#include "formats_test_support.h"

namespace {

using formats_test::bytesOf;
using formats_test::fixturePath;
using formats_test::readFile;
using formats_test::samplePath;

// The values one title must yield. Rows are filled by position and most fields are plain strings,
// so two swapped values still compile and show up only as a failed comparison. The file id is
// compared by its ending alone, and the last two flags tell whether the seller and buyer nodes
// were found.
struct Expected {
    const char* file;
    const char* fileIdEnd;
    const char* formatVersion;
    const char* function;
    const char* number;
    const char* date;
    const char* infoDate;
    const char* infoTime;
    const char* operationKind;
    bool corrected;
    const char* sellerId;
    const char* buyerId;
    bool hasSeller;
    bool hasBuyer;
};

// The path is passed separately because fixtures and samples live in different folders; the file
// name in the row serves only to label failures. A failed ASSERT leaves just this function, so the
// caller goes on to its next title.
void expectTitle(const std::string& path, const Expected& e) {
    SCOPED_TRACE(e.file);
    const std::vector<uint8_t> bytes = readFile(path);
    // readFile gives empty bytes for a missing file, which would otherwise look like a parsing
    // error.
    ASSERT_FALSE(bytes.empty()) << path;
    pugi::xml_document document;
    edo::SellerTitleInfo info;
    edo::OpStatus status;
    ASSERT_TRUE(edo::readSellerTitle(bytes, document, info, status))
        << status.message << " " << status.detail;
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(info.fileId.ends_with(e.fileIdEnd)) << info.fileId;
    EXPECT_EQ(info.formatVersion, e.formatVersion);
    EXPECT_EQ(info.function, e.function);
    EXPECT_EQ(info.number, e.number);
    EXPECT_EQ(info.date, e.date);
    EXPECT_EQ(info.infoDate, e.infoDate);
    EXPECT_EQ(info.infoTime, e.infoTime);
    EXPECT_EQ(info.operationKind, e.operationKind);
    EXPECT_EQ(info.corrected, e.corrected);
    EXPECT_EQ(info.sellerId, e.sellerId);
    EXPECT_EQ(info.buyerId, e.buyerId);
    EXPECT_EQ(static_cast<bool>(info.sellerNode), e.hasSeller);
    EXPECT_EQ(static_cast<bool>(info.buyerNode), e.hasBuyer);
    // The name is empty for a function the reader does not know, so this helper suits only titles
    // with one of the known functions.
    EXPECT_FALSE(info.documentName.empty());
}

TEST(SellerTitle, ReadsTheFixtures) {
    expectTitle(fixturePath("titles/seller_503.xml"),
                {"seller_503.xml", "_4c7c1a52-3a7f-4c49-9a67-0d5e8b2f4f11", "5.03", "СЧФДОП", "А-125",
                 "01.03.2024", "01.03.2024", "10.15.00", "Продажа", false, "2LT-SELLER-0002",
                 "2LT-BUYER-0001", true, true});
    // Expects the same values as the first fixture apart from the end of the file id and the
    // correction flag.
    expectTitle(fixturePath("titles/seller_503_corrected.xml"),
                {"seller_503_corrected.xml", "_9d0e2b61-5c3a-4f7e-8a1b-2c3d4e5f6a7b", "5.03", "СЧФДОП",
                 "А-125", "01.03.2024", "01.03.2024", "10.15.00", "Продажа", true, "2LT-SELLER-0002",
                 "2LT-BUYER-0001", true, true});
}

TEST(SellerTitle, ReadsTheRealWorldTitles) {
    // In these file names the buyer's id stands before the seller's, so the expected sellerId is
    // the second of the two. The third title repeats the number and times of the first and differs
    // in its file id and correction flag. The document date and the date of the file itself are
    // separate values: the fourth title has 20.05.2020 and 04.06.2020. The 5.01 titles have no
    // operation kind, which reads as an empty string and not as a failure.
    const Expected titles[] = {
        {"ON_NSCHFDOPPR_2LT-600006439_2LT-600003352_20210426_0dc17582-d11d-4a4d-8e25-816d59870ef4.xml",
         "0dc17582-d11d-4a4d-8e25-816d59870ef4", "5.01", "СЧФДОП", "123", "26.04.2021", "26.04.2021",
         "16.57.32", "", false, "2LT-600003352", "2LT-600006439", true, true},
        {"ON_NSCHFDOPPR_2LT-600003352_2LT-600006439_20210426_afb6cce6-6cb9-4147-bc2f-689be4fd2198.xml",
         "afb6cce6-6cb9-4147-bc2f-689be4fd2198", "5.01", "СЧФДОП", "321", "26.04.2021", "26.04.2021",
         "17.18.35", "", false, "2LT-600006439", "2LT-600003352", true, true},
        {"ON_NSCHFDOPPR_2LT-600006439_2LT-600003352_20210426_a5011718-844e-4bba-b15c-a1c15e49a691.xml",
         "a5011718-844e-4bba-b15c-a1c15e49a691", "5.01", "СЧФДОП", "123", "26.04.2021", "26.04.2021",
         "16.57.32", "", true, "2LT-600003352", "2LT-600006439", true, true},
        {"ON_NSCHFDOPPR_2BM-7707049388-2012052807482517145600000000000_2BM-7714186804-997150001-"
         "201803160155224912276_20200604_c3fc4e4f-bc0d-4baf-88c8-c6f1c2e037d5.xml",
         "c3fc4e4f-bc0d-4baf-88c8-c6f1c2e037d5", "5.01", "СЧФ", "P20062045", "20.05.2020", "04.06.2020",
         "09.51.58", "", false, "2BM-7714186804-997150001-201803160155224912276",
         "2BM-7707049388-2012052807482517145600000000000", true, true},
        // UTF-8; the exchange block's ids win over those of the file id.
        {"EdoLite_Chapter_3_1_SampleUpd.xml", "99933cc4-710d-4a6f-aa1c03203dc8f6c4", "5.01", "СЧФ", "5556",
         "21.11.2019", "24.11.2019", "13.46.16", "", false, "2LT-600000078", "2LT-354", true, true},
        // 5.02: no exchange block, the ids come from the file id.
        {"generate_utd970_05_02_01_title0_resp.xml", "_1_1_0_0_1_00", "5.02", "СЧФДОП", "123", "01.02.2023",
         "13.07.2024", "11.32.07", "СвПер-ВидОпер", false, "2BM-9681265956-968101000-202207281000014689156",
         "2BM-9677800047-967701000-202207281004154081709", true, true},
    };
    for (const Expected& e : titles)
        expectTitle(samplePath(std::string("upd/") + e.file), e);
}

TEST(SellerTitle, DocumentNameByFunction) {
    struct Case {
        const char* function;
        const char* expected;
    };
    // An unknown function such as КСЧФ does not make the title unreadable; it only leaves the
    // document name empty.
    const Case cases[] = {
        {"СЧФДОП",
         "Счет-фактура и документ об отгрузке товаров (выполнении работ), передаче имущественных прав "
         "(документ об оказании услуг)"},
        {"ДОП",
         "Документ об отгрузке товаров (выполнении работ), передаче имущественных прав (документ об оказании "
         "услуг)"},
        {"СЧФ", "Счет-фактура"},
        {"КСЧФ", ""},
    };
    for (const Case& c : cases) {
        // Besides the function, this is close to the least a title needs: a file id with both
        // participants, the document and its invoice element. Here the number sits in НомерСчФ,
        // while a later test finds it in НомерДок, so both attribute names must be understood.
        const std::string xml = std::string("<Файл ИдФайл=\"A_B_2LT-C_2LT-D\"><Документ Функция=\"") +
                                c.function +
                                "\"><СвСчФакт НомерСчФ=\"7\" ДатаСчФ=\"02.03.2024\"/></Документ></Файл>";
        pugi::xml_document document;
        edo::SellerTitleInfo info;
        edo::OpStatus status;
        ASSERT_TRUE(edo::readSellerTitle(bytesOf(xml), document, info, status)) << c.function;
        EXPECT_EQ(info.documentName, c.expected) << c.function;
        EXPECT_EQ(info.number, "7");
        EXPECT_EQ(info.date, "02.03.2024");
        // There is no seller block in this XML, and the title is still accepted with an empty
        // node.
        EXPECT_FALSE(info.sellerNode);
    }
}

TEST(SellerTitle, ParticipantIds) {
    struct Case {
        const char* fileId;
        const char* exchange; // attributes of СвУчДокОбор, or nullptr for none
        const char* sellerId;
        const char* buyerId;
    };
    // The pieces are counted from the left: ON, X, BUY1, SELL give BUY1 as buyer and SELL as
    // seller, and what follows is ignored. An empty piece still takes a place, as in
    // "A__2BM-B_2BM-C". Each side falls back on its own: an empty ИдОтпр takes the seller from the
    // file id while the buyer stays with the block. When the block names both, a file id of only
    // two pieces is enough.
    const Case cases[] = {
        {"ON_X_BUY1_SELL_20240301_u", nullptr, "SELL", "BUY1"},
        {"ON_X_BUY1_SELL", nullptr, "SELL", "BUY1"},
        {"A__2BM-B_2BM-C", nullptr, "2BM-C", "2BM-B"},
        {"ON_X_BUY1_SELL", "ИдОтпр=\"2LT-S2\" ИдПол=\"2LT-B2\"", "2LT-S2", "2LT-B2"},
        {"ON_X_BUY1_SELL", "ИдОтпр=\"\" ИдПол=\"2LT-B2\"", "SELL", "2LT-B2"},
        {"ONE_TWO", "ИдОтпр=\"2LT-S2\" ИдПол=\"2LT-B2\"", "2LT-S2", "2LT-B2"},
    };
    for (const Case& c : cases) {
        std::string xml =
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Файл ИдФайл=\"") + c.fileId + "\">";
        // A null pointer leaves the element out entirely, which is a different case from an
        // element with an empty attribute.
        if (c.exchange != nullptr)
            xml += std::string("<СвУчДокОбор ") + c.exchange + "/>";
        xml += "<Документ><СвСчФакт/></Документ></Файл>";
        pugi::xml_document document;
        edo::SellerTitleInfo info;
        edo::OpStatus status;
        ASSERT_TRUE(edo::readSellerTitle(bytesOf(xml), document, info, status)) << c.fileId;
        EXPECT_EQ(info.sellerId, c.sellerId) << c.fileId;
        EXPECT_EQ(info.buyerId, c.buyerId) << c.fileId;
    }
}

// A seller's participant ids and file id go into the answer's file id and
// from there into file names and the headers of uploads: only 4 to 46 Latin
// letters, digits and '-' pass as ids, and a file id with a control
// character, a quote or a path separator is refused as well (code 15).
TEST(SellerTitle, IdsThatCouldBreakOutAreRefused) {
    const std::string message = "В накладной недопустимый идентификатор участника ЭДО: ожидаются от 4 до 46 "
                                "латинских букв, цифр и «-».";
    const std::string fileIdMessage = "В накладной недопустимый идентификатор файла: в нём есть управляющий "
                                      "символ, кавычка или разделитель папок.";
    struct Row {
        std::string name;
        std::string fileId;
        std::string exchange; // attributes of СвУчДокОбор
        std::string message;  // empty: accepted
        std::string detail;
    };
    // The upper bound is a length that really occurs: seller ids in the sample titles above have
    // exactly 46 characters. One more letter, in the "too long" row, must be refused.
    const std::string longest(46, 'A');
    // The character references put real control characters into the values; a raw line break
    // inside an attribute would be turned into a blank by the XML parser. In the detail each
    // control character is shown as "?", so a carriage return with a line feed gives two, while
    // quotes and Cyrillic letters stay readable. Ids cut from the file id meet the same check as
    // those of the exchange block, as the ";rm" row shows. The last two rows mark the accepted
    // bounds, 4 and 46 characters, and lower-case letters pass too.
    const Row rows[] = {
        {"header line in ИдОтпр", "ON_X_2LT-B_2LT-S",
         "ИдОтпр=\"2LT-S&#13;&#10;Content-Type: text/evil\" ИдПол=\"2LT-B\"", message,
         "2LT-S??Content-Type: text/evil"},
        {"quote in ИдПол", "ON_X_2LT-B_2LT-S", "ИдОтпр=\"2LT-S\" ИдПол=\"2LT-&quot;B\"", message, "2LT-\"B"},
        {"blank in ИдПол", "ON_X_2LT-B_2LT-S", "ИдОтпр=\"2LT-S\" ИдПол=\"2LT B\"", message, "2LT B"},
        {"Cyrillic letter", "ON_X_2LT-B_2LT-S", "ИдОтпр=\"2LT-Ж\" ИдПол=\"2LT-B\"", message, "2LT-Ж"},
        {"id piece of the file id", "ON_X_2LT-B_2LT-S;rm", "", message, "2LT-S;rm"},
        {"too short", "ON_X_2LT-B_2LT-S", "ИдОтпр=\"2LT\" ИдПол=\"2LT-B\"", message, "2LT"},
        {"too long", "ON_X_2LT-B_2LT-S", "ИдОтпр=\"" + longest + "A\" ИдПол=\"2LT-B\"", message,
         longest + "A"},
        {"line break in the file id", "ON_X_2LT-B_2LT-S_1&#10;X", "", fileIdMessage, "ON_X_2LT-B_2LT-S_1?X"},
        {"quote in the file id", "ON_X_2LT-B_2LT-S_&quot;", "", fileIdMessage, "ON_X_2LT-B_2LT-S_\""},
        {"path in the file id", "ON_X_2LT-B_2LT-S_../x", "", fileIdMessage, "ON_X_2LT-B_2LT-S_../x"},
        {"shortest", "ON_X_2LT-B_2LT-S", "ИдОтпр=\"2LTS\" ИдПол=\"2LTB\"", "", ""},
        {"longest", "ON_X_2LT-B_2LT-S", "ИдОтпр=\"" + longest + "\" ИдПол=\"2LT-b-0\"", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string xml = "<Файл ИдФайл=\"" + row.fileId + "\">";
        if (!row.exchange.empty())
            xml += "<СвУчДокОбор " + row.exchange + "/>";
        xml += "<Документ><СвСчФакт/></Документ></Файл>";
        pugi::xml_document document;
        edo::SellerTitleInfo info;
        edo::OpStatus status;
        // The empty message marks an accepted row: reading returns true, the code is 0, and
        // message and detail stay empty. EXPECT is used throughout so that one failing row does
        // not hide the rest.
        EXPECT_EQ(edo::readSellerTitle(bytesOf(xml), document, info, status), row.message.empty());
        EXPECT_EQ(status.code, row.message.empty() ? 0 : 15);
        EXPECT_EQ(status.message, row.message);
        EXPECT_EQ(status.detail, row.detail);
    }
}

TEST(SellerTitle, Refusals) {
    struct Case {
        std::string xml;
        int code;
        const char* message;
        const char* detail;
    };
    // Code 15 here means the bytes are not readable XML; 16 means well-formed XML that cannot be
    // answered, either because it is not a seller's title or because a participant is missing.
    const char* notXml = "Накладная продавца не читается как XML.";
    const char* notTitle = "Это не титул продавца УПД — ответить на него нельзя.";
    const char* noIds = "В накладной не нашлись идентификаторы участников ЭДО — ответ некому адресовать.";
    // The root must be Файл, Документ must be its direct child, and СвСчФакт must be present, so
    // an extra wrapper is enough for a refusal. A file id of three pieces gives neither
    // participant, although the buyer's place is filled. With only ИдОтпр added the buyer is still
    // missing; that is reported before the one-letter "S" is judged for its length. The detail
    // then carries the file id.
    const Case cases[] = {
        {"", 15, notXml, ""},
        {"<Файл><Документ>", 15, notXml, ""},
        {"<Корень><Документ><СвСчФакт/></Документ></Корень>", 16, notTitle, ""},
        {"<Файл ИдФайл=\"A_B_C_D\"><Документ/></Файл>", 16, notTitle, ""},
        {"<Файл ИдФайл=\"A_B_C_D\"><Обёртка><Документ><СвСчФакт/></Документ></Обёртка></Файл>", 16, notTitle,
         ""},
        {"<Файл ИдФайл=\"A_B_C\"><Документ><СвСчФакт/></Документ></Файл>", 16, noIds, "A_B_C"},
        {"<Файл ИдФайл=\"A_B_C\"><СвУчДокОбор ИдОтпр=\"S\"/><Документ><СвСчФакт/></Документ></Файл>", 16,
         noIds, "A_B_C"},
    };
    for (const Case& c : cases) {
        pugi::xml_document document;
        edo::SellerTitleInfo info;
        edo::OpStatus status;
        EXPECT_FALSE(edo::readSellerTitle(bytesOf(c.xml), document, info, status)) << c.xml;
        EXPECT_EQ(status.code, c.code) << c.xml;
        EXPECT_EQ(status.message, c.message) << c.xml;
        EXPECT_EQ(status.detail, c.detail) << c.xml;
    }
    // The buyer's title among the samples is not a seller's title.
    pugi::xml_document document;
    edo::SellerTitleInfo info;
    edo::OpStatus status;
    EXPECT_FALSE(edo::readSellerTitle(readFile(samplePath("upd/generate_utd970_05_02_01_title1_resp.xml")),
                                      document, info, status));
    // The message matters here: a missing sample would also be refused, but as unreadable XML.
    EXPECT_EQ(status.message, notTitle);
}

// The first text is written in hex escapes because this source file is UTF-8. Its element and
// attribute names are in windows-1251 as well as the value, so without conversion not even the
// root element would be recognised.
TEST(SellerTitle, EncodingIsTakenFromTheDeclaration) {
    // "Ромашка" in windows-1251, declared in capitals, is converted.
    const std::string cp1251 = "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>"
                               "<\xD4\xE0\xE9\xEB \xC8\xE4\xD4\xE0\xE9\xEB=\"A_B_2LT-C_2LT-D\">"
                               "<\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2><\xD1\xE2\xD1\xF7\xD4\xE0\xEA\xF2 "
                               "\xCD\xEE\xEC\xE5\xF0\xC4\xEE\xEA=\"\xD0\xEE\xEC\xE0\xF8\xEA\xE0\"/>"
                               "</\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2></\xD4\xE0\xE9\xEB>";
    pugi::xml_document document;
    edo::SellerTitleInfo info;
    edo::OpStatus status;
    ASSERT_TRUE(edo::readSellerTitle(bytesOf(cp1251), document, info, status)) << status.message;
    EXPECT_EQ(info.number, "Ромашка");

    // A UTF-8 title without a declaration is taken as it is.
    pugi::xml_document utf8Document;
    // info still holds the number from the first title, so the check below also shows that a
    // second read replaces it.
    ASSERT_TRUE(edo::readSellerTitle(
        bytesOf("<Файл ИдФайл=\"A_B_2LT-C_2LT-D\"><Документ><СвСчФакт НомерДок=\"№ 5\"/></Документ></Файл>"),
        utf8Document, info, status));
    EXPECT_EQ(info.number, "№ 5");
}

TEST(SellerTitle, NestedOperationAndDirectCorrection) {
    // Both wrapped elements sit one level deeper than usual, and the reader treats them
    // differently: the operation is searched for at depth below СвПродПер, the correction is not.
    const std::string xml =
        "<Файл ИдФайл=\"A_B_2LT-C_2LT-D\"><Документ><СвСчФакт><Обёртка><ИспрДок/></Обёртка></СвСчФакт>"
        "<СвПродПер><Обёртка><СвПер ВидОпер=\"Возврат\"/></Обёртка></СвПродПер>"
        "</Документ></Файл>";
    pugi::xml_document document;
    edo::SellerTitleInfo info;
    edo::OpStatus status;
    ASSERT_TRUE(edo::readSellerTitle(bytesOf(xml), document, info, status));
    EXPECT_EQ(info.operationKind, "Возврат");
    EXPECT_FALSE(info.corrected); // only a direct child of СвСчФакт counts
}

TEST(SellerTitle, NewUuidForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string uuid = edo::newUuid();
        // Guards the indexing below: 32 hexadecimal digits and 4 dashes make 36 characters.
        ASSERT_EQ(uuid.size(), 36u);
        for (size_t at = 0; at < uuid.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23)
                EXPECT_EQ(uuid[at], '-') << uuid;
            else
                EXPECT_NE(std::string("0123456789abcdef").find(uuid[at]), std::string::npos) << uuid;
        }
        // This digit holds the version, 4 for a random UUID. The digit at 19 holds the variant,
        // whose two fixed top bits leave only 8, 9, a and b.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        seen.insert(uuid);
    }
    // With 122 random bits in each value, a repeat among 50 points to a broken source and not to
    // chance.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(SellerTitle, NewUuidBitsFromTheRandomSource) {
    {
        // The block ends the guard's life before the next source is set, so its destructor cannot
        // clear that one later.
        formats_test::UuidGuard fixed;
        // One call of the source supplies one byte. The seventh byte 0x66 becomes 0x46 to carry
        // the version, while the ninth, 0x88, already has the variant bits and stays.
        EXPECT_EQ(edo::newUuid(), "00112233-4455-4677-8899-aabbccddeeff");
    }
    // Only the low eight bits of each returned number are used. With all bits set, the version
    // byte goes from 0xFF to 0x4F and the variant byte from 0xFF to 0xBF.
    edo::setUuidRandomSource([] { return 0xFFFFFFFFu; });
    EXPECT_EQ(edo::newUuid(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    // An empty function brings back the default source; otherwise every later UUID in this process
    // would be the same constant.
    edo::setUuidRandomSource({});
    EXPECT_NE(edo::newUuid(), edo::newUuid());
}

} // namespace

namespace {

// The seller's title fixtures are kept valid against the official 5.03 schema.
TEST(SellerTitle, FixturesFollowTheOfficialSchema) {
    for (const char* fixture : {"titles/seller_503.xml", "titles/seller_503_corrected.xml"}) {
        // Needs xmllint on PATH: if it cannot be started, runTool leaves the exit code at -1 and
        // the test fails instead of being skipped. Both fixtures are written under the same name
        // in the working folder, which works because they are checked one after the other.
        const formats_test::ToolResult result =
            formats_test::xmllint(readFile(fixturePath(fixture)), "seller_schema_check.xml",
                                  samplePath("xsd/ON_NSCHFDOPPR_1_997_01_05_03_05.xsd"));
        // xmllint returns 0 only when the file is well-formed and valid against the schema; its
        // collected output names the offending element otherwise.
        EXPECT_EQ(result.exitCode, 0) << fixture << "\n" << result.output;
    }
}

} // namespace
