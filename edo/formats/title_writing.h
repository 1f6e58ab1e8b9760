#pragma once
// Small routines shared by the writers of answer titles and notices: XML
// escaping, attributes that vanish when empty, the ФИО element, party
// attributes, local-time formatting, character-count cuts, the conversion to
// windows-1251 bytes and the file id of the buyer's title.
#include <cstdint>
#include <string>
#include <vector>

#include "edo/core/records.h"

namespace edo {

// & < > " and ' as entities; every other byte unchanged.
std::string xmlEscape(const std::string& text);

// ` name="escaped value"`, or "" when the value is empty; a tab, a line feed
// or a carriage return in the value is written as a character reference.
std::string xmlAttr(const std::string& name, const std::string& value);

// UTF-8 text to windows-1251 bytes; a character without a code (or a broken
// UTF-8 sequence) becomes "?".
std::vector<uint8_t> toCp1251Bytes(const std::string& text);

// The longest prefix holding at most n characters.
std::string utf8Left(const std::string& text, size_t n);

// strftime-style formatting in the local time zone; a time of 0 or less
// means now(). At most 31 bytes.
std::string formatLocalTime(int64_t time, const char* format);

// <ФИО Фамилия=".." Имя=".." Отчество=".."/> from a full name; "-" stands
// for a missing surname or first name, an empty patronymic is left out.
std::string fioElement(const std::string& fullName);

// ИННФЛ for a 12-character INN, else ИННЮЛ and КПП; then НаимОрг.
std::string partyAttributes(const PartyInfo& party);

// prefix_receiver_sender_YYYYMMDD_seconds; "NA" for an empty id, the UTC
// date of the time, "00000000" when it has none.
std::string titleFileId(const std::string& prefix, const std::string& receiverId, const std::string& senderId,
                        int64_t time);

} // namespace edo
