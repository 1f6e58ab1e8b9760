#pragma once
// Text helpers of the printed forms (payment invoice and the like): HTML
// escaping, typographic quotes, Russian number formats, OKEI unit names,
// VAT rate texts and the case rules for people's names. All texts UTF-8.
#include <cstdint>
#include <string>
#include <vector>

namespace edo {

// & < > and " as entities; every other byte, the apostrophe too, unchanged.
std::string htmlEscape(const std::string& text);
// Straight double quotes to « (at the start or after a blank, tab or "(") and ».
std::string typographicQuotes(const std::string& text);
// 1234567 -> "1 234 567", with "-" in front of a negative value.
std::string groupThousands(int64_t value);
// 123456 kopecks -> "1 234,56".
std::string formatMoneyRu(int64_t kopecks);
// 1500 thousandths -> "1,500".
std::string formatQuantityRu(int64_t thousandths);
// Short unit name of an OKEI code ("796" -> "шт"); other codes unchanged.
std::string unitShortName(const std::string& okei);
// "" -> "без НДС"; a plain number such as "20" or "10/110" gets "%".
std::string vatRateText(const std::string& rate);
// Empty, or containing "без" or "БЕЗ".
bool isVatFree(const std::string& rate);
// Words separated by blanks, tabs and line feeds.
std::vector<std::string> splitWords(const std::string& text);
// "иванов-петров" -> "Иванов-Петров".
std::string titleCaseWord(const std::string& word);
std::string titleCaseName(const std::string& text);
// "иванов иван иванович" -> "Иванов И. И."; "" when there is no word.
std::string initialsName(const std::string& text);

} // namespace edo
