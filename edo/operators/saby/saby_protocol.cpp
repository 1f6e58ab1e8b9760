/*
 * Translates between Saby's JSON and texts and the plain values used by the connection. Dates go
 * both ways through one fixed offset, so a full date-time that parseSabyDateTime reads comes back
 * unchanged from formatSabyDateTime. State names and attachments are classified by their text
 * alone, and a member that is absent reads as "" and falls to the default result. The builders
 * produce the nested objects that the requests are made of. The functions keep no state between
 * calls, apart from the UUID generator of each thread.
 */
#include "edo/operators/saby/saby_protocol.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "edo/contract/exchange_records.h"
#include "edo/core/dates.h"
#include "edo/core/text.h"

namespace edo {

namespace {

// White space here is the blank and the run from tab to carriage return, whatever the locale of
// the process.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One "%d" the way scanf reads it: white space, an optional sign, at least
// one digit. False when no digit follows. A number longer than an int marks
// itself as out of range instead of overflowing.
bool readNumber(const std::string& text, size_t& at, int64_t& value, bool& tooLong) {
    // Reading goes on in a copy of the position, so a failed read leaves both `at` and `value` as
    // they were.
    size_t i = at;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Ten digits still fit: 9999999999 is read in full and left to the caller's range check.
        // An eleventh digit finds v above 999999999, raises the flag and is dropped, so v cannot
        // overflow. Leading zeros keep v at 0 and do not count.
        if (v > 999999999)
            tooLong = true;
        else
            v = v * 10 + (text[i] - '0');
    }
    if (i == digits)
        return false;
    value = negative ? -v : v;
    at = i;
    return true;
}

bool within(int64_t value, int64_t low, int64_t high) {
    return value >= low && value <= high;
}

} // namespace

int64_t parseSabyDateTime(const std::string& text) {
    // day . month . year <blanks> hour . minute . second
    int64_t fields[6] = {0, 0, 0, 0, 0, 0};
    int read = 0;
    bool tooLong = false;
    size_t at = 0;
    // `read` ends as the number of fields found, and fields not reached stay 0. "05.03.2024" stops
    // with 3, while "2024-03-05" stops with 1 because no dot follows the first number, and so
    // gives 0. Text after the sixth field is not looked at.
    for (; read < 6; ++read) {
        if (read == 1 || read == 2 || read == 4 || read == 5) {
            if (at >= text.size() || text[at] != '.')
                break;
            ++at;
        } else if (read == 3) {
            while (at < text.size() && isSpace(text[at]))
                ++at;
        }
        if (!readNumber(text, at, fields[read], tooLong))
            break;
    }
    if (read < 3 || tooLong)
        return 0;
    const int64_t day = fields[0], month = fields[1], year = fields[2];
    const int64_t hour = fields[3], minute = fields[4], second = fields[5];
    // This check comes before the casts to int below, which are therefore lossless. It also turns
    // away signed values that readNumber accepts, such as a day of -5.
    if (!within(year, 1970, 9999) || !within(month, 1, 12) || !within(day, 1, 31) || !within(hour, 0, 23) ||
        !within(minute, 0, 59) || !within(second, 0, 59))
        return 0;
    // The month goes in counted from zero. "02.01.1970 03.00.00" gives 86400 + 10800 = 97200, and
    // taking off the Moscow offset leaves 86400.
    const int64_t moment =
        daysSinceEpoch(static_cast<int>(year), static_cast<int>(month - 1), static_cast<int>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    // A bare date stays midnight UTC; a full date-time is Moscow time.
    if (moment > 0 && read == 6)
        return moment - kSabyMoscowOffset;
    return moment;
}

std::string formatSabyDateTime(int64_t moment) {
    // The offset is added first and the sum is split as UTC, so the time zone of the host plays no
    // part: moment 0 gives "01.01.1970 03.00.00". A moment whose year does not fit gives "".
    const std::time_t shifted = static_cast<std::time_t>(moment + kSabyMoscowOffset);
    std::tm parts{};
    if (!gmtime_r(&shifted, &parts))
        return {};
    char out[64];
    std::snprintf(out, sizeof out, "%02d.%02d.%04d %02d.%02d.%02d", parts.tm_mday, parts.tm_mon + 1,
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return out;
}

std::pair<std::string, std::string> splitLink(const std::string& link) {
    const size_t scheme = link.find("://");
    if (link.size() <= 2 || scheme == std::string::npos)
        return {std::string(), link};
    const size_t slash = link.find('/', scheme + 3);
    if (slash == std::string::npos)
        return {link, "/"};
    return {link.substr(0, slash), link.substr(slash)};
}

std::string randomUuid() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    // The loop counts the 32 hexadecimal digits without the hyphens. Digit 12 is the version,
    // always 4, and digit 16 is the variant, where 8 + (0 to 3) gives 8, 9, a or b.
    for (int digit = 0; digit < 32; ++digit) {
        if (digit == 8 || digit == 12 || digit == 16 || digit == 20)
            out += '-';
        const uint64_t draw = generator();
        if (digit == 12)
            out += '4';
        else if (digit == 16)
            out += hex[8 + (draw & 3)];
        else
            out += hex[draw & 15];
    }
    return out;
}

JsonValue sabyObject(std::initializer_list<std::pair<std::string, JsonValue>> members) {
    JsonValue object = JsonValue::object();
    for (const auto& [key, value] : members)
        object.set(key, value);
    return object;
}

JsonValue sabyArray(std::initializer_list<JsonValue> elements) {
    JsonValue array = JsonValue::array();
    for (const JsonValue& element : elements)
        array.push(element);
    return array;
}

JsonValue sabyFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return sabyObject({{"Имя", name}, {"ДвоичныеДанные", base64Encode(bytes)}});
}

// Looks for a part of the name and takes the first row that matches, so a refusal word wins over a
// completion word in the same name. Unlike sabyAnswerState it counts "Подписан отправителем" as 5.
int32_t sabyStateCode(const JsonValue& state) {
    static const std::pair<const char*, int32_t> kTable[] = {
        {"Отклон", 4},  {"Аннулир", 4},  {"Уточн", 4},    {"Выполнен", 5},
        {"Утвержд", 5}, {"Завершен", 5}, {"Подписан", 5},
    };
    const std::string name = sabyText(state, "Название");
    for (const auto& [part, code] : kTable) {
        if (name.find(part) != std::string::npos)
            return code;
    }
    return 0;
}

int32_t sabyAnswerState(const JsonValue& state) {
    // Names are compared byte for byte, which is why spellings with "е" and with "ё" have rows of
    // their own.
    static const std::pair<const char*, int32_t> kNames[] = {
        {"Выполнен", DocCompleted},    {"Выполнение завершено успешно", DocCompleted},
        {"Утвержден", DocCompleted},   {"Утверждён", DocCompleted},
        {"Завершен", DocCompleted},    {"Завершён", DocCompleted},
        {"Отклонен", DocRejected},     {"Отклонён", DocRejected},
        {"Аннулирован", DocCancelled}, {"Отозван", DocCancelled},
    };
    const std::string name = sabyText(state, "Название");
    for (const auto& [known, code] : kNames) {
        if (name == known)
            return code;
    }
    return 0;
}

bool isSabyUpdAttachment(const JsonValue& attachment) {
    if (sabyText(attachment, "Служебный") == "Да")
        return false;
    const std::string name = attachment.get("Файл").get("Имя").asString();
    // rfind with position 0 can match only at the very start, so this is a prefix test. An
    // attachment without a file name fails it.
    return name.rfind("ON_NSCHFDOPPR", 0) == 0 || name.rfind("ON_SCHFDOPPR", 0) == 0;
}

bool isSabyPlainAttachment(const JsonValue& attachment) {
    if (sabyText(attachment, "Служебный") == "Да" || isSabyUpdAttachment(attachment))
        return false;
    const std::string name = attachment.get("Файл").get("Имя").asString();
    if (name.rfind("ON_", 0) == 0 || name.rfind("DP_", 0) == 0)
        return false;
    // An attachment that names no file and no format version gets this far and counts as plain.
    return sabyText(attachment, "ВерсияФормата").empty();
}

JsonValue sabyParticipant(const std::string& inn, const std::string& kpp) {
    JsonValue inner = sabyObject({{"ИНН", inn}});
    // Only the length decides, so an empty INN would come out as a person; sabyOwnOrganization
    // checks for that before calling.
    if (inn.size() != 10)
        return sabyObject({{"СвФЛ", inner}});
    if (!kpp.empty())
        inner.set("КПП", kpp);
    return sabyObject({{"СвЮЛ", inner}});
}

JsonValue sabyOwnOrganization(const OperatorSettings& settings) {
    if (settings.inn.empty())
        return {};
    return sabyParticipant(settings.inn, settings.kpp);
}

PartyInfo sabyParticipantName(const JsonValue& participant) {
    PartyInfo party;
    const JsonValue& company = participant.get("СвЮЛ");
    const JsonValue& person = participant.get("СвФЛ");
    if (company.isObject()) {
        party.inn = sabyText(company, "ИНН");
        party.kpp = sabyText(company, "КПП");
        party.name = sabyText(company, "Название");
    } else if (person.isObject()) {
        party.inn = sabyText(person, "ИНН");
        party.name = sabyText(person, "Название");
        // A person without a ready name gets one from family name, first name and patronymic,
        // behind "ИП " (individual entrepreneur). With all three parts empty the name stays empty
        // and no lone "ИП " appears.
        if (party.name.empty()) {
            std::string name = sabyText(person, "Фамилия");
            for (const char* key : {"Имя", "Отчество"}) {
                const std::string part = sabyText(person, key);
                if (!part.empty())
                    name += " " + part;
            }
            if (!name.empty())
                party.name = "ИП " + name;
        }
    }
    return party;
}

} // namespace edo
