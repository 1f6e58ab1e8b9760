/*
 * Checks the JSON reader and the value type it fills. parseJson returns a value and sets the error
 * text, which is empty on success; a failed text gives a null value. Values are read through
 * accessors that can take a fallback, changed with set and push, and written by dump, whose output
 * is compared byte for byte or parsed again.
 */
#include "edo/core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

using edo::JsonValue;
using edo::parseJson;

namespace {

// nested(2) gives "[[]]". The outermost array has depth 0, so 65 brackets reach depth 64, the
// deepest allowed, and 66 are one too many.
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

} // namespace

TEST(ParseJson, ErrorsCarryMessageAndPosition) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "неожиданный конец в позиции 0"},
        {"   ", "неожиданный конец в позиции 3"},
        {"[1,]", "неожиданный символ в позиции 3"},
        {"{a:1}", "ожидалась строка в позиции 1"},
        {"[1 2]", "ожидалось «,» или «]» в позиции 3"},
        {"1 2", "лишние данные после JSON в позиции 2"},
        {"{\"a\":1,}", "ожидалась строка в позиции 7"},
        {"\xEF\xBB\xBF{}", "неожиданный символ в позиции 0"},
        {"+1", "неожиданный символ в позиции 0"},
        {"\"abc", "незакрытая строка в позиции 4"},
        {"\"\\u12\"", "обрыв \\u в позиции 3"},
        {"\"\\x\"", "неизвестная escape-последовательность в позиции 3"},
        {"\"\\u12G4\"", "неверный \\u в позиции 6"},
        {"\"\\ud83d\\uZ000\"", "неверный \\u в позиции 10"},
        {"\"ab\\", "незакрытая строка в позиции 4"},
        {"-", "неверное число в позиции 0"},
        {"[-]", "неверное число в позиции 1"},
        {"{", "ожидался ключ в позиции 1"},
        {"{\"a\" 1}", "ожидалось «:» в позиции 5"},
        {"{\"a\"", "ожидалось «:» в позиции 4"},
        {"{\"a\":1 \"b\"}", "ожидалось «,» или «}» в позиции 7"},
        {"{\"a\":1", "ожидалось «,» или «}» в позиции 6"},
        {"[1", "ожидалось «,» или «]» в позиции 2"},
        {"{\"a\":}", "неожиданный символ в позиции 5"},
        {"tru", "неожиданный символ в позиции 0"},
        {"truex", "лишние данные после JSON в позиции 4"},
        {nested(66), "слишком глубокая вложенность в позиции 65"},
        {"[" + std::string(64, '[') + " " + std::string(64, ']') + ",[]]", ""},
    };
    for (const Case& c : cases) {
        // A text put in beforehand shows that success empties the error string rather than leaving
        // it alone.
        std::string error = "not touched";
        const JsonValue v = parseJson(c.text, &error);
        EXPECT_EQ(error, c.error) << "text: " << c.text;
        if (!c.error.empty())
            EXPECT_TRUE(v.isNull()) << "text: " << c.text;
    }
}

TEST(ParseJson, DepthLimitCountsFromTheTopLevelValue) {
    std::string error;
    EXPECT_TRUE(parseJson(nested(65), &error).isArray());
    EXPECT_EQ(error, "");
    // The depth failure is reported where the value was to begin, before white space.
    parseJson("{\"a\":" + std::string(64, '[') + "1" + std::string(64, ']') + "}", &error);
    EXPECT_EQ(error, "слишком глубокая вложенность в позиции 69");
    // Scalars count as a level too: the object is at depth 64, its value at 65. The 64 brackets
    // and the five characters {"a": put the failure at 69, the blank before the tab.
    parseJson(std::string(64, '[') + "{\"a\": \t1}" + std::string(64, ']'), &error);
    EXPECT_EQ(error, "слишком глубокая вложенность в позиции 69");
    // Inside an array the white space is passed before the check, so the position is that of the
    // 1: the inner bracket is at 64, three blank characters follow, then 68.
    parseJson(std::string(64, '[') + "[ \n 1]" + std::string(64, ']'), &error);
    EXPECT_EQ(error, "слишком глубокая вложенность в позиции 68");
    // Deep input far past the limit fails quickly instead of exhausting the stack.
    parseJson(std::string(100000, '['), &error);
    EXPECT_EQ(error, "слишком глубокая вложенность в позиции 65");
}

TEST(ParseJson, ValuesOfEveryKind) {
    std::string error;
    const JsonValue v =
        parseJson(" { \"s\" : \"x\\ty\\u0041\\u00e9\\ud83d\\ude00\\/\" , \"n\" : -12.5e1 ,"
                  " \"t\" : true , \"f\" : false , \"z\" : null , \"a\" : [ 1 , [ ] , { } ] } ",
                  &error);
    ASSERT_EQ(error, "");
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v.get("s").asString(), "x\tyA\xC3\xA9\xF0\x9F\x98\x80/");
    EXPECT_EQ(v.get("n").asNumber(), -125.0);
    EXPECT_TRUE(v.get("t").asBool());
    EXPECT_FALSE(v.get("f").asBool(true));
    // get gives null for a missing key as well; has is what tells a stored null from an absent
    // member.
    EXPECT_TRUE(v.has("z"));
    EXPECT_TRUE(v.get("z").isNull());
    EXPECT_EQ(v.get("a").size(), 3u);
    EXPECT_TRUE(v.get("a").at(1).isArray());
    EXPECT_TRUE(v.get("a").at(2).isObject());
    EXPECT_EQ(v.dump(),
              "{\"s\":\"x\\tyA\xC3\xA9\xF0\x9F\x98\x80/\",\"n\":-125,\"t\":true,\"f\":false,\"z\":null,"
              "\"a\":[1,[],{}]}");

    // Top-level scalars, leading zeros and a bare trailing point as strtod reads them.
    EXPECT_EQ(parseJson("\"\\u0000\"", &error).text, std::string(1, '\0'));
    EXPECT_EQ(parseJson("012", &error).number, 12.0);
    EXPECT_EQ(parseJson("1.", &error).number, 1.0);
    EXPECT_EQ(parseJson("0.1", &error).number, 0.1);
    EXPECT_EQ(parseJson("-0", &error).dump(), "0");
}

TEST(ParseJson, LoneAndMismatchedSurrogates) {
    std::string error;
    // A lone surrogate is written as its own three bytes.
    EXPECT_EQ(parseJson("\"\\ud800x\"", &error).text, "\xED\xA0\x80x");
    EXPECT_EQ(parseJson("\"\\udc00\"", &error).text, "\xED\xB0\x80");
    // A high surrogate followed by an escape that is not a low one is not joined;
    // both escapes stand on their own.
    EXPECT_EQ(parseJson("\"\\ud83d\\u0041\"", &error).text, "\xED\xA0\xBD"
                                                            "A");
    EXPECT_EQ(error, "");
}

// A repeated key keeps its first place and takes the last value: a stays at index 0 and holds 3.
TEST(ParseJson, RepeatedKeyReplacesValueInPlace) {
    std::string error;
    const JsonValue v = parseJson("{\"a\":1,\"b\":2,\"a\":3}", &error);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.members()[0].key, "a");
    EXPECT_EQ(v.members()[0].value.asNumber(), 3.0);
    EXPECT_EQ(v.dump(), "{\"a\":3,\"b\":2}");

    // The same holds in objects large enough to be read with a key index.
    std::string big = "{";
    for (int i = 0; i < 100; ++i)
        big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The loop left a comma, so the text goes on with two repeats. k5 turns from a number to a
    // string, k99 to true, the size stays 100, and k6 at index 6 shows that nothing moved.
    big += "\"k5\":\"again\",\"k99\":true}";
    const JsonValue w = parseJson(big, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(w.size(), 100u);
    EXPECT_EQ(w.members()[5].value.asString(), "again");
    EXPECT_TRUE(w.members()[99].value.asBool());
    EXPECT_EQ(w.members()[6].key, "k6");
}

// Whole values are written in plain digits up to 2^53; beyond it the shortest text that reads back
// the same is used, so 1e20 becomes "1e+20". Negative zero loses its sign.
TEST(JsonValue, NumberTextIsExact) {
    struct Case {
        double value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {42, "42"},
        {-0.0, "0"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1000000000000000"},
        {9007199254740992.0, "9007199254740992"}, // 2^53
        {-9007199254740992.0, "-9007199254740992"},
        {9007199254740994.0, "9007199254740994"}, // above 2^53: shortest round trip
        {1234567890123456.0, "1234567890123456"},
        {0.5, "0.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.00001, "1e-05"},
        {1e20, "1e+20"},
        {123456.78, "123456.78"},
        {-2.5, "-2.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonValue(c.value).asString(), c.text) << c.text;
        EXPECT_EQ(JsonValue(c.value).dump(), c.text) << c.text;
    }
    EXPECT_EQ(JsonValue(int64_t(9007199254740991)).dump(), "9007199254740991");
    EXPECT_EQ(JsonValue(static_cast<long long>(-12345678901234)).dump(), "-12345678901234");
    EXPECT_EQ(JsonValue(size_t(7)).dump(), "7");
    EXPECT_EQ(JsonValue(4000000000u).dump(), "4000000000");
    EXPECT_EQ(JsonValue(3.0).asString(), "3");
}

TEST(JsonValue, NumbersSurviveRoundTrip) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> wide(-1e300, 1e300);
    std::uniform_int_distribution<int64_t> money(-(int64_t(1) << 53), int64_t(1) << 53);
    for (int i = 0; i < 2000; ++i) {
        // Four kinds of number: very large, hundredths, whole up to 2^53, and small fractions of
        // at most 2^-7 in size. They are compared exactly below, so text that reads back as a
        // neighbouring double fails.
        const double values[] = {wide(rng), double(money(rng)) / 100.0, double(money(rng)),
                                 std::ldexp(double(money(rng)), -60)};
        for (double x : values) {
            std::string error;
            const JsonValue back = parseJson(JsonValue(x).dump(), &error);
            ASSERT_EQ(error, "");
            ASSERT_EQ(back.number, x) << JsonValue(x).dump();
        }
    }
}

// A string counts as a number only when it is read to its end: a leading blank passes, while a
// trailing one or a decimal comma gives the fallback.
TEST(JsonValue, AccessorsAndConversions) {
    const JsonValue s("12.5");
    EXPECT_EQ(s.asNumber(-1), 12.5);
    EXPECT_EQ(JsonValue("12,5").asNumber(-1), -1);
    EXPECT_EQ(JsonValue(" 12").asNumber(-1), 12);
    EXPECT_EQ(JsonValue("12 ").asNumber(-1), -1);
    EXPECT_EQ(JsonValue("").asNumber(-1), -1);
    // Three bytes with a zero in the middle: reading must not stop there and return 1. The literal
    // is split so that \0 and 2 do not join into one octal escape.
    EXPECT_EQ(JsonValue(std::string("1\0"
                                    "2",
                                    3))
                  .asNumber(-1),
              -1);
    EXPECT_TRUE(JsonValue(std::nan("")).asBool(false));
    EXPECT_FALSE(JsonValue(0.0).asBool(true));
    EXPECT_TRUE(JsonValue("x").asBool(true));
    EXPECT_EQ(JsonValue(true).asString(), "true");
    EXPECT_EQ(JsonValue::array().asString(), "");

    // get/at on anything but a matching container yields the shared null.
    const JsonValue arr = parseJson("[1]");
    // Addresses are compared, so a fresh null would not pass. Some lookups are made on
    // temporaries; their results outlive these only because they refer to the shared null.
    for (const JsonValue* v : {&arr.get("a"), &JsonValue("x").get("a"), &parseJson("{}").get("a"), &arr.at(1),
                               &JsonValue::object().at(0)}) {
        EXPECT_EQ(v, &JsonValue::null());
        EXPECT_EQ(v->size(), 0u);
        EXPECT_EQ(v->asString(), "");
    }
    EXPECT_EQ(arr.get("a").get("b").get("c").asString(), "");
    EXPECT_TRUE(JsonValue("x").items().empty());
    EXPECT_TRUE(arr.members().empty());
}

// Whole numbers from a peer's JSON: never outside the 64-bit range, however
// absurd the text.
TEST(JsonValue, AsInt64StaysWithin64Bits) {
    struct Case {
        const char* json;
        int64_t value;
    };
    // -7 is the fallback, so it marks a refused value. Fractions are cut toward zero. -2^63 is
    // exact as a double and fits, but 2^63-1 rounds up to 2^63 and does not. The range has to be
    // checked before the cast, since casting a double outside it is undefined.
    const std::vector<Case> cases = {
        {"1700000000", 1700000000},
        {"1.9", 1},
        {"-1.9", -1},
        {"\"42\"", 42},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"9223372036854775807", -7}, // 2^63 once read as a double: out of range
        {"1e300", -7},
        {"-1e300", -7},
        {"\"nan\"", -7},
        {"\"inf\"", -7},
        {"\"-infinity\"", -7},
        {"\"12 \"", -7},
        {"true", -7},
        {"null", -7},
        {"[1]", -7},
    };
    for (const Case& c : cases) {
        std::string error;
        const JsonValue v = parseJson(std::string("{\"a\":") + c.json + "}", &error);
        ASSERT_TRUE(error.empty()) << c.json << ": " << error;
        EXPECT_EQ(v.get("a").asInt64(-7), c.value) << c.json;
    }
}

// set on a string makes it an object and clears the text; push on an object makes it an array and
// drops the members.
TEST(JsonValue, SetAndPushChangeKind) {
    JsonValue s("text");
    s.set("k", 1).set("m", "v").set("k", 2);
    EXPECT_EQ(s.dump(), "{\"k\":2,\"m\":\"v\"}");
    EXPECT_EQ(s.text, "");

    JsonValue o = JsonValue::object();
    o.set("a", 1);
    o.push(true);
    EXPECT_EQ(o.dump(), "[true]");

    JsonValue copy = s;
    copy.set("k", 3);
    EXPECT_EQ(s.get("k").asNumber(), 2);
    JsonValue moved = std::move(copy);
    EXPECT_EQ(moved.get("k").asNumber(), 3);
    EXPECT_EQ(copy.size(), 0u); // NOLINT(bugprone-use-after-move): a moved-from value keeps empty sequences
    // Assigning a value to itself must not clear it before it is copied.
    moved = moved;
    EXPECT_EQ(moved.dump(), "{\"k\":3,\"m\":\"v\"}");
}

TEST(QuoteJson, EscapesControlBytesOnly) {
    EXPECT_EQ(edo::quoteJson(std::string("\x01\x2F\x7F\xD0\x9F", 5)), "\"\\u0001/\x7F\xD0\x9F\"");
    EXPECT_EQ(edo::quoteJson("\t\n\r\"\\\b\f\x1F"), "\"\\t\\n\\r\\\"\\\\\\u0008\\u000c\\u001f\"");
    EXPECT_EQ(edo::quoteJson(""), "\"\"");
}

TEST(JsonValue, DumpDropsWhiteSpace) {
    std::string error;
    EXPECT_EQ(parseJson(" { \"x\" : [ true , null ] } ", &error).dump(), "{\"x\":[true,null]}");
    EXPECT_EQ(error, "");
}
