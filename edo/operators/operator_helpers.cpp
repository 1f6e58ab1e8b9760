#include "edo/operators/operator_helpers.h"

#include <array>
#include <cstdio>

#include "edo/core/json.h"

namespace edo {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Position of the first character of the value of the first member found by
// text search, or npos when there is none.
size_t findValueStart(const std::string& json, const std::string& key) {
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

constexpr std::array<BoxPrefix, 24> kBoxPrefixes{{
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
}};

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isSecretKey(const std::string& key) {
    const std::string k = asciiLower(key);
    for (const char* part : {"token", "password", "passwd", "secret", "apikey", "api_key", "api-key"}) {
        if (k.find(part) != std::string::npos)
            return true;
    }
    return k == "authorization" || k == "pin";
}

// End of the string literal that opens at `open` (one past its closing quote,
// or the end of the text when it never closes), and its raw inner text.
size_t stringEnd(const std::string& text, size_t open, std::string* inner) {
    size_t j = open + 1;
    while (j < text.size()) {
        if (text[j] == '\\') {
            j += 2;
            continue;
        }
        if (text[j] == '"') {
            if (inner)
                *inner = text.substr(open + 1, j - open - 1);
            return j + 1;
        }
        ++j;
    }
    if (inner)
        *inner = text.substr(open + 1);
    return text.size();
}

} // namespace

std::string jsonEscape(const std::string& text) {
    // The JSON writer's string quoting, without its two quotes.
    const std::string quoted = quoteJson(text);
    return quoted.substr(1, quoted.size() - 2);
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

std::string jsonFindString(const std::string& json, const std::string& key) {
    const size_t i = findValueStart(json, key);
    if (i == std::string::npos || json[i] == '{' || json[i] == '[')
        return {};
    if (json[i] == '"') {
        std::string out;
        size_t j = i + 1;
        while (j < json.size() && json[j] != '"') {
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
            if (depth == 1)
                return json.substr(i, j - i + 1);
            --depth;
        }
    }
    return {};
}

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

bool checkPathId(const std::string& id, OpStatus& status) {
    status.clear();
    if (id.find_first_of("/?#") != std::string::npos || id.find("..") != std::string::npos) {
        setStatus(
            status, 15,
            "Недопустимый идентификатор документа: в нём есть «/», «?», «#» или «..» — запрос не отправлен.",
            "id=" + id);
        return false;
    }
    return true;
}

std::string encodePathSegment(const std::string& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(id.size());
    for (const char ch : id) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                                (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string maskSecrets(const std::string& body) {
    std::string out;
    out.reserve(body.size());
    size_t i = 0;
    while (i < body.size()) {
        if (body[i] != '"') {
            out += body[i++];
            continue;
        }
        std::string key;
        const size_t end = stringEnd(body, i, &key);
        out.append(body, i, end - i);
        i = end;
        size_t j = i;
        while (j < body.size() && isJsonSpace(body[j]))
            ++j;
        if (j >= body.size() || body[j] != ':' || !isSecretKey(key))
            continue;
        // A secret member: keep the colon and blanks, replace the value.
        ++j;
        while (j < body.size() && isJsonSpace(body[j]))
            ++j;
        out.append(body, i, j - i);
        i = j;
        if (i >= body.size())
            break;
        if (body[i] == '"') {
            out += "\"***\"";
            i = stringEnd(body, i, nullptr);
        } else if (body[i] != '{' && body[i] != '[') {
            out += "***";
            while (i < body.size() && body[i] != ',' && body[i] != '}' && body[i] != ']' &&
                   !isJsonSpace(body[i]))
                ++i;
        }
    }
    return out;
}

} // namespace edo

namespace edo {

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    if (host.rfind("127.", 0) != 0)
        return false;
    int dots = 0;
    for (const char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

namespace {
std::string& trustedCaFileSlot() {
    static std::string path;
    return path;
}
} // namespace

void setTrustedCaFile(const std::string& path) {
    trustedCaFileSlot() = path;
}

const std::string& trustedCaFile() {
    return trustedCaFileSlot();
}

} // namespace edo
