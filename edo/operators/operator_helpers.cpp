/*
 * Does two separate jobs: it picks single values out of raw JSON text without building a tree, and
 * it names an operator by the start of a box id. Both JSON lookups begin at findValueStart and
 * differ in how they find the end of the value. They return an empty string when nothing suitable
 * is found, so a caller cannot tell a missing key from an empty value.
 */
#include "edo/operators/operator_helpers.h"

#include <array>

#include "edo/core/json.h"

namespace edo {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Position of the first character of the value of the first member found by
// text search, or npos when there is none.
size_t findValueStart(const std::string& json, const std::string& key) {
    // The quotes keep "id" from matching inside "doc_id". Nesting is not considered: in
    // {"a":{"id":1},"id":2} the lookup finds 1.
    const std::string quoted = "\"" + key + "\"";
    const size_t at = json.find(quoted);
    if (at == std::string::npos)
        return std::string::npos;
    const size_t after = at + quoted.size();
    if (after >= json.size())
        return std::string::npos;
    const size_t colon = json.find(':', after);
    if (colon == std::string::npos)
        return std::string::npos;
    size_t i = colon + 1;
    while (i < json.size() && isJsonSpace(json[i]))
        ++i;
    return i < json.size() ? i : std::string::npos;
}

struct BoxPrefix {
    const char* prefix;
    const char* name;
};

// The size must equal the number of rows. Extra rows do not compile, while missing ones would
// leave null prefixes for operatorNameByBoxId to compare with. Prefixes are three characters in
// upper case, the form that function looks up.
constexpr std::array<BoxPrefix, 25> kBoxPrefixes{{
    {"2VO", "Платформа ЭДО (Эвотор ОФД)"},
    {"2BE", "СБИС (Тензор)"},
    {"2BM", "Диадок (Контур)"},
    {"2AE", "1С-ЭДО / Астрал (Калуга Астрал)"},
    {"2AL", "Такском (1С-ЭДО)"},
    {"2PS", "Сервис ЭДО (ПС СТ)"},
    {"2LT", "ЭДО Лайт (Оператор-ЦРПТ)"},
    {"2HU", "НУЦ"},
    {"2BK", "Сфера Курьер (КОРУС)"},
    {"2JD", "НИИАС"},
    {"2AH", "ИнфоТеКС Интернет Траст"},
    {"2AD", "Русь-Телеком"},
    {"2LB", "ЭТП ГПБ"},
    {"2BA", "НТЦ СТЭК"},
    {"2HX", "Криптэкс"},
    {"2AK", "ТаксНет"},
    {"2LD", "Э-КОМ"},
    {"2LJ", "Финтендер-крипто"},
    {"2LH", "LERADATA (ФораПром)"},
    {"2CI", "Гарант (Электронный экспресс)"},
    {"2LG", "Бифит ЭДО"},
    {"2BV", "КрасКрипт"},
    {"2JM", "Сислинк"},
    {"2IJ", "Эдисофт"},
    // Boxes of the program's own connections whose ids begin otherwise.
    {"PF-", "Платформа ЭДО (Платформа ОФД)"},
}};

} // namespace

std::string jsonFindString(const std::string& json, const std::string& key) {
    const size_t i = findValueStart(json, key);
    if (i == std::string::npos || json[i] == '{' || json[i] == '[')
        return {};
    if (json[i] == '"') {
        std::string out;
        size_t j = i + 1;
        while (j < json.size() && json[j] != '"') {
            // An escaped character is consumed together with its backslash, so \" adds a quote to
            // the value instead of ending it.
            if (json[j] == '\\' && j + 1 < json.size()) {
                const char next = json[j + 1];
                out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
                j += 2;
                continue;
            }
            out += json[j];
            ++j;
        }
        return out;
    }
    // Numbers, true, false and null come back as text: for {"n": 12 , "m": 1} the cut at the comma
    // gives "12 ", and trimming leaves "12".
    size_t end = json.find_first_of(",}\n", i);
    if (end == std::string::npos)
        end = json.size();
    std::string out = json.substr(i, end - i);
    while (!out.empty() && isJsonSpace(out.back()))
        out.pop_back();
    return out;
}

std::string jsonFindObject(const std::string& json, const std::string& key) {
    const size_t i = findValueStart(json, key);
    if (i == std::string::npos || json[i] != '{')
        return {};
    int depth = 0;
    for (size_t j = i; j < json.size(); ++j) {
        if (json[j] == '{') {
            ++depth;
        } else if (json[j] == '}') {
            // The brace that closes depth 1 ends the object: for key a in {"a":{"b":{}}} the depth
            // goes 1, 2, 1 and the result is {"b":{}}. Text that ends before this gives an empty
            // string.
            if (depth == 1)
                return json.substr(i, j - i + 1);
            --depth;
        }
    }
    return {};
}

// Only the first three characters matter, in either case: "2lt-5" is looked up as "2LT". An
// unknown start is returned as a generic label with the prefix in it, and an id shorter than three
// characters is used whole.
std::string operatorNameByBoxId(const std::string& boxId) {
    std::string prefix = boxId.substr(0, 3);
    for (char& c : prefix) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    for (const BoxPrefix& row : kBoxPrefixes) {
        if (prefix == row.prefix)
            return row.name;
    }
    return "оператор " + prefix;
}

} // namespace edo
