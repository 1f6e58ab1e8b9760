/*
 * Table-driven GoogleTest checks for the Russian wording helpers: plural choice, three-digit
 * groups, rouble amounts, dates, UTF-8 conversion and letter case. The tests share no state, so
 * they can run in any order. The table loops use EXPECT_EQ and stream the input, so a failing row
 * is named and the remaining rows still run. Expected strings are compared exactly, spaces and
 * capitals included.
 */
#include "edo/formats/words.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Words, PluralFormTable) {
    const std::string one = "рубль", few = "рубля", many = "рублей";
    struct Case {
        int64_t n;
        std::string expected;
    };
    // The last two digits outrank the last one: 21 and 101 end in 1 and take the singular, but 11
    // and 111 take the many form. Negative counts get the many form whatever their digits, so a
    // caller wanting -22 to read like 22 must pass the magnitude.
    const Case cases[] = {{1, one},    {21, one},   {101, one}, {2, few},    {3, few},    {4, few},
                          {22, few},   {0, many},   {5, many},  {11, many},  {12, many},  {14, many},
                          {111, many}, {112, many}, {-1, many}, {-22, many}, {1001, one}, {1000000, many}};
    for (const Case& c : cases)
        EXPECT_EQ(edo::pluralForm(c.n, one, few, many), c.expected) << c.n;
}

TEST(Words, TriadInWordsTable) {
    struct Case {
        int n;
        // Gender alters only 1 and 2 in the units place; 13 and 200 read the same either way.
        bool feminine;
        const char* expected;
    };
    // Zero and anything outside 1 to 999 give an empty string, so a caller has to supply its own
    // word for zero.
    const Case cases[] = {
        {0, false, ""},
        {0, true, ""},
        {10, false, "десять"},
        {200, true, "двести"},
        {1, false, "один"},
        {1, true, "одна"},
        {2, true, "две"},
        {2, false, "два"},
        {13, true, "тринадцать"},
        {111, false, "сто одиннадцать"},
        {120, false, "сто двадцать"},
        {999, false, "девятьсот девяносто девять"},
        {342, true, "триста сорок две"},
        {1000, false, ""},
        {-1, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::triadInWords(c.n, c.feminine), c.expected) << c.n << " " << c.feminine;
}

TEST(Words, AmountInWordsTable) {
    struct Case {
        int64_t kopecks;
        const char* expected;
    };
    // The sign is dropped and kopecks stay as two digits: -12345 reads as 123 roubles 45. Groups
    // of zeros are skipped, yet the rouble noun still follows the whole number: 100000 is 1000
    // roubles, hence "Одна тысяча рублей". Thousands are feminine, millions masculine, as
    // 200200200 (2 002 002 roubles) shows.
    const Case cases[] = {
        {0, "Ноль рублей 00 копеек"},
        {1, "Ноль рублей 01 копейка"},
        {-1, "Ноль рублей 01 копейка"},
        {12345, "Сто двадцать три рубля 45 копеек"},
        {-12345, "Сто двадцать три рубля 45 копеек"},
        {1100, "Одиннадцать рублей 00 копеек"},
        {1402, "Четырнадцать рублей 02 копейки"},
        {200100, "Две тысячи один рубль 00 копеек"},
        {100000, "Одна тысяча рублей 00 копеек"},
        {1100000, "Одиннадцать тысяч рублей 00 копеек"},
        {12100000, "Сто двадцать одна тысяча рублей 00 копеек"},
        {500000022, "Пять миллионов рублей 22 копейки"},
        {100000021, "Один миллион рублей 21 копейка"},
        {200200200, "Два миллиона две тысячи два рубля 00 копеек"},
        {100000000000LL, "Один миллиард рублей 00 копеек"},
        {123456789012LL, "Один миллиард двести тридцать четыре миллиона пятьсот шестьдесят семь тысяч "
                         "восемьсот девяносто рублей 12 копеек"},
        {100000000000000LL, "Один триллион рублей 00 копеек"},
        {100000000000000000LL, "Один квадриллион рублей 00 копеек"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::amountInWords(c.kopecks), c.expected) << c.kopecks;
}

TEST(Words, AmountInWordsSpellsTheWholeInt64Range) {
    // 92 233 720 368 547 758,07 roubles, and the most negative value one kopeck more.
    EXPECT_EQ(edo::amountInWords(std::numeric_limits<int64_t>::max()),
              "Девяносто два квадриллиона двести тридцать три триллиона семьсот двадцать миллиардов "
              "триста шестьдесят восемь миллионов пятьсот сорок семь тысяч семьсот пятьдесят восемь "
              "рублей 07 копеек");
    // The minimum has no positive counterpart in int64_t, so negating it as a signed value would
    // overflow; this row fails if the magnitude is taken that way.
    EXPECT_EQ(edo::amountInWords(std::numeric_limits<int64_t>::min()),
              "Девяносто два квадриллиона двести тридцать три триллиона семьсот двадцать миллиардов "
              "триста шестьдесят восемь миллионов пятьсот сорок семь тысяч семьсот пятьдесят восемь "
              "рублей 08 копеек");
}

TEST(Words, DateInWordsTable) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Only the exact dd.mm.yyyy shape with a month of 1 to 12 is reworded, losing the day's
    // leading zero. Other text comes back unchanged rather than as an error.
    const Case cases[] = {
        {"05.03.2024", "5 марта 2024 г."},
        {"01.02.2024", "1 февраля 2024 г."},
        {"31.12.1999", "31 декабря 1999 г."},
        {"15.01.2026", "15 января 2026 г."},
        {"31.02.2023", "31 февраля 2023 г."}, // any positive day is taken, whatever the month
        {"05.13.2024", "05.13.2024"},
        {"00.03.2024", "00.03.2024"},
        {"5.3.2024", "5.3.2024"},
        {"", ""},
        {"05-03-2024", "05-03-2024"},
        {"05.03.20245", "05.03.20245"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edo::dateInWords(c.text), c.expected) << c.text;
}

TEST(Words, CodePointsRoundTripAndLenientDecoding) {
    const std::string text = "Ёлка ёж abc № €";
    const std::u32string points = edo::toCodePoints(text);
    EXPECT_EQ(points[0], U'Ё');
    // Index 5 counts code points; in UTF-8 bytes the same letter starts at 9, after four two-byte
    // letters and a space.
    EXPECT_EQ(points[5], U'ё');
    EXPECT_EQ(edo::fromCodePoints(points), text);
    EXPECT_EQ(edo::fromCodePoints(U"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(edo::toCodePoints("\xF0\x9F\x98\x80"), U"\U0001F600");

    // Nothing is rejected: a lone continuation byte is its own value, a cut
    // sequence keeps what it read, an overlong form gives its value.
    EXPECT_EQ(edo::toCodePoints("\x80"), std::u32string(1, 0x80));
    // 0xD0 announces two bytes and carries five payload bits: 0xD0 & 0x1F = 0x10.
    EXPECT_EQ(edo::toCodePoints("\xD0"), std::u32string(1, 0x10));
    // 0xC0 adds nothing and 0xA2 & 0x3F = 0x22, the quote character, so code that escapes quotes
    // must look at the decoded points, not the raw bytes.
    EXPECT_EQ(edo::toCodePoints("\xC0\xA2"), U"\"");
}

TEST(Words, LetterCase) {
    EXPECT_EQ(edo::upperLetter(U'а'), U'А');
    EXPECT_EQ(edo::upperLetter(U'я'), U'Я');
    // Ё (U+0401) and ё (U+0451) lie outside the contiguous А-я block and are 0x50 apart instead of
    // 0x20, so the block's offset can't serve them.
    EXPECT_EQ(edo::upperLetter(U'ё'), U'Ё');
    EXPECT_EQ(edo::upperLetter(U'z'), U'Z');
    EXPECT_EQ(edo::upperLetter(U'1'), U'1');
    // Letters outside the Latin and Russian alphabets, like this Ukrainian one, pass through
    // unchanged.
    EXPECT_EQ(edo::upperLetter(U'є'), U'є');
    EXPECT_EQ(edo::lowerLetter(U'Ё'), U'ё');
    EXPECT_EQ(edo::lowerLetter(U'Я'), U'я');
    EXPECT_EQ(edo::lowerLetter(U'Q'), U'q');
    EXPECT_EQ(edo::lowerLetter(U'ё'), U'ё');
}

} // namespace
