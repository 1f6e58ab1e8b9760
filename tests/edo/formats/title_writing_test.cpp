#include "edo/formats/title_writing.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "formats_test_support.h"

namespace {

using formats_test::ClockGuard;
using formats_test::TimeZoneGuard;

TEST(TitleWriting, XmlEscapeAndAttr) {
    EXPECT_EQ(edo::xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // Tab, line feed and carriage return stay; other control characters
    // (a seller's "&#1;" read by the parser) would make the answer ill-formed.
    EXPECT_EQ(edo::xmlEscape(std::string("\x01\tж\n\r\x1f", 7)), std::string("?\tж\n\r?", 7));
    EXPECT_EQ(edo::xmlAttr("А", ""), "");
    EXPECT_EQ(edo::xmlAttr("А", "x\"y"), " А=\"x&quot;y\"");
}

// An attribute value read back by an XML reader equals what was written:
// tabs, line feeds and carriage returns too, which a reader would otherwise
// turn into blanks.
TEST(TitleWriting, AttributeValuesReadBackAsWritten) {
    const std::string values[] = {"a\tb",   "line 1\nline 2", "cr\r\nlf",
                                  "\t\r\n", "<&\"'>\tx",      "Склад №1\n  ряд 2"};
    for (const std::string& value : values) {
        const std::string xml = "<a" + edo::xmlAttr("v", value) + "/>";
        pugi::xml_document document;
        ASSERT_TRUE(document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
            << xml;
        EXPECT_EQ(std::string(document.child("a").attribute("v").value()), value) << xml;
    }
    EXPECT_EQ(edo::xmlAttr("v", "a\tb\nc\rd"), " v=\"a&#9;b&#10;c&#13;d\"");
}

TEST(TitleWriting, ToCp1251Bytes) {
    const std::pair<std::string, std::string> exact[] = {
        {"Аа", "\xC0\xE0"}, {"€№", "\x88\xB9"}, {"é", "?"}, {"", ""}};
    for (const auto& [utf8, cp1251] : exact)
        EXPECT_EQ(edo::bytesToString(edo::toCp1251Bytes(utf8)), cp1251) << utf8;
    // Broken or overlong UTF-8 and characters beyond the code page give only
    // question marks; an overlong form of the double quote never becomes one.
    for (const std::string utf8 : {"\xF0\x9F\x98\x80", "\xC0\xA2", "\xE0\x80\xA2", "\x80", "\xD0"}) {
        const std::string bytes = edo::bytesToString(edo::toCp1251Bytes(utf8));
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find_first_not_of('?'), std::string::npos) << bytes;
    }
}

TEST(TitleWriting, Utf8Left) {
    EXPECT_EQ(edo::utf8Left("абвгд", 3), "абв");
    EXPECT_EQ(edo::utf8Left("абвгд", 3).size(), 6u);
    EXPECT_EQ(edo::utf8Left("абв", 10), "абв");
    EXPECT_EQ(edo::utf8Left("абв", 3), "абв");
    EXPECT_EQ(edo::utf8Left("abc", 0), "");
    EXPECT_EQ(edo::utf8Left("a€b", 2), "a€");
    EXPECT_EQ(edo::utf8Left("", 5), "");
}

TEST(TitleWriting, FormatLocalTimeUsesTheZoneAndTheClock) {
    TimeZoneGuard zone("Europe/Moscow");
    // 14 November 2023, 22:13:20 UTC is already the 15th in Moscow.
    EXPECT_EQ(edo::formatLocalTime(1700000000, "%Y%m%d"), "20231115");
    EXPECT_EQ(edo::formatLocalTime(1700000000, "%d.%m.%Y"), "15.11.2023");
    EXPECT_EQ(edo::formatLocalTime(1700000000, "%H.%M.%S"), "01.13.20");
    ClockGuard clock(1709280000); // 1 March 2024, 08:00 UTC
    EXPECT_EQ(edo::formatLocalTime(0, "%d.%m.%Y %H.%M.%S"), "01.03.2024 11.00.00");
    EXPECT_EQ(edo::formatLocalTime(-5, "%H"), "11");
    // The result is cut at 31 bytes: strftime gives nothing for a longer text.
    EXPECT_LE(edo::formatLocalTime(1700000000, "%Y%Y%Y%Y%Y%Y%Y%Y%Y").size(), 31u);
}

TEST(TitleWriting, FioElementTable) {
    struct Case {
        const char* fullName;
        const char* expected;
    };
    const Case cases[] = {
        {"Иванов Иван Иванович", "<ФИО Фамилия=\"Иванов\" Имя=\"Иван\" Отчество=\"Иванович\"/>"},
        {"  Иванов \t  Иван  ", "<ФИО Фамилия=\"Иванов\" Имя=\"Иван\"/>"},
        {"", "<ФИО Фамилия=\"-\" Имя=\"-\"/>"},
        {" \t ", "<ФИО Фамилия=\"-\" Имя=\"-\"/>"},
        {"Иванов", "<ФИО Фамилия=\"Иванов\" Имя=\"-\"/>"},
        {"Ли Мин Хо Оглы", "<ФИО Фамилия=\"Ли\" Имя=\"Мин\" Отчество=\"Хо Оглы\"/>"},
        {"O'Neil Jack", "<ФИО Фамилия=\"O&apos;Neil\" Имя=\"Jack\"/>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::fioElement(c.fullName), c.expected) << c.fullName;
}

TEST(TitleWriting, PartyAttributes) {
    edo::PartyInfo entrepreneur;
    entrepreneur.inn = "500100732259";
    entrepreneur.kpp = "770101001";
    entrepreneur.name = "ИП Соколова";
    EXPECT_EQ(edo::partyAttributes(entrepreneur), " ИННФЛ=\"500100732259\" НаимОрг=\"ИП Соколова\"");
    edo::PartyInfo company;
    company.inn = "7701234566";
    company.kpp = "770101001";
    company.name = "ООО \"Ромашка\"";
    EXPECT_EQ(edo::partyAttributes(company),
              " ИННЮЛ=\"7701234566\" КПП=\"770101001\" НаимОрг=\"ООО &quot;Ромашка&quot;\"");
    EXPECT_EQ(edo::partyAttributes(edo::PartyInfo{}), "");
}

TEST(TitleWriting, TitleFileIdTable) {
    TimeZoneGuard zone("Europe/Moscow"); // the date is the UTC one whatever the zone
    EXPECT_EQ(edo::titleFileId("ON_NSCHFDOPPOK", "2AA", "2BB", 1700000000),
              "ON_NSCHFDOPPOK_2AA_2BB_20231114_1700000000");
    EXPECT_EQ(edo::titleFileId("ON_NSCHFDOPPOK", "", "", 0), "ON_NSCHFDOPPOK_NA_NA_00000000_0");
    EXPECT_EQ(edo::titleFileId("P", "", "2BB", -7), "P_NA_2BB_00000000_-7");
}

} // namespace
