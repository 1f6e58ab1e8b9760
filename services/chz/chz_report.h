#pragma once
// Reading the result of a FILTERED_CIS_REPORT task: a ZIP archive of CSV
// files with the codes on the balance, or with the errors the marking system
// sent instead of codes.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "services/chz/chz_store.h"

namespace brevanta::services::chz {

// The largest unpacked report read: far above a million codes (a code's row
// is a few hundred bytes), far below what a crafted archive could claim.
inline constexpr uint64_t kCisReportUnpackedCap = uint64_t(2) << 30;

struct ChzCisReport {
    std::vector<ChzCodeRow> codes;
    std::vector<std::string> errors;
    // A header row was found in a ".csv" entry: the report held a table,
    // even when the table had no rows.
    bool tableFound = false;

    // The marking system's way of saying that it found no codes: every error
    // text, cut before its first ':' and trimmed, is "5".
    bool isEmptyBalanceAnswer() const;
};

using CsvRow = std::vector<std::string>;

// Cuts CSV text into rows as its bytes come, in pieces of any size; each
// row is handed over once its line ends (the vector is reused).
class CsvRowReader {
public:
    explicit CsvRowReader(std::function<void(const CsvRow&)> row) : emit_(std::move(row)) {}
    void feed(const char* data, size_t size);
    // The end of the text: a last row without its line end.
    void finish();

private:
    void endRow();

    std::function<void(const CsvRow&)> emit_;
    CsvRow row_;
    std::string cell_;
    bool quoted_ = false;
    bool quoteInQuotes_ = false; // a double quote inside quotes, its meaning told by the next byte
    bool seen_ = false;
};

// The rows of a CSV text from `start` to its end; empty lines vanish.
std::vector<CsvRow> parseCsvRows(const std::string& text, size_t start);
// The same rows handed to `row` one at a time (the vector is reused).
void forEachCsvRow(const std::string& text, size_t start, const std::function<void(const CsvRow&)>& row);
// One text per row from `first` on: its trimmed, non-empty cells joined by
// ", "; the single text "без текста" when no row gives one.
std::vector<std::string> errorRowsToTexts(const std::vector<CsvRow>& rows, size_t first);
// Exactly one non-empty cell, and it is "errors" in any letter case.
bool isErrorsMarkerRow(const CsvRow& row);
// The first of the named columns that the row fills; empty when none does.
std::string pickColumn(const std::map<std::string, size_t>& header, const CsvRow& row,
                       std::initializer_list<const char*> names);
std::string trimBlanks(const std::string& text);

// Reads the report archive; throws ChzError ("Файл выгрузки не распакован: "
// + the reader's error) when the archive cannot be read. `log` may be empty.
ChzCisReport parseCisCsv(const std::string& archive, const std::function<void(int, const std::string&)>& log);
// The same reading with the codes handed to `code` one at a time as they are
// read, never gathered: the result holds the errors and whether a table was
// found, and no codes. An archive member is unpacked a piece at a time.
ChzCisReport readCisReport(const std::string& archive,
                           const std::function<void(int, const std::string&)>& log,
                           const std::function<void(ChzCodeRow&&)>& code);

} // namespace brevanta::services::chz
