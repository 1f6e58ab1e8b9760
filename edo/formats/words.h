#pragma once
// Russian words for printed forms: plural forms, money amounts in words,
// dates with the genitive month name, and the UTF-8 <-> code point
// conversion on which letter-case changes rest.
#include <cstdint>
#include <string>

namespace edo {

// One of the three forms for n (один рубль / два рубля / пять рублей).
// A negative n gives `many`.
std::string pluralForm(int64_t n, const std::string& one, const std::string& few, const std::string& many);

// 0..999 in words; feminine picks "одна"/"две" for the units. "" for 0.
std::string triadInWords(int n, bool feminine);

// Roubles and kopecks in words with a capital first letter; the sign is
// dropped. Every 64-bit amount is spelled in full (the scales go up to
// quadrillions).
std::string amountInWords(int64_t kopecks);

// "05.03.2024" -> "5 марта 2024 г."; any other text comes back unchanged.
std::string dateInWords(const std::string& date);

// Lenient UTF-8 decoding (nothing is rejected) and standard encoding.
std::u32string toCodePoints(const std::string& text);
std::string fromCodePoints(const std::u32string& points);

// Capital letter for а..я, ё and a..z; any other code point unchanged.
char32_t upperLetter(char32_t c);
// Small letter for А..Я, Ё and A..Z; any other code point unchanged.
char32_t lowerLetter(char32_t c);

} // namespace edo
