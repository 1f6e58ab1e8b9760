/*
 * Builds the pieces of XML text from which answer titles are put together, all as UTF-8 strings
 * held in memory. Values pass through xmlAttr, which relies on xmlEscape, so fioElement and
 * partyAttributes hand it raw text and must not escape it themselves. An empty value makes its
 * attribute disappear, and the callers lean on that for optional parts. The routines share no
 * state and need no order of calls.
 */
#include "edo/formats/title_writing.h"

#include <ctime>

#include "edo/core/dates.h"
#include "edo/core/text.h"

namespace edo {

std::string xmlEscape(const std::string& text) {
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
        case '\'':
            out += "&apos;";
            break;
        default:
            // XML 1.0 forbids other control characters: a seller's text
            // holding one must not make our signed answer ill-formed.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += '?';
            else
                out += c;
        }
    }
    return out;
}

std::string xmlAttr(const std::string& name, const std::string& value) {
    if (value.empty())
        return {};
    // An XML reader turns a tab, a line feed or a carriage return written as
    // itself inside an attribute into a blank: written as character
    // references they read back as they were.
    std::string escaped;
    // Escaping comes first: done after this loop, it would turn the ampersand of "&#9;" into
    // "&amp;" and spoil the reference.
    for (const char c : xmlEscape(value)) {
        if (c == '\t')
            escaped += "&#9;";
        else if (c == '\n')
            escaped += "&#10;";
        else if (c == '\r')
            escaped += "&#13;";
        else
            escaped += c;
    }
    return " " + name + "=\"" + escaped + "\"";
}

std::vector<uint8_t> toCp1251Bytes(const std::string& text) {
    return toBytes(utf8ToCp1251(text));
}

std::string utf8Left(const std::string& text, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only first bytes are counted and a
        // cut never splits a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        // Tested before counting, so the cut falls where character n + 1 begins: "Имя" with n = 2
        // stops at i = 4 and keeps four bytes.
        if (count == n)
            return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string formatLocalTime(int64_t time, const char* format) {
    const std::time_t moment = static_cast<std::time_t>(time > 0 ? time : now());
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr)
        return {};
    char buffer[32];
    // strftime gives 0 when the text and its end mark do not fit the buffer, so a longer result
    // comes back empty, not cut.
    const size_t written = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, written);
}

std::string fioElement(const std::string& fullName) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : fullName) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);

    // The dash keeps the attribute present, since xmlAttr would drop an empty one.
    const std::string surname = words.size() > 0 ? words[0] : "-";
    const std::string firstName = words.size() > 1 ? words[1] : "-";
    std::string patronymic;
    // Everything from the third word on is joined: "А Б В Г" gives the patronymic "В Г".
    for (size_t i = 2; i < words.size(); ++i) {
        if (!patronymic.empty())
            patronymic += ' ';
        patronymic += words[i];
    }
    return "<ФИО" + xmlAttr("Фамилия", surname) + xmlAttr("Имя", firstName) +
           xmlAttr("Отчество", patronymic) + "/>";
}

std::string partyAttributes(const PartyInfo& party) {
    std::string out;
    if (party.inn.size() == 12) {
        out += xmlAttr("ИННФЛ", party.inn);
    } else {
        out += xmlAttr("ИННЮЛ", party.inn);
        out += xmlAttr("КПП", party.kpp);
    }
    out += xmlAttr("НаимОрг", party.name);
    return out;
}

std::string titleFileId(const std::string& prefix, const std::string& receiverId, const std::string& senderId,
                        int64_t time) {
    const std::string date = formatDate(time);
    std::string digits = "00000000";
    // Reorders DD.MM.YYYY: 31.12.2024 becomes 20241231. The length check also keeps substr from
    // throwing on a short text.
    if (date.size() == 10)
        digits = date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2);
    // The same prefix, ids and second give the same file id.
    return prefix + "_" + (receiverId.empty() ? "NA" : receiverId) + "_" +
           (senderId.empty() ? "NA" : senderId) + "_" + digits + "_" + std::to_string(time);
}

} // namespace edo
