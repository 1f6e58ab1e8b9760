#pragma once
// Text helpers at the boundary of the tax-service formats: Windows-1251 and
// UTF-8 conversions, the encoding named in an XML declaration, byte copies,
// Base64, the one-line label of a party and the "all digits" test.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edo/core/records.h"

namespace edo {

std::string cp1251ToUtf8(std::string_view text);
// The same conversion straight from raw bytes, without a copy into a string
// first.
std::string cp1251ToUtf8(const std::vector<uint8_t>& bytes);
// Strict decoding: overlong forms, surrogates, code points above U+10FFFF and
// broken sequences become "?", never a real ASCII character.
std::string utf8ToCp1251(const std::string& text);

// Lower-cased encoding name of the XML declaration, or "utf-8".
std::string xmlEncodingOf(const std::vector<uint8_t>& xml);

// True for a non-empty text made only of the ASCII digits 0-9.
bool isAllDigits(std::string_view text);

std::vector<uint8_t> toBytes(const std::string& text);
std::string bytesToString(const std::vector<uint8_t>& bytes);

// Standard Base64 (RFC 4648) with padding, no line breaks.
std::string base64Encode(const std::vector<uint8_t>& bytes);
// Lenient Base64: "+" and "-" mean 62, "/" and "_" mean 63, every other
// character (padding, blanks, line breaks) is skipped and leftover bits are
// dropped; never fails.
std::vector<uint8_t> base64Decode(const std::string& text);

// "name · ИНН inn / КПП kpp"; "(без наименования)" for an empty name.
std::string partyLabel(const PartyInfo& party);

} // namespace edo
