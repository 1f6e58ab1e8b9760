/*
 * Fetches an organisation's requisites by INN over HTTP and, separately, fills signer and address
 * fields from a certificate without any network call. A lookup checks the INN, builds the request
 * path, sends one GET and turns the JSON body into a flat record; failures come back through the
 * status with an empty record. Both paths share the same trimming, and no state is kept between
 * calls.
 */
#include "edo/service/requisites_lookup.h"

#include "edo/core/text.h"
#include "edo/net/http_client.h"

namespace edo {

namespace {

constexpr std::chrono::seconds kConnectTimeout{8};
constexpr std::chrono::seconds kReadTimeout{15};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A text shorter than the head simply does not match, since compare clamps the length to what is
// there.
bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

} // namespace

// Blank-only text gives an empty string: the first loop moves begin up to end, so the second has
// nothing left to cut.
std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// An absent key and a blank value both come out as an empty string, so callers cannot tell them
// apart.
std::string requisiteText(const JsonValue& object, const std::string& key) {
    if (!object.has(key))
        return {};
    return trim(object.get(key).asString());
}

// Consumes the word from the caller's string. Only a space separates words, and a leading space
// would yield an empty word, so the text must arrive trimmed; the remainder is trimmed again for
// the next call.
std::string takeFirstWord(std::string& text) {
    const size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        std::string word = text;
        text.clear();
        return word;
    }
    std::string word = text.substr(0, blank);
    text = trim(text.substr(blank + 1));
    return word;
}

// Everything after the second word goes to rest, so "Иванов Иван Петрович Оглы" gives "Иванов",
// "Иван" and "Петрович Оглы". Missing words leave their outputs empty.
void splitFullName(const std::string& text, std::string& last, std::string& first, std::string& rest) {
    last.clear();
    first.clear();
    rest.clear();
    std::string remainder = trim(text);
    last = takeFirstWord(remainder);
    first = takeFirstWord(remainder);
    rest = remainder;
}

// False means an unusable answer; a well-formed "not found" returns true with record.found false.
// The record is reset first, so nothing from an earlier use survives.
bool parseRequisites(const std::string& body, Requisites& record) {
    record = Requisites{};
    std::string error;
    const JsonValue answer = parseJson(body, &error);
    if (!error.empty() || !answer.isObject() || !answer.has("found"))
        return false;
    const std::string found = answer.get("found").asString();
    record.found = found == "true" || found == "1";
    if (!record.found)
        return true;
    // Any type other than "SP", including a missing one, counts as an organisation.
    record.type = requisiteText(answer, "type") == "SP" ? "SP" : "LE";
    record.inn = requisiteText(answer, "inn");
    record.kpp = requisiteText(answer, "kpp");
    record.ogrn = requisiteText(answer, "ogrn");
    record.name = requisiteText(answer, "name");
    record.fullName = requisiteText(answer, "fullName");
    record.address = requisiteText(answer, "address");
    record.zip = requisiteText(answer, "zip");
    record.region = requisiteText(answer, "region");
    record.city = requisiteText(answer, "city");
    record.district = requisiteText(answer, "district");
    record.settlement = requisiteText(answer, "settlement");
    record.street = requisiteText(answer, "street");
    record.house = requisiteText(answer, "house");
    record.building = requisiteText(answer, "building");
    record.apartment = requisiteText(answer, "apartment");
    record.taxBranch = requisiteText(answer, "taxBranch");
    record.status = requisiteText(answer, "status");
    record.statusNote = requisiteText(answer, "statusNote");
    const JsonValue& director = answer.get("director");
    if (director.isObject()) {
        record.signerLast = requisiteText(director, "last");
        record.signerFirst = requisiteText(director, "first");
        record.signerMiddle = requisiteText(director, "middle");
        record.signerPosition = requisiteText(director, "post");
    }
    // A found record without an INN is treated as a bad answer.
    return !record.inn.empty();
}

Requisites fetchRequisites(const std::string& baseAddress, const std::string& inn, OpStatus& status) {
    status.clear();
    const std::string digits = trim(inn);
    if ((digits.size() != 10 && digits.size() != 12) || !isAllDigits(digits)) {
        setStatus(status, CodeNotOffered, "ИНН — 10 цифр у организации или 12 у ИП.", "");
        return {};
    }
    net::Endpoint endpoint;
    std::string path;
    if (!net::parseUrl(baseAddress, endpoint, path)) {
        setStatus(status, CodeConnectionFailed, "Нет связи с сервером реквизитов.",
                  "адрес не понят: " + baseAddress);
        return {};
    }
    // Base paths "/org" and "/org/" both lead to "/org/1234567890".
    if (path.back() != '/')
        path += '/';
    path += digits;

    net::ClientOptions options;
    options.timeouts.connect = kConnectTimeout;
    options.timeouts.read = kReadTimeout;
    net::HttpClient client(endpoint, options);
    const net::Response reply = client.get(path, {{"Accept", "application/json"}});
    if (!reply.answered()) {
        setStatus(status, CodeConnectionFailed, "Нет связи с сервером реквизитов.", reply.error);
        return {};
    }
    // Tested before the general status check, which would report the limit as a server that did
    // not answer.
    if (reply.status == 429) {
        setStatus(status, CodeTooManyRequests, "Слишком много запросов реквизитов — попробуйте через час.",
                  "");
        return {};
    }
    Requisites record;
    // The body is parsed only for status 200. A "not found" answer passes here with no error set,
    // so callers must look at found as well as the status.
    if (reply.status != 200 || !parseRequisites(reply.body, record)) {
        setStatus(status, CodeConnectionFailed, "Сервер реквизитов не ответил.", reply.summary(300));
        return {};
    }
    return record;
}

CertificateFormFields certificateRequisitesForForm(const CertificateInfo& certificate) {
    CertificateFormFields fields;
    if (!certificate.surname.empty()) {
        fields.signerLast = trim(certificate.surname);
        std::string placeholder;
        // The given name holds first name and patronymic but no surname, so "_" stands in its
        // place: "_ Иван Петрович" splits into "_", "Иван" and "Петрович", and the first is
        // discarded.
        splitFullName("_ " + certificate.givenName, placeholder, fields.signerFirst, fields.signerMiddle);
    } else {
        splitFullName(certificate.subject, fields.signerLast, fields.signerFirst, fields.signerMiddle);
        // Quotes mark a company name, whose words would otherwise land in the person's name
        // fields.
        if (certificate.subject.find('"') != std::string::npos ||
            certificate.subject.find("«") != std::string::npos) {
            fields.signerLast.clear();
            fields.signerFirst.clear();
            fields.signerMiddle.clear();
        }
    }
    const std::string region = trim(certificate.region);
    size_t digits = 0;
    // Reading up to three digits tells a code from a longer number: "77 Москва" gives "77", while
    // "770" leaves the region empty.
    while (digits < region.size() && digits < 3 && isDigit(region[digits]))
        ++digits;
    if ((digits == 1 || digits == 2) && (digits == region.size() || !isDigit(region[digits])))
        fields.region = region.substr(0, digits);
    std::string city = trim(certificate.city);
    for (const char* prefix : {"г. ", "г.", "город "}) {
        if (startsWith(city, prefix)) {
            city = trim(city.substr(std::string(prefix).size()));
            break;
        }
    }
    fields.city = city;
    fields.street = trim(certificate.street);
    return fields;
}

} // namespace edo
