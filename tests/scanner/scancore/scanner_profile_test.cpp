/*
 * Pins down the text form of ScannerProfile: the bytes writeProfile produces, what readProfile
 * accepts or refuses, and how loadProfile protects its target when the text is bad. Profiles go
 * out through the writer and come back through the reader. The reading cases start from a default
 * profile, apply the changes a text should cause, and compare the two. The reader is lenient about
 * commas, unknown keys and odd numbers but strict about structure, so a new rule belongs among
 * either the accepted texts or the refused ones.
 */
#include "scanner/scancore/scanner_profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "scancore_test_support.h"

using namespace scancore;
using namespace scancore::testing;

namespace {

// The ends of the int32_t range serve twice: as extreme values that must survive a round trip, and
// as the results expected when a number in the text lies outside the range.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

} // namespace

TEST(ScannerProfile, DefaultTextIsExact) {
    const std::string text = writeProfile(ScannerProfile{});
    EXPECT_EQ(text, kDefaultProfileText);
    // The count is 20 fields, one per line, plus the two brace lines. A new field changes this
    // number, the one in the round trip test and kDefaultProfileText together.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
    ScannerProfile read;
    // A value other than the default 9600 shows that the reader really stores what it parsed.
    // Without it, a reader that did nothing would pass the comparison below.
    read.baud = 1;
    ASSERT_TRUE(readProfile(text, read));
    EXPECT_EQ(read, ScannerProfile{});
}

TEST(ScannerProfile, RoundTripKeepsEveryByte) {
    // Bytes 0x01 to 0x1F, 31 in all. Zero is left out here; the reading cases cover it through an
    // escape.
    std::string controls;
    for (int c = 1; c < 0x20; ++c)
        controls += char(c);
    ScannerProfile p;
    p.transport = ScannerTransport::Serial;
    p.deviceId = "COM3";
    p.deviceName = "Сканер «Штрих» на COM3";
    p.prefix = "\"quoted\" and \\back\\slash/";
    p.suffix = controls + "\x7F";
    p.terminator = "\r\n";
    p.gsSubstitute = GS;
    p.gsMissing = p.aimId = p.rtsCts = p.exclusiveCapture = p.configured = true;
    p.burstGapMs = 75;
    p.frameTimeoutMs = 190;
    p.minLength = 8;
    p.maxGapMs = kMin;
    p.baud = kMax;
    p.dataBits = 7;
    p.parity = 'E';
    p.stopBits = 2;

    const std::string text = writeProfile(p);
    EXPECT_NE(text.find("\"terminator\": \"\\r\\n\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"gsSubstitute\": \"\\u001d\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"prefix\": \"\\\"quoted\\\" and \\\\back\\\\slash/\",\n"), std::string::npos);
    // Backspace, tab, line feed, form feed and carriage return have short escapes, while
    // neighbours such as 0x0B take the four-digit form in lower-case hex.
    EXPECT_NE(text.find("\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e"),
              std::string::npos);
    EXPECT_NE(text.find("\"deviceName\": \"Сканер «Штрих» на COM3\",\n"), std::string::npos);
    EXPECT_NE(text.find("\\u001f\x7F\""), std::string::npos);
    EXPECT_NE(text.find("\"maxGapMs\": -2147483648,\n"), std::string::npos);
    // Still 22 although two of the values contain line feeds, since those are written as escapes
    // and add no lines to the text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);

    ScannerProfile read;
    ASSERT_TRUE(readProfile(text, read));
    EXPECT_EQ(read, p);
    EXPECT_EQ(writeProfile(read), text);
}

TEST(ScannerProfile, ReadingRulesAndLeniency) {
    using Change = std::function<void(ScannerProfile&)>;
    // A row lists only what differs from a default profile. Where the expected change is {}, the
    // text is accepted but alters no field.
    const struct {
        std::string name;
        std::string text;
        Change expected; // applied to the defaults
    } cases[] = {
        {"empty object", "{}", {}},
        {"whitespace everywhere", " \t\r\n{ \t\r\n\"baud\" \n:\t 19200 \r\n} ",
         [](auto& p) { p.baud = 19200; }},
        {"missing comma", R"({"baud": 19200 "stopBits": 2})",
         [](auto& p) {
             p.baud = 19200;
             p.stopBits = 2;
         }},
        {"trailing, leading and repeated commas", R"({,, "baud": 19200,,, "stopBits": 2,})",
         [](auto& p) {
             p.baud = 19200;
             p.stopBits = 2;
         }},
        {"anything after the closing brace", R"({"baud": 19200} trailing ][ "junk)",
         [](auto& p) { p.baud = 19200; }},
        {"unknown keys with nested values",
         R"({"extra": {"a": [1, {"b": "}]"}], "c": "{"}, "list": [[1], "]", {"x": 1}], "baud": 19200})",
         [](auto& p) { p.baud = 19200; }},
        {"a known key with the wrong type is ignored",
         R"({"baud": "19200", "gsMissing": 1, "transport": true, "prefix": 5, "burstGapMs": null, "parity": 78})",
         {}},
        {"booleans", R"({"gsMissing": true, "aimId": true, "configured": true, "exclusiveCapture": true,
                        "rtsCts": true})",
         [](auto& p) { p.gsMissing = p.aimId = p.configured = p.exclusiveCapture = p.rtsCts = true; }},
        {"strings", R"({"deviceId": "VID_1EAB", "deviceName": "Сканер", "prefix": "P", "suffix": "S",
                        "terminator": "\t", "gsSubstitute": "~"})",
         [](auto& p) {
             p.deviceId = "VID_1EAB";
             p.deviceName = "Сканер";
             p.prefix = "P";
             p.suffix = "S";
             p.terminator = "\t";
             p.gsSubstitute = "~";
         }},
        {"numbers truncated toward zero",
         R"({"burstGapMs": 75.9, "frameTimeoutMs": -75.9, "minLength": 1e2, "maxGapMs": -, "dataBits": +7,
             "stopBits": 2.5e0e1})",
         [](auto& p) {
             // The fraction is dropped, so -75.9 gives -75, not -76. A lone minus counts as 0. In
             // 2.5e0e1 the part that forms a number, 2.5e0, gives 2, and the leftover e1 does not
             // make the text invalid.
             p.burstGapMs = 75;
             p.frameTimeoutMs = -75;
             p.minLength = 100;
             p.maxGapMs = 0;
             p.dataBits = 7;
             p.stopBits = 2;
         }},
        {"numbers kept within 32 bits",
         R"({"baud": 4294967296, "burstGapMs": -1e300, "frameTimeoutMs": 1e999, "minLength": 1e-999,
             "maxGapMs": 2147483647.9, "dataBits": -2147483649, "stopBits": 1000000000000000000000000e-10})",
         [](auto& p) {
             // Numbers stop at the nearest limit instead of wrapping: 4294967296 is 2^32 and would
             // become 0 if cut to 32 bits. 1e999 is too large for a double and still gives the
             // maximum. The long last number is 10^24 times 10^-10, which is 10^14 and so also
             // above the limit.
             p.baud = kMax;
             p.burstGapMs = kMin;
             p.frameTimeoutMs = kMax;
             p.minLength = 0;
             p.maxGapMs = kMax;
             p.dataBits = kMin;
             p.stopBits = kMax;
         }},
        {"a sign not followed by a number reads as 0", R"({"baud": +-5, "stopBits": .})",
         [](auto& p) { p.baud = p.stopBits = 0; }},
        {"transport words", R"({"transport": "serial"})",
         [](auto& p) { p.transport = ScannerTransport::Serial; }},
        {"transport in capitals", R"({"transport": "HID"})",
         [](auto& p) { p.transport = ScannerTransport::None; }},
        {"transport sim", R"({"transport": "sim"})", [](auto& p) { p.transport = ScannerTransport::Sim; }},
        {"parity E", R"({"parity": "E"})", [](auto& p) { p.parity = 'E'; }},
        {"parity O", R"({"parity": "O"})", [](auto& p) { p.parity = 'O'; }},
        {"parity in lower case or longer is ignored",
         R"({"parity": "e", "parity": "EE", "parity": "X"})",
         {}},
        {"a repeated key takes its later value", R"({"baud": 1200, "baud": 2400})",
         [](auto& p) { p.baud = 2400; }},
        {"keys are compared exactly", R"({"Baud": 1200, "baud ": 2400})", {}},
        {"escapes", R"({"prefix": "\"\\\/\b\f\n\r\t", "suffix": "\u0041\u00e9\u20ac\u001D"})",
         [](auto& p) {
             p.prefix = "\"\\/\b\f\n\r\t";
             p.suffix = "A\xC3\xA9\xE2\x82\xAC\x1D";
         }},
        {"\\u reads hex digits up to the first other character",
         R"({"prefix": "\u4zzz", "suffix": "\u00zz"})",
         [](auto& p) {
             p.prefix = "\x04";
             // The NUL byte must stay in the value. It is built by count and character because a
             // plain "\0" literal would convert to an empty string.
             p.suffix = std::string(1, '\0');
         }},
        {"raw control bytes inside strings", "{\"prefix\": \"a\tb\x1D\"}",
         [](auto& p) { p.prefix = "a\tb\x1D"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerProfile expected;
        // Calling an empty std::function throws std::bad_function_call, so rows without a change
        // skip the call.
        if (c.expected)
            c.expected(expected);
        ScannerProfile read;
        ASSERT_TRUE(readProfile(c.text, read));
        EXPECT_EQ(writeProfile(read), writeProfile(expected));
        EXPECT_EQ(read, expected);
    }
}

TEST(ScannerProfile, RejectedTextsLeaveTheDefaults) {
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"only whitespace", " \r\n"},
        {"array", "[]"},
        {"cut before the closing brace", "{\"baud\": 19200, \"stopBits\": 2"},
        {"cut inside a string", "{\"deviceName\": \"Ска"},
        {"cut after a key", "{\"baud\""},
        {"cut after the colon", "{\"baud\":"},
        {"missing colon", "{\"baud\" 19200}"},
        {"key without quotes", "{baud: 19200}"},
        {"value that is no value", "{\"baud\": x}"},
        {"misspelled literal", "{\"gsMissing\": tru}"},
        {"unknown escape", R"({"prefix": "\x41"})"},
        {"short \\u escape", R"({"prefix": "\u12"})"},
        {"nested object without its end", R"({"extra": {"a": [1, 2}, "baud": 19200)"},
        {"string inside a nested object without its end", R"({"extra": ["a]}"})"},
        {"bare number", "19200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScannerProfile read;
        EXPECT_FALSE(readProfile(c.text, read));
        ScannerProfile kept;
        // The preset deviceId and the default baud expose two kinds of leak: resetting the target
        // would clear COM3, and copying a partial parse would bring in the 19200 that several of
        // these texts contain.
        kept.deviceId = "COM3";
        EXPECT_FALSE(loadProfile(c.text, kept));
        EXPECT_EQ(kept.deviceId, "COM3");
        EXPECT_EQ(kept.baud, 9600);
    }
    // The reader fills members as it goes; the loader adopts a profile only whole.
    const std::string cut = "{\"baud\": 19200, \"stopBits\": 2";
    // The text breaks off after both values, so baud is already stored when the failure is found.
    // A direct caller of readProfile has to discard the target when it returns false.
    ScannerProfile partly;
    EXPECT_FALSE(readProfile(cut, partly));
    EXPECT_EQ(partly.baud, 19200);
    ScannerProfile untouched;
    EXPECT_FALSE(loadProfile(cut, untouched));
    EXPECT_EQ(untouched, ScannerProfile{});
    // An accepted text replaces the whole profile, members it lacks by their defaults.
    ScannerProfile replaced;
    // The preset value makes a merge visible, since the new text does not mention deviceId.
    replaced.deviceId = "COM3";
    EXPECT_TRUE(loadProfile("{\"baud\": 19200}", replaced));
    EXPECT_EQ(replaced.baud, 19200);
    EXPECT_EQ(replaced.deviceId, "");
}

TEST(ScannerProfile, TransportWords) {
    const std::pair<ScannerTransport, std::string> words[] = {{ScannerTransport::None, "none"},
                                                              {ScannerTransport::Hid, "hid"},
                                                              {ScannerTransport::Serial, "serial"},
                                                              {ScannerTransport::Sim, "sim"},
                                                              {ScannerTransport(7), "none"}};
    for (const auto& [transport, word] : words) {
        EXPECT_EQ(transportName(transport), word);
        // The value 7 is written with the fallback word none, which parses to None and not back to
        // 7, so the way back is checked only up to 3.
        if (int(transport) <= 3)
            EXPECT_EQ(parseTransport(word), transport);
    }
    // Matching is case sensitive, and an unknown or empty word means no transport rather than an
    // error.
    EXPECT_EQ(parseTransport("Serial"), ScannerTransport::None);
    EXPECT_EQ(parseTransport(""), ScannerTransport::None);
}
