// Text helpers of the Astral.EDO connection: error bodies, list replies,
// zoned date-times, phone numbers, token replies, status words and ids put
// into request paths.
#include <cstdlib>

#include "edo/core/dates.h"
#include "edo/core/login_shapes.h"
#include "edo/net/http_client.h"
#include "edo/operators/astral/astral_internal.h"
#include "edo/operators/request_text.h"

namespace edo {

namespace {

// Compares raw bytes without decoding. The markers searched for are plain ASCII, so they are found
// alike in UTF-8 and windows-1251 files.
bool contains(const Bytes& bytes, const std::string& word) {
    if (bytes.size() < word.size())
        return false;
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    return std::string_view(begin, bytes.size()).find(word) != std::string_view::npos;
}

} // namespace

// Joins the general message and the validation reasons with "; ": message "A" with reasons "B" and
// "C" gives "A; B; C". Empty when there was no answer or the body names no reason, which
// withReason relies on.
std::string astralErrorText(const net::Response& result) {
    if (!result.answered())
        return {};
    const JsonValue body = parseJson(result.body);
    std::string text = body.get("message").isString() ? body.get("message").asString() : std::string();
    for (const JsonValue& error : body.get("data").get("validationErrors").items()) {
        const std::string reason = error.get("reason").asString();
        if (reason.empty())
            continue;
        if (!text.empty())
            text += "; ";
        text += reason;
    }
    return text;
}

// For replies that may carry secrets: gives the status number and the masked reason, never the
// body itself.
std::string astralSecretReplyDetail(const net::Response& result) {
    if (!result.answered())
        return "нет соединения";
    std::string detail = std::to_string(result.status);
    const std::string reason = astralErrorText(result);
    if (!reason.empty())
        detail += " " + net::maskSecrets(reason);
    return detail;
}

// Takes both a bare array and an object with the array under "data"; any other shape gives a
// shared empty list. The result is a reference, so the value passed in must outlive its use.
const std::vector<JsonValue>& jsonDataItems(const JsonValue& value) {
    static const std::vector<JsonValue> none;
    if (value.isArray())
        return value.items();
    if (value.get("data").isArray())
        return value.get("data").items();
    return none;
}

// Turns a local time with an offset into UTC seconds: "T12:00:00+03:00" gives a shift of 10800,
// which is subtracted to reach 09:00. Text of 24 characters or fewer has no room for an offset and
// is returned as parsed.
int64_t parseIsoDateTimeWithZone(const std::string& text) {
    const int64_t r = parseIsoDateTime(text);
    if (r <= 0 || text.size() <= 24)
        return r;
    const size_t sign = text.find_last_of("+-");
    // The time ends at position 19, so a sign before that is a hyphen of the date. This keeps a
    // long fraction ending in "Z" from being read as an offset.
    if (sign == std::string::npos || sign < 19)
        return r;
    if (text.size() != sign + 6 || text[sign + 3] != ':')
        return r;
    const int hours = std::atoi(text.substr(sign + 1, 2).c_str());
    const int minutes = std::atoi(text.substr(sign + 4, 2).c_str());
    const int64_t shift = (static_cast<int64_t>(hours) * 60 + minutes) * 60;
    return text[sign] == '+' ? r - shift : r + shift;
}

void setJsonIfNotEmpty(JsonValue& object, const std::string& key, const std::string& text) {
    if (!text.empty())
        object.set(key, text);
}

std::string normalizePhone(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    // "8 (900) 000-00-00" becomes "+79000000000", and the same number without the leading 8 gives
    // the same result. Other lengths are not rejected: their digits just get a plus.
    if (digits.size() == 11 && digits[0] == '8')
        digits[0] = '7';
    if (digits.size() == 10)
        digits.insert(digits.begin(), '7');
    return digits.empty() ? std::string() : "+" + digits;
}

// The tokens are overwritten even when the result is false. Only the access token decides success;
// the refresh token may be empty and validBefore may be 0.
bool readAstralTokens(const std::string& body, AstralTokens& tokens) {
    const JsonValue reply = parseJson(body);
    tokens.accessToken = reply.get("accessToken").isString() ? reply.get("accessToken").asString() : "";
    tokens.refreshToken = reply.get("refreshToken").isString() ? reply.get("refreshToken").asString() : "";
    tokens.validBefore = parseIsoDateTimeWithZone(reply.get("validBefore").asString());
    if (tokens.validBefore < 0)
        tokens.validBefore = 0;
    return !tokens.accessToken.empty();
}

// A word not listed counts as received, so a new status never passes for a finished one. Cancelled
// and revoked are merged into rejected here, while astralAnswerState keeps them apart.
int32_t astralStatusCode(const std::string& word) {
    if (word == "Completed")
        return DocCompleted;
    if (word == "Rejected" || word == "Cancelled" || word == "Revoked")
        return DocRejected;
    if (word == "Signed")
        return DocSigned;
    return DocReceived;
}

// Zero means the word is no final answer, so the caller can tell that from a real state.
int32_t astralAnswerState(const std::string& word) {
    if (word == "Signed")
        return DocSigned;
    if (word == "Completed")
        return DocCompleted;
    if (word == "Rejected")
        return DocRejected;
    if (word == "Cancelled" || word == "Revoked")
        return DocCancelled;
    return 0;
}

std::string numberFromDocumentName(const std::string& name) {
    static const std::string sign = "№";
    const size_t at = name.find(sign);
    if (name.size() < 3 || at == std::string::npos)
        return name;
    // The sign takes several bytes in UTF-8, so its size is added rather than 1. "Акт № 15 от 3
    // мая" gives "15"; with no sign, or nothing after it, the whole name is returned.
    size_t start = at + sign.size();
    while (start < name.size() && name[start] == ' ')
        ++start;
    const size_t end = name.find(" от ", start);
    const std::string number = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return number.empty() ? name : number;
}

std::string astralRequestStatusText(const std::string& word) {
    if (word == "New")
        return "новая, ещё не отправлена";
    if (word == "Sent")
        return "на рассмотрении";
    if (word == "AwaitingPayment")
        return std::string("ждёт оплаты — счёт в кабинете ") + astralCabinetHost;
    if (word == "Accepted")
        return "принята";
    if (word == "Rejected")
        return "отклонена";
    if (word == "Removed")
        return "удалена";
    if (word.empty())
        return "неизвестно";
    return word;
}

// The challenge may come as a JSON string or as bare text. Only a body in quotes that parses to a
// string is unwrapped; the rest is returned untouched.
std::string astralChallengeText(const std::string& body) {
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"') {
        const JsonValue value = parseJson(body);
        if (value.isString())
            return value.asString();
    }
    return body;
}

bool astralChallenge(const std::string& body, std::string& challenge, OpStatus& status) {
    challenge = astralChallengeText(body);
    if (isLoginChallenge(challenge))
        return true;
    // What came is never shown: it may be a document someone wanted signed.
    setStatus(
        status, CodeLoginRefused,
        "Астрал.ЭДО прислал для подписи при входе не строку входа — вход отклонён, ничего не подписано.",
        "ответ " + std::to_string(body.size()) + " байт");
    // Cleared so that a caller overlooking the result has no rejected text to sign.
    challenge.clear();
    return false;
}

bool astralIdPath(const std::string& pathTemplate, const std::string& id, std::string& path,
                  OpStatus& status) {
    // A separate status keeps the caller's untouched on success. On refusal path is left as it
    // was, so it must not be used.
    OpStatus refused;
    if (!net::checkPathId(id, refused)) {
        status = refused;
        return false;
    }
    path = fillIdTemplate(pathTemplate, urlEncode(id));
    return true;
}

// Decides by markers inside the file, in this order. A buyer title is the fallback for any file
// with neither marker, not something recognised.
int32_t astralReplyKindOfFile(const Bytes& file) {
    if (contains(file, "DP_IZVPOL"))
        return ReplyReceipt;
    if (contains(file, "DP_UVUTOCH"))
        return ReplyClarification;
    return ReplyBuyerTitle;
}

} // namespace edo
