#include "edo/core/marking.h"

#include <gtest/gtest.h>

namespace {
const std::string kGtin = "04601234567890";
const std::string GS = "\x1D";
} // namespace

TEST(ParseMarkingCode, Table) {
    struct Case {
        std::string code;
        std::string separator;
        std::optional<edo::MarkCode> expected;
    };
    const std::vector<Case> cases = {
        {"01" + kGtin + "21ABCDEFGHIJKLM" + GS + "91EE06" + GS + "92abcdefgh", "",
         edo::MarkCode{kGtin, "ABCDEFGHIJKLM"}},
        {"01" + kGtin + "21ABCDEFGHIJKLM91EE0692abcdefgh", "", edo::MarkCode{kGtin, "ABCDEFGHIJKLM"}},
        {"]d201" + kGtin + "21ABC123491FFD092xyzxyz", "", edo::MarkCode{kGtin, "ABC1234"}},
        {"01" + kGtin + "21ABCDEF93abcd", "", edo::MarkCode{kGtin, "ABCDEF"}},
        {"01" + kGtin + "21ABCDEF91x93y", "", edo::MarkCode{kGtin, "ABCDEF"}},
        {"01" + kGtin + "21A91BCDEFG93ab12", "", edo::MarkCode{kGtin, "A91BCDEFG93ab12"}},
        {"01" + kGtin + "21ABCDE92", "", edo::MarkCode{kGtin, "ABCDE92"}}, // "92" at position 5
        {"0112345", "", edo::MarkCode{"00000000012345", ""}},
        {"01A2345", "", edo::MarkCode{"A2345", ""}}, // not all digits: not padded
        {"21ABCDEF", "", edo::MarkCode{"", "ABCDEF"}},
        {"abc", "", std::nullopt},
        {"0", "", std::nullopt},
        {"", "", std::nullopt},
        {"01" + kGtin + "17260101" + "21XYZ", "", edo::MarkCode{kGtin, "XYZ"}},
        {"01" + kGtin + "11240101" + "8005123456" + "21XYZ", "", edo::MarkCode{kGtin, "XYZ"}},
        {"00460123456789012345" + std::string("21S1"), "", edo::MarkCode{"", "S1"}},
        {"01" + kGtin + "~21ABCDEF~91EE06", "~", edo::MarkCode{kGtin, "ABCDEF"}},
        {"01" + kGtin + "21ABCDEF~91EE06", "", edo::MarkCode{kGtin, "ABCDEF~"}}, // "91" found at 7,
        {"01" + kGtin + "21ABCDEF" + GS + "91EE06\r\n", "", edo::MarkCode{kGtin, "ABCDEF"}},
        {"01" + kGtin + "21SER\r\n", "", edo::MarkCode{kGtin, "SER"}},
        {GS + GS + GS, "", std::nullopt},
        {GS + "01" + kGtin + "21Q", "", edo::MarkCode{kGtin, "Q"}},
        {"0104601234567", "", edo::MarkCode{"00004601234567", ""}},
        {"2101" + kGtin, "", edo::MarkCode{"", "01" + kGtin}},
        {"10LOT" + GS + "01" + kGtin + "21S", "", edo::MarkCode{kGtin, "S"}},
        {"10LOT" + GS + "xx", "", std::nullopt},
        {"01" + kGtin + "xx21S", "", edo::MarkCode{kGtin, ""}}, // reading stops at "xx"
        {"21" + GS, "", std::nullopt},                          // empty value
        {"01" + kGtin + "21" + GS + "91x", "", edo::MarkCode{kGtin, ""}},
        {"01" + kGtin + "21ABC", "ab", edo::MarkCode{kGtin, "ABC"}}, // a longer separator is ignored
    };
    for (const Case& c : cases) {
        const auto got = edo::parseMarkingCode(c.code, c.separator);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.code;
        if (got) {
            EXPECT_EQ(got->gtin, c.expected->gtin) << c.code;
            EXPECT_EQ(got->serial, c.expected->serial) << c.code;
        }
    }
}

// A serial glued to the elements after it is cut where "91", else "93",
// else "92" first stands, and only when that first place is 6, 7 or 13.
TEST(ParseMarkingCode, GluedSerialCutAtFirstPlaceOfMarker) {
    const std::vector<std::pair<std::string, std::string>> serials = {
        {"ABCDEF93xxxxx91y", "ABCDEF93xxxxx"}, // "91" at 13 goes before "93" at 6
        {"AB91CDE91xyz", "AB91CDE91xyz"},      // "91" first at 2: no cut, later ones do not count
        {"AB91CDE93xyz", "AB91CDE"},           // then "93" at 7
        {"ABCDEFG92", "ABCDEFG"},
        {"ABCDEFGHIJKLM93", "ABCDEFGHIJKLM"},
        {"ABCDEFGHIJKLMN91", "ABCDEFGHIJKLMN91"}, // place 14
        {"ABCDEFGH91", "ABCDEFGH91"},             // place 8
        {"9ABCDE91", "9ABCDE"},
        {"ABCDE991", "ABCDE9"}, // "99" then "91" at 6
        {"ABCDEF9", "ABCDEF9"},
        {"ABCDEF99", "ABCDEF99"},
        {"919293", "919293"}, // "91" at 0, "92" at 2, "93" at 4
    };
    for (const auto& [serial, expected] : serials) {
        const auto got = edo::parseMarkingCode("01" + kGtin + "21" + serial);
        ASSERT_TRUE(got.has_value()) << serial;
        EXPECT_EQ(got->serial, expected) << serial;
    }
}

TEST(IsTransportPackageCode, Table) {
    const std::string d18 = "460123456789012345";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"00" + d18, true},
        {"00" + d18 + "XYZ", true},
        {"]C100" + d18, true},
        {d18, true},
        {d18.substr(0, 17), false},
        {d18 + "9", false},
        {"00" + d18.substr(0, 17) + "A", false},
        {GS + "00" + d18 + "\r\n", true},
        {"", false},
        {"01" + kGtin + "21ABC", false},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(edo::isTransportPackageCode(code), expected) << code;
}

// The quick reading of a code in its usual shape gives what the long reading
// gives, wherever the GS that ends the serial stands and whatever bytes near
// it look like; codes of other shapes are left to the long reading.
TEST(ReadUsualMarkingCode, AgreesWithTheLongReading) {
    std::vector<std::string> usual;
    // Serials of every length up to 40 bytes ended by a GS, by the end of
    // the code, or followed by glued elements; bytes one bit away from GS and
    // bytes with the top bit set stand around the end.
    const std::string near = std::string("\x1C\x1E\x9D\x3D\x0D\xFF", 6);
    for (size_t length = 1; length <= 40; ++length) {
        std::string serial;
        for (size_t i = 0; i < length; ++i)
            serial += i % 7 == 6 ? near[i % near.size()] : static_cast<char>('A' + i % 26);
        usual.push_back("01" + kGtin + "21" + serial);
        usual.push_back("01" + kGtin + "21" + serial + GS + "91EE06" + GS + "92abcdefgh");
        usual.push_back("01" + kGtin + "21" + serial + GS + GS);
        usual.push_back("01" + kGtin + "21" + serial + near + GS + "91EE06");
    }
    usual.push_back("01" + kGtin + "21ABCDEFGHIJKLM91EE0692abcdefgh"); // glued: cut at 13
    usual.push_back("]d201" + kGtin + "21ABC123491FFD092xyzxyz");      // glued: cut at 7
    usual.push_back(GS + GS + "01" + kGtin + "21SER\r\n");
    usual.push_back("01" + kGtin + "21SER\n");
    usual.push_back("01" + kGtin + "21SERIAL12\r");
    for (const std::string& code : usual) {
        SCOPED_TRACE(::testing::PrintToString(code));
        std::string_view gtin, serial;
        ASSERT_TRUE(edo::readUsualMarkingCode(code, gtin, serial));
        const auto expected = edo::parseMarkingCode(code);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(gtin, expected->gtin);
        EXPECT_EQ(serial, expected->serial);
        EXPECT_EQ(serial.find('\x1D'), std::string_view::npos);
    }
    // Exactly the bytes before the GS, wherever it stands.
    for (size_t length = 1; length <= 40; ++length) {
        const std::string serial(length, 'S');
        std::string_view gtin, got;
        ASSERT_TRUE(edo::readUsualMarkingCode("01" + kGtin + "21" + serial + GS + "93abcd", gtin, got));
        EXPECT_EQ(got, serial) << length;
    }

    const std::vector<std::string> other = {
        "",
        "01" + kGtin + "21",                 // no serial
        "01" + kGtin + "21" + GS + "91x",    // empty serial
        "01" + kGtin + "17260101" + "21XYZ", // another element between
        "0104601234567",                     // short GTIN
        "21ABCDEF",
        "10LOT" + GS + "01" + kGtin + "21S",
        "00460123456789012345" + std::string("21S1"),
    };
    for (const std::string& code : other) {
        std::string_view gtin, serial;
        EXPECT_FALSE(edo::readUsualMarkingCode(code, gtin, serial)) << ::testing::PrintToString(code);
    }
}
