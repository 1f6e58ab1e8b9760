// The text rules of the HTTP client: which hosts are this computer, the mask
// of secrets in body excerpts, ids placed into request paths and percent
// escapes read back.
#include "edo/net/http_client.h"

#include <cctype>

#include "edo/core/json.h"

namespace edo::net {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
    return k == "authorization" || k == "pin" || k == "login";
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

// The key of a member as JSON reads it: escapes decoded ("\u0074oken" is
// "token"). Only ASCII matters to the secret test; other characters become '?'.
std::string decodeKey(const std::string& raw) {
    std::string key;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            key += raw[i];
            continue;
        }
        const char e = raw[++i];
        if (e != 'u') {
            key += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            continue;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (digits < 4 && i + 1 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1]))) {
            const char h = raw[++i];
            value = value * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++digits;
        }
        key += digits == 4 && value < 0x80 ? static_cast<char>(value) : '?';
    }
    return key;
}

// Appends the code point as UTF-8.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Four hex digits at `at`, or -1.
long hex4(const std::string& raw, size_t at) {
    if (at + 4 > raw.size())
        return -1;
    long value = 0;
    for (size_t k = at; k < at + 4; ++k) {
        const char h = raw[k];
        if (!std::isxdigit(static_cast<unsigned char>(h)))
            return -1;
        value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return value;
}

// The text a JSON string literal's inner part stands for (a lone surrogate
// becomes U+FFFD; a broken escape stays as written).
std::string unescapeJson(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 >= raw.size()) {
            out += raw[i];
            continue;
        }
        const char e = raw[++i];
        switch (e) {
        case 'b':
            out += '\b';
            continue;
        case 'f':
            out += '\f';
            continue;
        case 'n':
            out += '\n';
            continue;
        case 'r':
            out += '\r';
            continue;
        case 't':
            out += '\t';
            continue;
        case 'u':
            break;
        default:
            out += e;
            continue;
        }
        long cp = hex4(raw, i + 1);
        if (cp < 0) {
            out += "\\u";
            continue;
        }
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
            const long low = hex4(raw, i + 3);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        appendUtf8(out, static_cast<unsigned>(cp));
    }
    return out;
}

// The inner part of a JSON string literal that stands for `text`.
std::string escapeJson(const std::string& text) {
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string maskSecretsAt(const std::string& text, int depth);

// One past the object or array that opens at `open` (strings inside are
// skipped whole), or the end of the text when it never closes.
size_t compositeEnd(const std::string& text, size_t open) {
    int depth = 0;
    size_t i = open;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i, nullptr);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
        }
        ++i;
    }
    return text.size();
}

// How deep text escaped inside text is read for secrets; each level at
// least halves the backslashes, so real answers never come near it.
constexpr int kMaxEscapedDepth = 8;

// JSON members whose key names a secret: the value, whatever its kind
// (string, number, array, object), becomes "***". A string value holding
// escapes may itself be JSON, a form or a message (an answer quoted inside
// an error text): it is read as the text it stands for, masked the same
// way, and written back escaped when something in it was masked.
std::string maskJsonMembers(const std::string& text, int depth) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        std::string key;
        const size_t end = stringEnd(text, i, &key);
        size_t j = end;
        while (j < text.size() && isJsonSpace(text[j]))
            ++j;
        const bool isKey = j < text.size() && text[j] == ':';
        const bool closed = end - i >= 2 && text[end - 1] == '"' && end - i - 2 == key.size();
        if (!isKey && closed && depth < kMaxEscapedDepth && key.find('\\') != std::string::npos) {
            const std::string inner = unescapeJson(key);
            const std::string masked = maskSecretsAt(inner, depth + 1);
            if (masked != inner) {
                out += '"';
                out += escapeJson(masked);
                out += '"';
                i = end;
                continue;
            }
        }
        out.append(text, i, end - i);
        i = end;
        if (!isKey || !isSecretKey(decodeKey(key)))
            continue;
        // A secret member: keep the colon and blanks, replace the value.
        ++j;
        while (j < text.size() && isJsonSpace(text[j]))
            ++j;
        out.append(text, i, j - i);
        i = j;
        if (i >= text.size())
            break;
        if (text[i] == '"') {
            out += "\"***\"";
            i = stringEnd(text, i, nullptr);
        } else if (text[i] == '{' || text[i] == '[') {
            out += "***";
            i = compositeEnd(text, i);
        } else {
            out += "***";
            while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
                   !isJsonSpace(text[i]))
                ++i;
        }
    }
    return out;
}

bool isWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// Where an unquoted value ends: a separator of a form, a query, JSON or markup.
bool endsLooseValue(char c) {
    return isJsonSpace(c) || isQuote(c) || c == '&' || c == ';' || c == ',' || c == '<' || c == '>' ||
           c == '\\' || c == ')' || c == ']' || c == '}';
}

bool isToken68(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

bool equalsIgnoringCase(const std::string& text, size_t at, const char* word) {
    for (size_t k = 0; word[k] != '\0'; ++k) {
        if (at + k >= text.size() || std::tolower(static_cast<unsigned char>(text[at + k])) != word[k])
            return false;
    }
    return true;
}

// Secrets outside well-formed JSON: a quoted key inside escaped JSON
// (an error text holding "{\"access_token\":\"…\"}"), "access_token=…" in
// a form body or a query, and the credentials after "Bearer" in any text.
std::string maskLoose(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const bool wordStart = isWordChar(text[i]) && (i == 0 || !isWordChar(text[i - 1]));
        if (!wordStart) {
            out += text[i++];
            continue;
        }
        size_t wordEnd = i;
        while (wordEnd < text.size() && isWordChar(text[wordEnd]))
            ++wordEnd;
        const std::string word = text.substr(i, wordEnd - i);
        out += word;
        size_t j = wordEnd;

        // "Bearer" and blanks, then the credentials.
        if (word.size() == 6 && equalsIgnoringCase(text, i, "bearer") && j < text.size() &&
            (text[j] == ' ' || text[j] == '\t')) {
            size_t k = j;
            while (k < text.size() && (text[k] == ' ' || text[k] == '\t'))
                ++k;
            size_t credentialsEnd = k;
            while (credentialsEnd < text.size() && isToken68(text[credentialsEnd]))
                ++credentialsEnd;
            while (credentialsEnd < text.size() && text[credentialsEnd] == '=')
                ++credentialsEnd;
            if (credentialsEnd > k) {
                out.append(text, j, k - j);
                out += "***";
                i = credentialsEnd;
                continue;
            }
        }
        if (!isSecretKey(word)) {
            i = wordEnd;
            continue;
        }

        // A quoted key (quotes possibly escaped) followed by ':', or a
        // bare key followed by '='.
        const bool quoted = i > 0 && isQuote(text[i - 1]);
        size_t k = j;
        if (quoted) {
            while (k < text.size() && text[k] == '\\')
                ++k;
            if (k >= text.size() || !isQuote(text[k])) {
                i = wordEnd;
                continue;
            }
            ++k;
            while (k < text.size() && isJsonSpace(text[k]))
                ++k;
            if (k >= text.size() || text[k] != ':') {
                i = wordEnd;
                continue;
            }
        } else if (k >= text.size() || text[k] != '=') {
            i = wordEnd;
            continue;
        }
        ++k;
        while (k < text.size() && isJsonSpace(text[k]))
            ++k;
        // The opening quote of the value, possibly escaped.
        size_t valueStart = k;
        while (valueStart < text.size() && text[valueStart] == '\\')
            ++valueStart;
        const bool quotedValue = valueStart < text.size() && isQuote(text[valueStart]);
        if (quotedValue)
            ++valueStart;
        else
            valueStart = k;
        size_t valueEnd = valueStart;
        if (!quotedValue && valueEnd < text.size() && (text[valueEnd] == '{' || text[valueEnd] == '[')) {
            int depth = 0;
            while (valueEnd < text.size()) {
                const char c = text[valueEnd++];
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    break;
            }
        } else if (quotedValue) {
            while (valueEnd < text.size() && !isQuote(text[valueEnd]) && text[valueEnd] != '\\')
                ++valueEnd;
        } else {
            while (valueEnd < text.size() && !endsLooseValue(text[valueEnd]))
                ++valueEnd;
        }
        if (valueEnd == valueStart || text.compare(valueStart, valueEnd - valueStart, "***") == 0) {
            i = wordEnd;
            continue;
        }
        out.append(text, j, valueStart - j);
        out += "***";
        i = valueEnd;
    }
    return out;
}

// A decimal number from 0 to 255 written without leading zeros.
bool isOctet(const std::string& text) {
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

std::string maskSecretsAt(const std::string& text, int depth) {
    return maskLoose(maskJsonMembers(text, depth));
}

} // namespace

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    std::vector<std::string> parts{""};
    for (const char c : host) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const std::string& part : parts) {
        if (!isOctet(part))
            return false;
    }
    return true;
}

std::string maskSecrets(const std::string& text) {
    return maskSecretsAt(text, 0);
}

bool checkHeaderText(const std::string& what, const std::string& text, OpStatus& status) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') {
            setStatus(status, CodeBadInput,
                      "Запрос не отправлен: " + what +
                          " содержит перевод строки, другой управляющий символ или кавычку.",
                      "");
            return false;
        }
    }
    return true;
}

bool refusedAsBadInput(const Response& response, OpStatus& status) {
    if (!response.badRequest)
        return false;
    setStatus(status, CodeBadInput, response.error, "");
    return true;
}

bool checkPathId(const std::string& id, OpStatus& status) {
    status.clear();
    // '|' joins ids into the ids of prepared answers ("ev|document|event"):
    // an id holding one would name another document or event.
    if (id.find_first_of("/?#|") != std::string::npos || id.find("..") != std::string::npos) {
        setStatus(status, CodeBadInput,
                  "Недопустимый идентификатор документа: в нём есть «/», «?», «#», «|» или «..» — запрос не "
                  "отправлен.",
                  "id=" + id);
        return false;
    }
    return true;
}

std::string percentEncode(const std::string& text, const std::string& kept) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                           kept.find(ch) != std::string::npos;
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string percentDecode(const std::string& text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plusIsBlank) {
            out += ' ';
            continue;
        }
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string encodePathSegment(const std::string& id) {
    return percentEncode(id, "-._~");
}

bool fillPathIds(std::string& path, const std::string& pathTemplate,
                 const std::vector<std::pair<std::string, std::string>>& ids, OpStatus& status) {
    status.clear();
    std::string filled = pathTemplate;
    for (const auto& [key, id] : ids) {
        if (!checkPathId(id, status))
            return false;
        const std::string placeholder = "{" + key + "}";
        const size_t at = filled.find(placeholder);
        if (at != std::string::npos)
            filled.replace(at, placeholder.size(), encodePathSegment(id));
    }
    path = std::move(filled);
    return true;
}

} // namespace edo::net
