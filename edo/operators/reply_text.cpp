/*
 * Scans JSON by byte position and copies out the pieces asked for, so the results outlive the text
 * they came from. Everything rests on jsonValueEnd, which finds where one raw value stops:
 * jsonMemberRaw uses it to step from member to member, and the array reader to step from element
 * to element. Strings are unescaped only in jsonRawText, so a raw value can be passed back in as
 * the text of another call. No state is kept between calls. The last two functions work on box ids
 * and UTF-8 bytes and do not touch JSON.
 */
#include "edo/operators/reply_text.h"

#include <algorithm>

#include "edo/operators/operator_helpers.h"

namespace edo {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The elements of the array whose "[" stands at `open`, as raw texts.
std::vector<std::string> arrayElements(std::string_view text, size_t open) {
    std::vector<std::string> items;
    const size_t end = jsonValueEnd(text, open);
    size_t i = open + 1;
    while (i < end) {
        const char c = text[i];
        if (isSpace(c) || c == ',') {
            ++i;
            continue;
        }
        // Any closing bracket at this level closes the array.
        if (c == ']' || c == '}')
            break;
        // The byte at `i` is no blank, comma or closing bracket here, so the value is at least one
        // byte long and the loop moves on.
        const size_t next = std::min(jsonValueEnd(text, i), end);
        items.emplace_back(text.substr(i, next - i));
        i = next;
    }
    return items;
}

} // namespace

size_t jsonValueEnd(std::string_view text, size_t start) {
    if (start >= text.size())
        return start;
    const char first = text[start];
    if (first == '"') {
        for (size_t i = start + 1; i < text.size(); ++i) {
            // A backslash takes the next byte with it, so the inner quote of "a\"b" does not end
            // the string.
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }
        return text.size();
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        bool inString = false;
        for (size_t i = start; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // Depth 1 means the bracket being closed is the one at `start`. Brackets inside
                // strings never get here.
                if (depth == 1)
                    return i + 1;
                --depth;
            }
        }
        return text.size();
    }
    size_t end = text.find_first_of(",}]", start);
    if (end == std::string_view::npos)
        end = text.size();
    while (end > start && isSpace(text[end - 1]))
        --end;
    return end;
}

std::string jsonMemberRaw(std::string_view text, std::string_view key) {
    const size_t brace = text.find('{');
    if (brace == std::string_view::npos)
        return {};
    size_t i = brace + 1;
    while (true) {
        while (i < text.size() && (isSpace(text[i]) || text[i] == ','))
            ++i;
        if (i >= text.size() || text[i] != '"')
            return {};
        const size_t nameEnd = jsonValueEnd(text, i);
        // Drops the closing quote from the name. The length test covers a lone quote at the very
        // end of the text, where the last byte is the opening quote itself.
        const size_t nameClose = nameEnd > i + 1 && text[nameEnd - 1] == '"' ? nameEnd - 1 : nameEnd;
        const std::string_view name = text.substr(i + 1, nameClose - (i + 1));
        const size_t colon = text.find(':', nameEnd);
        if (colon == std::string_view::npos)
            return {};
        size_t valueStart = colon + 1;
        while (valueStart < text.size() && isSpace(text[valueStart]))
            ++valueStart;
        const size_t valueEnd = jsonValueEnd(text, valueStart);
        // The first member with a matching name wins; a repeated name further on is not looked at.
        if (name == key)
            return std::string(text.substr(valueStart, valueEnd - valueStart));
        if (valueEnd <= i)
            return {};
        i = valueEnd;
    }
}

std::string jsonRawText(std::string_view raw) {
    if (raw.empty() || raw == "null")
        return {};
    if (raw.front() != '"')
        return std::string(raw);
    // jsonFindString reads a member of an object, so the bare string is wrapped as the value of a
    // member of its own.
    std::string wrapped = "{\"v\":";
    wrapped.append(raw);
    wrapped += '}';
    return jsonFindString(wrapped, "v");
}

std::string jsonMemberText(std::string_view text, std::string_view key) {
    return jsonRawText(jsonMemberRaw(text, key));
}

std::vector<std::string> jsonArrayItems(std::string_view text) {
    size_t first = 0;
    while (first < text.size() &&
           (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n'))
        ++first;
    if (first >= text.size())
        return {};
    if (text[first] == '[')
        return arrayElements(text, first);
    if (text[first] != '{')
        return {};
    for (const char* member : {"data", "content", "items"}) {
        // A member that is present but holds no array is passed over, and the next name is tried.
        const std::string raw = jsonMemberRaw(text, member);
        if (!raw.empty() && raw.front() == '[')
            return arrayElements(raw, 0);
    }
    return {};
}

PartyInfo partyFromBoxId(const std::string& boxId) {
    PartyInfo party;
    party.edoId = boxId;
    const size_t dash = boxId.find('-');
    if (dash == std::string::npos)
        return party;
    const size_t next = boxId.find('-', dash + 1);
    // In "2BE-123-45" the dashes stand at 3 and 7, so the part is the 3 bytes from 4: "123".
    const std::string part =
        boxId.substr(dash + 1, next == std::string::npos ? std::string::npos : next - dash - 1);
    // An empty part, as in "2BE--5", would pass the digit loop below without a single check.
    if (part.empty())
        return party;
    for (const char c : part) {
        if (c < '0' || c > '9')
            return party;
    }
    party.inn = part;
    return party;
}

std::string utf8Prefix(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    // Bytes of the form 10xxxxxx continue a character. Cutting "нет" (6 bytes) at 3 lands inside
    // "е", so the cut steps back to 2 and leaves "н".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace edo
