#include "edo/core/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(Cp1251, EveryAssignedByteMatchesIconvAndRoundTrips) {
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/cp1251_all.bin";
    const std::string out = dir + "/cp1251_all.utf8";
    std::string all;
    for (int b = 0x01; b <= 0xFF; ++b) {
        if (b != 0x98)
            all.push_back(static_cast<char>(b));
    }
    std::ofstream(in, std::ios::binary) << all;
    ASSERT_EQ(std::system(("iconv -f WINDOWS-1251 -t UTF-8 " + in + " > " + out).c_str()), 0);
    const std::string expected = readFile(out);
    EXPECT_EQ(edo::cp1251ToUtf8(all), expected);
    EXPECT_EQ(edo::utf8ToCp1251(expected), all);
    for (char c : all) {
        const std::string one(1, c);
        EXPECT_EQ(edo::utf8ToCp1251(edo::cp1251ToUtf8(one)), one) << int(static_cast<unsigned char>(c));
    }
}

TEST(Cp1251, ToUtf8Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xC0\xE0", "\xD0\x90\xD0\xB0"},
        {"\x88", "\xE2\x82\xAC"},
        {"\xB9", "\xE2\x84\x96"},
        {"\x98", "?"},
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(edo::cp1251ToUtf8(in), out);
}

// Whole texts convert exactly as their bytes one by one (each byte's form is
// pinned against iconv above), whatever the byte's place among the eight-byte
// words the conversion works in; the byte overload gives the same.
TEST(Cp1251, TextsAndByteOverloadMatchByteByByteConversion) {
    auto byteByByte = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += edo::cp1251ToUtf8(std::string(1, c));
        return out;
    };
    std::vector<std::string> inputs;
    std::string all;
    for (int b = 0; b <= 0xFF; ++b) {
        inputs.emplace_back(1, static_cast<char>(b));
        all.push_back(static_cast<char>(b));
    }
    inputs.push_back(all);
    inputs.emplace_back(all.rbegin(), all.rend());
    // A letter, a three-byte sign, the unassigned byte, NUL and a high ASCII
    // byte at every place of texts up to three words long.
    for (const char special : {'\xC0', '\xB9', '\x98', '\0', '\x7F', '\xFF'}) {
        for (size_t length = 1; length <= 24; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = special;
                inputs.push_back(text);
            }
        }
    }
    // Byte runs that would be broken or overlong UTF-8 are plain Windows-1251.
    for (const char* text : {"\xC0\xA2x", "\xE0\x80\xBC", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xD0",
                             "<\xCA\xC8\xC7>0104601234567890215abcDEF\x1D"
                             "91EE06</\xCA\xC8\xC7>"}) {
        inputs.emplace_back(text);
    }
    std::string mixed;
    for (int i = 0; i < 1000; ++i)
        mixed += i % 7 == 0 ? std::string("\xEF\xF0\xE8\xE2\xE5\xF2 \xB9 ") : std::string(1 + i % 13, 'x');
    inputs.push_back(mixed);

    for (const std::string& in : inputs) {
        const std::string expected = byteByByte(in);
        EXPECT_EQ(edo::cp1251ToUtf8(in), expected) << in;
        EXPECT_EQ(edo::cp1251ToUtf8(edo::toBytes(in)), expected) << in;
    }
    EXPECT_EQ(edo::cp1251ToUtf8(std::vector<uint8_t>{}), "");
}

TEST(Utf8ToCp1251, StrictDecodingNeverYieldsAscii) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xE2\x82\xAC", "\x88"},
        {"\xC3\xA9", "?"},            // not in the code page
        {"\xF0\x9F\x98\x80", "????"}, // four-byte character
        {"\x80", "?"},                // lone continuation byte
        {"\xD0", "?"},                // lead byte at the very end
        {"\xE2\x82", "??"},           // cut three-byte sequence
        {"\xC1\x81", "??"},           // overlong 'A'
        {"\xC0\xA2x", "??x"},         // overlong '"'
        {"\xC0\xBC", "??"},           // overlong '<'
        {"\xE0\x80\xBC", "???"},      // three-byte overlong '<'
        {"\xE0\x81\x81", "???"},      // three-byte overlong 'A'
        {"\xED\xA0\x80", "???"},      // surrogate D800
        {"\xF4\x90\x80\x80", "????"}, // above U+10FFFF
        {"\xD0\x41", "?A"},           // lead followed by ASCII: the ASCII survives
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xCF\xF0\xE8"},
        {"<\"&", "<\"&"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(edo::utf8ToCp1251(in), out) << in;
}

TEST(XmlEncodingOf, DeclarationSniffing) {
    auto bytes = [](const std::string& s) { return edo::toBytes(s); };
    const std::string late = std::string(189, ' ') + "<?xml encoding=\"windows-1251\"?>";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>", "windows-1251"},
        {"<?xml version='1.0' encoding='UTF-8'?><a/>", "utf-8"},
        {"<?xml version=\"1.0\"?><a/>", "utf-8"},
        {"<a>x</a>", "utf-8"}, // 8 bytes
        {"<?xml encoding=\"\"?>", ""},
        {"<?xml ENCODING=\"cp1251\"?>", "utf-8"},        // case-sensitive attribute
        {"<?xml encoding=\"WIN\xC0-1\"?>", "win\xC0-1"}, // only ASCII letters are lowered
        {"xxxxxx encoding=\"", "utf-8"},                 // quote is the last byte
        {"xxxxxx encoding=\"abc", "utf-8"},              // no closing quote
        {late, "utf-8"},                                 // value crosses byte 200
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(edo::xmlEncodingOf(bytes(in)), out) << in;
    ASSERT_EQ(late.find("encoding="), 195u);
}

TEST(Bytes, CopiesKeepZeroBytes) {
    const std::string s("a\0\xFF", 3);
    EXPECT_EQ(edo::toBytes(s), (std::vector<uint8_t>{'a', 0, 0xFF}));
    EXPECT_EQ(edo::bytesToString(edo::toBytes(s)), s);
}

TEST(Base64, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(edo::base64Encode(edo::toBytes(in)), out);
        EXPECT_EQ(edo::base64Decode(out), edo::toBytes(in)) << out;
    }
}

// The decoder reads the URL-safe alphabet too and skips whatever is not
// Base64 (padding, blanks, line breaks) instead of failing.
TEST(Base64, LenientDecoding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"__79", "\xFF\xFE\xFD"},
        {"-_-_", "\xFB\xFF\xBF"},
        {"Zm9v\r\nYmFy", "foobar"},
        {" Z m 9 v ", "foo"},
        {"Zm9vYg", "foob"},  // no padding
        {"Zm9vY", "foo"},    // leftover bits dropped
        {"====", ""},
        {"Zg==Zg==", "f\x06`"}, // padding in the middle is skipped like any other character
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(edo::base64Decode(in), edo::toBytes(out)) << in;
}

TEST(PartyLabel, NameInnAndKpp) {
    struct Case {
        std::string name, inn, kpp, label;
    };
    const std::vector<Case> cases = {
        {"ООО Ромашка", "7701234567", "770101001", "ООО Ромашка · ИНН 7701234567 / КПП 770101001"},
        {"ИП Иванов", "500100732259", "", "ИП Иванов · ИНН 500100732259"},
        {"", "", "770101001", "(без наименования) / КПП 770101001"},
        {"", "", "", "(без наименования)"},
    };
    for (const Case& c : cases) {
        edo::PartyInfo p;
        p.name = c.name;
        p.inn = c.inn;
        p.kpp = c.kpp;
        EXPECT_EQ(edo::partyLabel(p), c.label);
    }
}
