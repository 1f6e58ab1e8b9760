// The text rules of the HTTP client: which hosts are this computer, the mask
// of secrets in body excerpts, and ids placed into request paths.
#include "edo/net/http_client.h"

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
        out.append(text, i, end - i);
        i = end;
        size_t j = i;
        while (j < text.size() && isJsonSpace(text[j]))
            ++j;
        if (j >= text.size() || text[j] != ':' || !isSecretKey(key))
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
        } else if (text[i] != '{' && text[i] != '[') {
            out += "***";
            while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
                   !isJsonSpace(text[i]))
                ++i;
        }
    }
    return out;
}

bool checkPathId(const std::string& id, OpStatus& status) {
    status.clear();
    if (id.find_first_of("/?#") != std::string::npos || id.find("..") != std::string::npos) {
        setStatus(
            status, CodeBadInput,
            "Недопустимый идентификатор документа: в нём есть «/», «?», «#» или «..» — запрос не отправлен.",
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
