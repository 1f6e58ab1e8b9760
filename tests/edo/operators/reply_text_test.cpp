// The raw-text readers of operator replies and the request texts: each as a
// table of the cases that tell a right reading from a near miss.
#include <gtest/gtest.h>

#include "edo/operators/reply_text.h"
#include "edo/operators/request_text.h"

namespace {

TEST(JsonValueEnd, EachKindOfValue) {
    struct Case {
        std::string text;
        size_t start;
        size_t end;
    };
    const std::vector<Case> cases = {
        {R"("a\"b",x)", 0, 6},           // escaped quote inside
        {R"("open)", 0, 5},              // unterminated string: end of text
        {R"({"a":{"b":"}"}},1)", 0, 15}, // a brace inside a string does not count
        {R"([1,{"a":[2]}] tail)", 0, 13},
        {R"({"a":[1})", 0, 8}, // any closing bracket closes any opening one
        {R"({"a":1)", 0, 6},   // unclosed: end of text
        {"12  ,3", 0, 2},      // a scalar loses its trailing blanks
        {"true}", 0, 4},
        {"  ]", 0, 0}, // never before the start
        {"abc", 3, 3}, // at the end: unchanged
        {"abc", 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::jsonValueEnd(c.text, c.start), c.end) << c.text;
}

TEST(JsonMemberRaw, TopLevelMembersOnly) {
    struct Case {
        std::string text;
        std::string key;
        std::string raw;
    };
    const std::vector<Case> cases = {
        {R"({"a":{"b":1},"b":2})", "b", "2"}, // the nested b is never seen
        {R"({"a":{"b":1}})", "b", ""},
        {R"({"a": "x" , "n":15 })", "n", "15"},
        {R"({"s":"q\"t"})", "s", R"("q\"t")"},
        {R"({"o":{"x":[1,2]},"k":null})", "o", R"({"x":[1,2]})"},
        {R"([{"id":"first"},{"id":"second"}])", "id", R"("first")"},
        {R"({"a\"b":1})", "a\\\"b", "1"}, // names compared in their escaped form
        {R"({"ID":1})", "id", ""},
        {"", "a", ""},
        {"[1,2]", "a", ""},
        {R"({"a" 1})", "a", ""}, // no colon
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::jsonMemberRaw(c.text, c.key), c.raw) << c.text;
}

TEST(JsonRawText, PlainTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"null", ""},
        {R"("line\nnext")", "line\nnext"},
        {R"("q\"t \\ \/ \u0041")", "q\"t \\ / u0041"},
        {"true", "true"},
        {"-12.5", "-12.5"},
        {R"({"a":1})", R"({"a":1})"},
        {"[1]", "[1]"},
    };
    for (const auto& [raw, text] : cases)
        EXPECT_EQ(edo::jsonRawText(raw), text) << raw;
    EXPECT_EQ(edo::jsonMemberText(R"({"x":null,"y":"z"})", "x"), "");
    EXPECT_EQ(edo::jsonMemberText(R"({"x":null,"y":"z"})", "y"), "z");
}

TEST(JsonArrayItems, WhereTheArrayIs) {
    struct Case {
        std::string text;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {R"({"data":{"x":1},"items":[7,"s",{"a":[1]}]})", {"7", R"("s")", R"({"a":[1]})"}},
        {R"( [ {"id":1} , {"id":2} ])", {R"({"id":1})", R"({"id":2})"}},
        {R"({"content":[1],"items":[2]})", {"1"}},
        {R"({"data":[],"items":[2]})", {}}, // the first array found wins, even empty
        {"[]", {}},
        {"[ ]", {}},
        {"42", {}},
        {R"("text")", {}},
        {"", {}},
        {R"({"total":3})", {}},
        {"[1,,2]", {"1", "2"}},
        {"[1,}2]", {"1"}}, // a closing brace ends the array
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::jsonArrayItems(c.text), c.items) << c.text;
}

TEST(PartyFromBoxId, InnBetweenTheHyphens) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PF-7701234567-abc", "7701234567"},
        {"PF-770123456789", "770123456789"},
        {"PF-77012A4567-abc", ""},
        {"PF7701234567", ""},
        {"PF--7701234567", ""},
        {"2VO-123", "123"},
        {"", ""},
    };
    for (const auto& [box, inn] : cases) {
        const edo::PartyInfo party = edo::partyFromBoxId(box);
        EXPECT_EQ(party.inn, inn) << box;
        EXPECT_EQ(party.edoId, box);
        EXPECT_TRUE(party.name.empty() && party.kpp.empty());
    }
}

TEST(Utf8Prefix, CutsEndAtWholeCharacters) {
    const std::string text = "ab\xD0\xB4\xE2\x82\xAC"; // a b д €
    const std::vector<std::pair<size_t, std::string>> cases = {
        {0, ""},           {2, "ab"},         {3, "ab"}, {4, "ab\xD0\xB4"},
        {5, "ab\xD0\xB4"}, {6, "ab\xD0\xB4"}, {7, text}, {100, text},
    };
    for (const auto& [limit, cut] : cases)
        EXPECT_EQ(edo::utf8Prefix(text, limit), cut) << limit;
}

TEST(UrlEncode, OnlyUnreservedBytesStay) {
    EXPECT_EQ(edo::urlEncode("a b+c/\xD0\xB4"), "a%20b%2Bc%2F%D0%B4");
    EXPECT_EQ(edo::urlEncode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(edo::urlEncode("a,b?c=d&e#f"), "a%2Cb%3Fc%3Dd%26e%23f");
    EXPECT_EQ(edo::urlEncode(""), "");
}

TEST(PathTemplates, FirstPlaceholderOnly) {
    EXPECT_EQ(edo::fillGidTemplate("/x/{id}/y/{gid}", "1", "2"), "/x/1/y/2");
    EXPECT_EQ(edo::fillIdTemplate("/x/{id}/{id}", "1"), "/x/1/{id}");
    EXPECT_EQ(edo::fillIdTemplate("/x/y", "1"), "/x/y");
    EXPECT_EQ(edo::fillIdTemplate("/x/{id}", "a b"), "/x/a b"); // callers encode
    EXPECT_EQ(edo::fillGidTemplate("/x/{gid}", "1", "2"), "/x/2");
}

} // namespace
