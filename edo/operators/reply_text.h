#pragma once
// Reading an operator's JSON replies as raw text, without building a tree:
// the end of one raw value, a top-level member of an object, the plain text
// of a raw value, and the elements of an array (bare, or under "data",
// "content" or "items"). A raw value is the exact source text of one JSON
// value: a string with its quotes and escapes, an object or array with its
// brackets, or a scalar without surrounding white space. None of these fail:
// what cannot be found reads as an empty text or an empty list.
//
// Also the INN carried inside a box id, and the cut of a text to a byte
// limit that never splits a UTF-8 character.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "edo/core/records.h"

namespace edo {

// Position just past the raw value that begins at `start`: a string ends
// after its closing quote, an object or array after the bracket that closes
// it (any closing bracket closes any opening one), a scalar before the next
// ",", "}" or "]" with its trailing white space cut. An unclosed value ends
// with the text; a start at or past the end is returned unchanged.
size_t jsonValueEnd(std::string_view text, size_t start);

// Raw value of the member `key` of the first object in the text (for an
// array of objects, the first object in it). Only top-level members of that
// object are compared, by their escaped names, byte for byte; "" when absent.
std::string jsonMemberRaw(std::string_view text, std::string_view key);

// Plain text of a raw value: "" for "" and null, a string unescaped (the
// rule of jsonFindString), any other value as it stands.
std::string jsonRawText(std::string_view raw);

// jsonRawText of jsonMemberRaw.
std::string jsonMemberText(std::string_view text, std::string_view key);

// Raw values of the elements of the array the text holds: a bare array, or
// the first of the members "data", "content", "items" of an object that
// holds an array. Anything else gives no elements.
std::vector<std::string> jsonArrayItems(std::string_view text);

// A party known only by its box id: `edoId` is the whole id; `inn` is the
// part after the first "-" (up to the next "-") when it is all ASCII digits.
PartyInfo partyFromBoxId(const std::string& boxId);

// The first bytes of the text, at most maxBytes of them, ending at a whole
// UTF-8 character.
std::string utf8Prefix(const std::string& text, size_t maxBytes);

} // namespace edo
