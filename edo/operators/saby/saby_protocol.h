#pragma once
// The small pure helpers of the Saby exchange, used by the connection and
// its tests: Saby's date-time texts (Moscow time, dots between every field),
// links split into server and path, random version-4 UUIDs, the participant
// objects that name an organisation or a person to Saby, the reading of a
// document's state, the two attachment tests, and builders of Saby's objects.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "edo/core/json.h"
#include "edo/core/records.h"

namespace edo {

// Moscow time is a fixed three hours ahead of UTC, without daylight saving.
inline constexpr int64_t kSabyMoscowOffset = 10800;

// "DD.MM.YYYY HH.MM.SS" in Moscow time to Unix seconds; a bare date
// "DD.MM.YYYY" gives midnight UTC of that day. 0 when the text is no Saby
// date: fewer than three fields, a year before 1970, or any field out of its
// range (day 1-31, month 1-12, year up to 9999, hour 0-23, minute and second
// 0-59, or a number too long to hold).
int64_t parseSabyDateTime(const std::string& text);
// The Saby date-time text of a moment.
std::string formatSabyDateTime(int64_t moment);

// {server part, path}: "https://host:port" and "/path?query" of a link with a
// scheme; an empty server part and the whole text for anything else.
std::pair<std::string, std::string> splitLink(const std::string& link);

// A random version-4 UUID in lower-case hexadecimal, from a generator of
// its own per thread.
std::string randomUuid();

// An object of these members in this order, and an array of these elements:
// Saby reads its parameters member by member.
JsonValue sabyObject(std::initializer_list<std::pair<std::string, JsonValue>> members);
JsonValue sabyArray(std::initializer_list<JsonValue> elements);
// A file as Saby takes it: {"Имя", "ДвоичныеДанные" (Base64)}.
JsonValue sabyFile(const std::string& name, const std::vector<uint8_t>& bytes);

// The text of a member (JsonValue::asString); "" when absent.
inline std::string sabyText(const JsonValue& object, const char* key) {
    return object.get(key).asString();
}

// The document status value of a "Состояние" object, by its name: 4
// rejected (refused, annulled, sent for clarification), 5 completed
// (done, approved, finished, signed), 0 anything else.
int32_t sabyStateCode(const JsonValue& state);
// What a document's state says about our answer, by the state's whole name,
// never a part of it: DocCompleted when our approval was given (in Saby's
// cabinet, say), DocRejected when our refusal was, DocCancelled when the
// sender annulled or revoked the document, 0 for every other state (the
// sender's side such as "Подписан отправителем", the way there, a name not
// known), which leaves the stored status alone.
int32_t sabyAnswerState(const JsonValue& state);

// An attachment that carries a universal transfer document in the tax
// service's format (and is no service attachment of the workflow).
bool isSabyUpdAttachment(const JsonValue& attachment);
// An attachment that is a plain file: no service attachment, no formalized
// file ("ON_", "DP_", a format version).
bool isSabyPlainAttachment(const JsonValue& attachment);

// {"СвЮЛ": {"ИНН", "КПП"}} for a ten-digit INN (KPP only when given),
// {"СвФЛ": {"ИНН"}} for any other.
JsonValue sabyParticipant(const std::string& inn, const std::string& kpp);
// Our organisation as a participant; null when the settings have no INN.
JsonValue sabyOwnOrganization(const OperatorSettings& settings);
// INN, KPP and name of a participant object Saby sent; all empty when it
// is neither an organisation nor a person.
PartyInfo sabyParticipantName(const JsonValue& participant);

} // namespace edo
