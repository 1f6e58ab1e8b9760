// The packed lists of a goods line: they compare like the lists they stand
// for, whether built piece by piece or read into a writer's shared blocks.
#include "edo/core/upd_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

edo::MarkCode code(const std::string& gtin, const std::string& serial) {
    return edo::MarkCode{gtin, serial};
}

// texts as runs of a writer's shared block, behind other texts, the way a
// reader keeps a line's entries.
edo::CodeTexts writtenTexts(edo::detail::TextRunWriter& writer, const std::vector<std::string>& texts) {
    writer.begin();
    writer.add("before");
    for (const std::string& text : texts)
        writer.add(text);
    return edo::CodeTexts(writer.run(1, texts.size()));
}

// codes as a run of a writer's shared block, each GTIN and serial a part of
// the code as written, the way a reader keeps them.
edo::MarkCodes writtenCodes(edo::detail::TextRunWriter& writer, const std::vector<edo::MarkCode>& codes) {
    writer.begin();
    for (const edo::MarkCode& c : codes)
        writer.add(c.gtin + c.serial);
    for (size_t i = 0; i < codes.size(); ++i) {
        writer.addPart(i, 0, codes[i].gtin.size());
        writer.addPart(i, codes[i].gtin.size(), codes[i].serial.size());
    }
    return edo::MarkCodes(writer.run(codes.size(), 2 * codes.size()));
}

edo::CodeTexts builtTexts(const std::vector<std::string>& texts) {
    edo::CodeTexts list;
    for (const std::string& text : texts)
        list.push_back(text);
    return list;
}

edo::MarkCodes builtCodes(const std::vector<edo::MarkCode>& codes) {
    edo::MarkCodes list;
    for (const edo::MarkCode& c : codes)
        list.push_back(c);
    return list;
}

} // namespace

// Lists alike but for their last element are different lists, and goods
// lines holding them are different lines, however the lists were made.
TEST(PackedLists, ListsDifferingOnlyInTheirLastElementDiffer) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> texts = {
        {{"a"}, {"b"}},
        {{"0104601234567893215Abc1"}, {"0104601234567893215Abc2"}},
        {{"один", "два", "три"}, {"один", "два", "три!"}},
        {{"один", "два", ""}, {"один", "два", "три"}},
        {{"один", "два", "тр"}, {"один", "два", "три"}},
    };
    edo::detail::TextRunWriter writer;
    for (const auto& [one, other] : texts) {
        SCOPED_TRACE(one.back() + " / " + other.back());
        for (const auto& [a, b] : {std::pair(builtTexts(one), builtTexts(other)),
                                   std::pair(writtenTexts(writer, one), writtenTexts(writer, other)),
                                   std::pair(builtTexts(one), writtenTexts(writer, other))}) {
            EXPECT_EQ(a, one);
            EXPECT_EQ(b, other);
            EXPECT_FALSE(a == b);
            EXPECT_FALSE(b == a);
            EXPECT_FALSE(a == other);
            EXPECT_FALSE(b == one);

            edo::UpdLine lineA;
            lineA.rawCodes = a;
            edo::UpdLine lineB;
            lineB.rawCodes = b;
            EXPECT_FALSE(lineA == lineB);
            lineA.rawCodes.clear();
            lineA.packages = a;
            lineB.rawCodes.clear();
            lineB.packages = b;
            EXPECT_FALSE(lineA == lineB);
        }
    }

    const edo::MarkCode first = code("04601234567893", "5Abc123456780");
    const std::vector<std::pair<std::vector<edo::MarkCode>, std::vector<edo::MarkCode>>> codes = {
        {{code("04601234567893", "A")}, {code("04601234567893", "B")}},
        {{first, code("04601234567893", "A")}, {first, code("04601234567893", "B")}},
        {{first, code("04601234567893", "A")}, {first, code("04601234567894", "A")}},
        {{first, code("04601234567893", "")}, {first, code("04601234567893", "A")}},
        {{first, code("", "A")}, {first, code("0", "A")}},
    };
    for (const auto& [one, other] : codes) {
        SCOPED_TRACE(one.back().gtin + "|" + one.back().serial + " / " + other.back().gtin + "|" +
                     other.back().serial);
        for (const auto& [a, b] : {std::pair(builtCodes(one), builtCodes(other)),
                                   std::pair(writtenCodes(writer, one), writtenCodes(writer, other)),
                                   std::pair(writtenCodes(writer, one), builtCodes(other))}) {
            EXPECT_EQ(a, one);
            EXPECT_EQ(b, other);
            EXPECT_FALSE(a == b);
            EXPECT_FALSE(b == a);
            EXPECT_FALSE(a == other);
            EXPECT_FALSE(b == one);

            edo::UpdLine lineA;
            lineA.codes = a;
            edo::UpdLine lineB;
            lineB.codes = b;
            EXPECT_FALSE(lineA == lineB);
        }
    }
}
