/*
 * Spells numbers, rouble amounts and dates in Russian and converts text between UTF-8 and code
 * points. An amount is cut into groups of three digits from the largest scale down, and each
 * nonzero group becomes words from the tables, followed by the scale name in the plural form that
 * fits it. The finished text is decoded to code points just to raise its first letter, because a
 * Cyrillic letter takes two bytes in UTF-8. The tables are constant, so calls share no changing
 * state.
 */
#include "edo/formats/words.h"

#include <array>

namespace edo {

namespace {

const std::array<const char*, 10> kHundreds = {"",        "сто",      "двести",  "триста",    "четыреста",
                                               "пятьсот", "шестьсот", "семьсот", "восемьсот", "девятьсот"};
// Entries 0 and 1 are empty because 10 to 19 are single words taken from kTeens.
const std::array<const char*, 10> kTens = {
    "",          "",           "двадцать",  "тридцать",    "сорок",
    "пятьдесят", "шестьдесят", "семьдесят", "восемьдесят", "девяносто"};
const std::array<const char*, 10> kTeens = {"десять",       "одиннадцать", "двенадцать",  "тринадцать",
                                            "четырнадцать", "пятнадцать",  "шестнадцать", "семнадцать",
                                            "восемнадцать", "девятнадцать"};
const std::array<const char*, 10> kUnits = {"",     "один",  "два",  "три",    "четыре",
                                            "пять", "шесть", "семь", "восемь", "девять"};
const std::array<const char*, 12> kMonths = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                             "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// The feminine flag follows the gender of the scale noun, so that 2000 reads "две тысячи" but
// 2000000 "два миллиона".
struct Scale {
    int64_t divisor;
    bool feminine;
    std::string one;
    std::string few;
    std::string many;
};

// Trillions and quadrillions extend the usual table so that every 64-bit
// amount of kopecks is spelled in full.
const std::array<Scale, 5>& scales() {
    // Must stay sorted from the largest divisor down, since amountInWords carries the remainder of
    // one scale on to the next.
    static const std::array<Scale, 5> table = {{
        {1000000000000000LL, false, "квадриллион", "квадриллиона", "квадриллионов"},
        {1000000000000LL, false, "триллион", "триллиона", "триллионов"},
        {1000000000LL, false, "миллиард", "миллиарда", "миллиардов"},
        {1000000LL, false, "миллион", "миллиона", "миллионов"},
        {1000LL, true, "тысяча", "тысячи", "тысяч"},
    }};
    return table;
}

// An empty table entry adds no space either, so 105 comes out as "сто пять" with a single space.
void appendWord(std::string& out, const std::string& word) {
    if (word.empty())
        return;
    if (!out.empty())
        out += ' ';
    out += word;
}

// Leading decimal digits of text[from, from + count), 0 when there are none.
int leadingNumber(const std::string& text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count && i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// The last two digits are tested before the last one: 21 gives `one`, but 11 and 111 give `many`.
std::string pluralForm(int64_t n, const std::string& one, const std::string& few, const std::string& many) {
    if (n < 0)
        return many;
    const int64_t hundred = n % 100;
    if (hundred >= 11 && hundred <= 14)
        return many;
    const int64_t ten = n % 10;
    if (ten == 1)
        return one;
    if (ten >= 2 && ten <= 4)
        return few;
    return many;
}

std::string triadInWords(int n, bool feminine) {
    // Keeps the table indexes below in range.
    if (n < 0 || n > 999)
        return {};
    std::string out;
    appendWord(out, kHundreds[n / 100]);
    const int r = n % 100;
    // 215 becomes "двести" and "пятнадцать"; returning here keeps the units word from being added
    // as well.
    if (r >= 10 && r <= 19) {
        appendWord(out, kTeens[r - 10]);
        return out;
    }
    appendWord(out, kTens[r / 10]);
    const int u = r % 10;
    if (feminine && u == 1)
        appendWord(out, "одна");
    else if (feminine && u == 2)
        appendWord(out, "две");
    else
        appendWord(out, kUnits[u]);
    return out;
}

// 123456 kopecks are 1234 roubles and 56 kopecks: "одна тысяча", then the remainder 234 as "двести
// тридцать четыре", then "рубля 56 копеек".
std::string amountInWords(int64_t kopecks) {
    // Unsigned so that the most negative amount has an absolute value too.
    const uint64_t a = kopecks < 0 ? 0 - static_cast<uint64_t>(kopecks) : static_cast<uint64_t>(kopecks);
    const uint64_t roubles = a / 100;
    const int kop = static_cast<int>(a % 100);

    std::string words;
    if (roubles == 0) {
        words = "ноль";
    } else {
        uint64_t d = roubles;
        for (const Scale& scale : scales()) {
            const uint64_t f = d / static_cast<uint64_t>(scale.divisor);
            // An empty group is skipped together with its scale name, so 1000005 roubles have no
            // thousands in the text.
            if (f != 0) {
                appendWord(words, triadInWords(static_cast<int>(f % 1000), scale.feminine));
                words += ' ';
                words += pluralForm(static_cast<int64_t>(f % 1000), scale.one, scale.few, scale.many);
            }
            d %= static_cast<uint64_t>(scale.divisor);
        }
        // What is left is below 1000 and counts roubles, a masculine noun.
        if (d > 0)
            appendWord(words, triadInWords(static_cast<int>(d), false));
    }
    static const std::string rouble1 = "рубль", rouble2 = "рубля", rouble5 = "рублей";
    static const std::string kop1 = "копейка", kop2 = "копейки", kop5 = "копеек";
    words += ' ';
    // The last three digits are enough, as pluralForm looks at no more than two of them; 1000
    // roubles give 0 and so "рублей".
    words += pluralForm(static_cast<int64_t>(roubles % 1000), rouble1, rouble2, rouble5);
    words += ' ';
    // Kopecks stay in figures and take two digits, 5 being written as "05".
    words += static_cast<char>('0' + kop / 10);
    words += static_cast<char>('0' + kop % 10);
    words += ' ';
    words += pluralForm(kop, kop1, kop2, kop5);

    std::u32string points = toCodePoints(words);
    if (!points.empty())
        points[0] = upperLetter(points[0]);
    return fromCodePoints(points);
}

std::string dateInWords(const std::string& date) {
    if (date.size() != 10 || date[2] != '.' || date[5] != '.')
        return date;
    const int day = leadingNumber(date, 0, 2);
    const int month = leadingNumber(date, 3, 2);
    // leadingNumber gives 0 for a field that does not start with a digit, so such text is returned
    // unchanged here too.
    if (month < 1 || month > 12 || day <= 0)
        return date;
    return std::to_string(day) + " " + kMonths[month - 1] + " " + date.substr(6) + " г.";
}

// The lead byte tells how many bytes follow, and each of those adds six bits: D0 96 gives 0x10 *
// 64 + 0x16 = 0x416. Following bytes are not checked, a stray one in the range 80 to BF becomes a
// code point of its own, and a sequence cut off by the end of the text yields the bits gathered so
// far.
std::u32string toCodePoints(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i++]);
        int follow = 0;
        char32_t value = b;
        if (b >= 0xF0) {
            follow = 3;
            value = b & 0x07;
        } else if (b >= 0xE0) {
            follow = 2;
            value = b & 0x0F;
        } else if (b >= 0xC0) {
            follow = 1;
            value = b & 0x1F;
        }
        for (; follow > 0 && i < text.size(); --follow)
            value = value * 64 + (static_cast<unsigned char>(text[i++]) & 0x3F);
        out.push_back(value);
    }
    return out;
}

std::string fromCodePoints(const std::u32string& points) {
    std::string out;
    // Two bytes a point is the exact size for Cyrillic letters; longer sequences just make the
    // string grow.
    out.reserve(points.size() * 2);
    for (const char32_t c : points) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Both alphabets keep small letters 32 above the capitals; ё lies outside the а..я range and needs
// its own pair.
char32_t upperLetter(char32_t c) {
    if ((c >= 0x430 && c <= 0x44F) || (c >= U'a' && c <= U'z'))
        return c - 32;
    if (c == 0x451)
        return 0x401;
    return c;
}

char32_t lowerLetter(char32_t c) {
    if ((c >= 0x410 && c <= 0x42F) || (c >= U'A' && c <= U'Z'))
        return c + 32;
    if (c == 0x401)
        return 0x451;
    return c;
}

} // namespace edo
