#include "edo/formats/print_text.h"

#include "edo/formats/words.h"

namespace edo {

std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string typographicQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') {
            out += text[i];
            continue;
        }
        const bool opening = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '(';
        out += opening ? "«" : "»";
    }
    return out;
}

std::string groupThousands(int64_t value) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    if (value < 0)
        out += '-';
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ' ';
        out += digits[i];
    }
    return out;
}

namespace {

// "-" when negative, grouped whole units, "," and the fraction padded to `places`.
std::string formatScaledRu(int64_t value, uint64_t scale, int places) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string fraction = std::to_string(magnitude % scale);
    fraction.insert(0, static_cast<size_t>(places) - fraction.size(), '0');
    std::string out = value < 0 ? "-" : "";
    out += groupThousands(static_cast<int64_t>(magnitude / scale));
    out += ',';
    out += fraction;
    return out;
}

} // namespace

std::string formatMoneyRu(int64_t kopecks) {
    return formatScaledRu(kopecks, 100, 2);
}

std::string formatQuantityRu(int64_t thousandths) {
    return formatScaledRu(thousandths, 1000, 3);
}

std::string unitShortName(const std::string& okei) {
    struct Unit {
        const char* code;
        const char* name;
    };
    static const Unit units[] = {{"796", "шт"},  {"166", "кг"},   {"163", "г"},  {"168", "т"},
                                 {"112", "л"},   {"006", "м"},    {"055", "м²"}, {"778", "упак"},
                                 {"715", "пар"}, {"839", "компл"}};
    for (const Unit& unit : units) {
        if (okei == unit.code)
            return unit.name;
    }
    return okei;
}

std::string vatRateText(const std::string& rate) {
    if (rate.empty())
        return "без НДС";
    if (rate.find_first_not_of("0123456789/,.") == std::string::npos)
        return rate + "%";
    return rate;
}

bool isVatFree(const std::string& rate) {
    return rate.empty() || rate.find("без") != std::string::npos || rate.find("БЕЗ") != std::string::npos;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::u32string word;
    for (const char32_t c : toCodePoints(text)) {
        if (c == U' ' || c == U'\t' || c == U'\n') {
            if (!word.empty())
                words.push_back(fromCodePoints(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(fromCodePoints(word));
    return words;
}

std::string titleCaseWord(const std::string& word) {
    std::u32string points = toCodePoints(word);
    for (size_t i = 0; i < points.size(); ++i) {
        const bool capital = i == 0 || points[i - 1] == U'-';
        points[i] = capital ? upperLetter(points[i]) : lowerLetter(points[i]);
    }
    return fromCodePoints(points);
}

std::string titleCaseName(const std::string& text) {
    std::string out;
    for (const std::string& word : splitWords(text)) {
        if (!out.empty())
            out += ' ';
        out += titleCaseWord(word);
    }
    return out;
}

std::string initialsName(const std::string& text) {
    const std::vector<std::string> words = splitWords(text);
    if (words.empty())
        return {};
    std::string out = titleCaseWord(words[0]);
    for (size_t i = 1; i < words.size() && i < 3; ++i) {
        std::u32string first = toCodePoints(words[i]).substr(0, 1);
        first[0] = upperLetter(first[0]);
        out += ' ';
        out += fromCodePoints(first);
        out += '.';
    }
    return out;
}

} // namespace edo
