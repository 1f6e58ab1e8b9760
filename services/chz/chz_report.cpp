/*
 * Reads a report archive as a stream and turns its CSV entries into code rows, handed to the
 * caller one by one. Each entry gets its own reader, which looks for the header or an error marker
 * line by line, then passes the table through an incremental CSV parser. Error texts and the fact
 * that a table was found gather in one report shared by all entries. Bytes may arrive cut at any
 * point, so both readers keep their state between calls and need a final finish() to release what
 * is still pending.
 */
#include "services/chz/chz_report.h"

#include <cstring>
#include <memory>

#include "edo/core/zip.h"
#include "services/chz/chz_error.h"

namespace brevanta::services::chz {

namespace {

// The length check keeps the subtraction from wrapping on names shorter than four characters.
bool endsWithCsv(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
}

// Accepts a line that names requestedCis anywhere, or one that starts with cis after any opening
// quotes: for "cis","gtin" the comparison begins at index 1. On a line of quotes alone k equals
// the length, which compare() allows.
bool isHeaderLine(const std::string& line) {
    if (line.find("requestedCis") != std::string::npos)
        return true;
    size_t k = 0;
    while (k < line.size() && line[k] == '"')
        ++k;
    return line.compare(k, 3, "cis") == 0;
}

// A column that is absent, or empty in this row, leaves its field empty. The code itself comes
// from the caller, which has already chosen its column.
ChzCodeRow codeRow(const std::map<std::string, size_t>& header, const CsvRow& row, std::string cis) {
    ChzCodeRow code;
    code.cis = std::move(cis);
    code.gtin = pickColumn(header, row, {"gtin"});
    code.package = pickColumn(header, row, {"packageType"});
    code.parent = pickColumn(header, row, {"parent"});
    code.status = pickColumn(header, row, {"status"});
    code.status_ex = pickColumn(header, row, {"statusEx"});
    code.name = pickColumn(header, row, {"productName"});
    code.owner_inn = pickColumn(header, row, {"ownerInn"});
    code.producer = pickColumn(header, row, {"producerName"});
    code.introduced = pickColumn(header, row, {"introducedDate"});
    code.expires = pickColumn(header, row, {"expirationDate"});
    code.kpp = pickColumn(header, row, {"kpp"});
    code.fias = pickColumn(header, row, {"fiasId"});
    return code;
}

using LogFn = std::function<void(int, const std::string&)>;

// One ".csv" entry read as its bytes come. Lines before the header are taken
// one at a time; from the header on, the table goes through one CSV reader
// and each code row to the sink. An error list, before the header or inside
// the table, ends the whole reading.
class EntryReader {
public:
    // Keeps references to the report, log and sink, which must outlive it. The table callback
    // captures this, so the reader must stay at one address.
    EntryReader(std::string name, ChzCisReport& report, const LogFn& log,
                const std::function<void(ChzCodeRow&&)>& code)
        : name_(std::move(name)), report_(report), log_(log), code_(code),
          table_([this](const CsvRow& row) { tableRow(row); }) {}

    // Takes the next bytes of the entry, cut anywhere. An unfinished line waits in line_ for the
    // next call.
    void feed(const char* data, size_t size) {
        if (head_.size() < kHeadBytes)
            head_.append(data, std::min(size, kHeadBytes - head_.size()));
        switch (phase_) {
        case Phase::Table:
            table_.feed(data, size);
            return;
        case Phase::ErrorFile:
            rest_.append(data, size);
            return;
        case Phase::BeforeHeader:
            break;
        }
        // A finished line can change the phase, so the loop checks it each time and the rest of
        // the piece goes to the new phase's reader. For "x\ncis,gtin\n01,02\n" the line x is
        // dropped, the second line opens the table and "01,02\n" goes to table_.
        while (size > 0 && phase_ == Phase::BeforeHeader) {
            const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
            if (!end) {
                line_.append(data, size);
                return;
            }
            line_.append(data, static_cast<size_t>(end - data));
            // The extra 1 is the newline. The size is reduced before data moves, because the
            // distance is measured from the old position.
            size -= static_cast<size_t>(end - data) + 1;
            data = end + 1;
            lineEnded(true);
        }
        if (size == 0)
            return;
        if (phase_ == Phase::Table)
            table_.feed(data, size);
        else
            rest_.append(data, size);
    }

    // The entry's end; true when the whole reading ends with it.
    bool finish() {
        // A last line without a newline may itself be the header or the marker, so it is judged
        // before the phase is.
        if (phase_ == Phase::BeforeHeader && !line_.empty())
            lineEnded(false);
        switch (phase_) {
        case Phase::BeforeHeader: {
            if (log_) {
                const size_t bom = head_.compare(0, 3, kBom) == 0 ? 3 : 0;
                log_(3,
                     "В " + name_ + " не найден заголовок с requestedCis; начало: " + head_.substr(bom, 300));
            }
            return false;
        }
        case Phase::ErrorFile: {
            const std::vector<std::string> texts = errorRowsToTexts(parseCsvRows(rest_, 0), 0);
            report_.errors.insert(report_.errors.end(), texts.begin(), texts.end());
            return true;
        }
        case Phase::Table:
            // Ending the table can emit one last row, and that row may be the marker, so inErrors_
            // is read only afterwards.
            table_.finish();
            if (!inErrors_)
                return false;
            const std::vector<std::string> texts = errorRowsToTexts(errorRows_, 0);
            report_.errors.insert(report_.errors.end(), texts.begin(), texts.end());
            return true;
        }
        return false;
    }

private:
    enum class Phase { BeforeHeader, Table, ErrorFile };
    static constexpr size_t kHeadBytes = 303; // a byte-order mark and 300 bytes
    static constexpr const char* kBom = "\xEF\xBB\xBF";

    // Judges one line before the header: the errors marker, the header, or something to drop. Only
    // the entry's first line can carry the byte-order mark, which would otherwise spoil both
    // tests.
    void lineEnded(bool withNewline) {
        if (firstLine_) {
            firstLine_ = false;
            if (line_.compare(0, 3, kBom) == 0)
                line_.erase(0, 3);
        }
        const std::vector<CsvRow> rows = parseCsvRows(line_, 0);
        if (!rows.empty() && isErrorsMarkerRow(rows.front())) {
            phase_ = Phase::ErrorFile;
        } else if (isHeaderLine(line_)) {
            phase_ = Phase::Table;
            // The header goes through the table reader as its first row. The newline is put back
            // so that the row ends there and does not run into the first code; at the entry's end
            // table_.finish() closes it instead.
            if (withNewline)
                line_ += '\n';
            table_.feed(line_.data(), line_.size());
        }
        line_.clear();
    }

    // Receives each parsed row of the table. The first is the header, the rows after a marker are
    // error texts, and the others are codes.
    void tableRow(const CsvRow& row) {
        if (first_) {
            first_ = false;
            report_.tableFound = true;
            std::string joined;
            for (size_t i = 0; i < row.size(); ++i) {
                // Maps a column name to its index, so "cis,gtin" gives cis 0 and gtin 1. If a name
                // repeats, the last column wins.
                columns_[row[i]] = i;
                joined += (i ? "," : "") + row[i];
            }
            if (log_)
                log_(1, name_ + ": столбцы " + joined);
            return;
        }
        if (inErrors_) {
            errorRows_.push_back(row);
            return;
        }
        if (isErrorsMarkerRow(row)) {
            inErrors_ = true;
            return;
        }
        // Prefers requestedCis and takes cis when that is absent or empty; a row with neither is
        // skipped.
        std::string cis = pickColumn(columns_, row, {"requestedCis", "cis"});
        if (!cis.empty())
            code_(codeRow(columns_, row, std::move(cis)));
    }

    std::string name_;
    ChzCisReport& report_;
    const LogFn& log_;
    const std::function<void(ChzCodeRow&&)>& code_;
    CsvRowReader table_;
    Phase phase_ = Phase::BeforeHeader;
    bool firstLine_ = true;
    std::string line_;
    std::string head_;
    std::string rest_;
    std::map<std::string, size_t> columns_;
    bool first_ = true;
    bool inErrors_ = false;
    std::vector<CsvRow> errorRows_;
};

} // namespace

// True only when there are errors and each has 5 before its first colon, or as its whole text: "5:
// ..." counts, "15: ..." does not. One different error makes the whole answer a failure.
bool ChzCisReport::isEmptyBalanceAnswer() const {
    if (errors.empty())
        return false;
    for (const std::string& error : errors) {
        if (trimBlanks(error.substr(0, error.find(':'))) != "5")
            return false;
    }
    return true;
}

void CsvRowReader::endRow() {
    row_.push_back(std::move(cell_));
    cell_.clear();
    // Drops a blank line, which is one empty cell with seen_ unset. A line holding only "" has set
    // seen_ and is kept as a row with one empty cell.
    if (seen_ || row_.size() > 1 || !row_.front().empty())
        emit_(row_);
    row_.clear();
    seen_ = false;
}

// Whether a double quote inside a quoted cell ends it depends on the next byte, which may come in
// the next call, so quoteInQuotes_ holds the question open. In "a""b",c the second quote of the
// pair adds one quote to the cell, and the comma after b shows that the last quote closed it,
// giving a"b and c.
void CsvRowReader::feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (quoteInQuotes_) {
            quoteInQuotes_ = false;
            if (c == '"') {
                cell_ += '"';
                continue;
            }
            quoted_ = false; // the quote closed the quoted part; this byte reads normally
        }
        if (quoted_) {
            // The run up to the next double quote goes in at once.
            const char* quote = static_cast<const char*>(std::memchr(data + i, '"', size - i));
            const size_t end = quote ? static_cast<size_t>(quote - data) : size;
            cell_.append(data + i, end - i);
            // Stops on the quote itself, which the loop's increment then steps over.
            i = end;
            if (quote)
                quoteInQuotes_ = true;
            continue;
        }
        switch (c) {
        case '"':
            quoted_ = true;
            seen_ = true;
            break;
        case ',':
            row_.push_back(std::move(cell_));
            cell_.clear();
            seen_ = true;
            break;
        // Outside quotes a carriage return is dropped, so both line-ending styles give the same
        // cells; inside quotes it is kept.
        case '\r':
            break;
        case '\n':
            endRow();
            break;
        default:
            cell_ += c;
            seen_ = true;
        }
    }
}

// Emits a last row that had no newline. A quote still pending counts as the closing one, and a
// cell whose quotes never closed keeps the text read so far. After a final newline nothing is
// pending and no extra row appears.
void CsvRowReader::finish() {
    if (quoteInQuotes_) {
        quoteInQuotes_ = false;
        quoted_ = false;
    }
    if (seen_ || !cell_.empty())
        endRow();
    quoted_ = false;
}

void forEachCsvRow(const std::string& text, size_t start, const std::function<void(const CsvRow&)>& emit) {
    CsvRowReader reader(emit);
    if (start < text.size())
        reader.feed(text.data() + start, text.size() - start);
    reader.finish();
}

std::vector<CsvRow> parseCsvRows(const std::string& text, size_t start) {
    std::vector<CsvRow> rows;
    forEachCsvRow(text, start, [&](const CsvRow& row) { rows.push_back(row); });
    return rows;
}

// Strips spaces and tabs only; text made of nothing else becomes empty.
std::string trimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The marker is a row whose single non-blank cell reads errors in any letter case. A row of an
// empty cell and " Errors " matches; "errors,5" does not, since it has two filled cells.
bool isErrorsMarkerRow(const CsvRow& row) {
    const std::string* filled = nullptr;
    std::string trimmed;
    for (const std::string& cell : row) {
        std::string t = trimBlanks(cell);
        if (t.empty())
            continue;
        if (filled)
            return false;
        filled = &cell;
        trimmed = std::move(t);
    }
    if (!filled)
        return false;
    for (char& c : trimmed) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return trimmed == "errors";
}

// Makes one text per row from its non-blank cells, joined with commas, and skips blank rows.
std::vector<std::string> errorRowsToTexts(const std::vector<CsvRow>& rows, size_t first) {
    std::vector<std::string> texts;
    for (size_t i = first; i < rows.size(); ++i) {
        std::string text;
        for (const std::string& cell : rows[i]) {
            const std::string t = trimBlanks(cell);
            if (!t.empty())
                text += (text.empty() ? "" : ", ") + t;
        }
        if (!text.empty())
            texts.push_back(std::move(text));
    }
    // The result is never empty, so a marker with nothing after it still counts as an error. The
    // placeholder does not start with 5, so isEmptyBalanceAnswer() does not take it for an empty
    // balance.
    if (texts.empty())
        texts.push_back("без текста");
    return texts;
}

// Returns the first non-empty value among the names in the order given. The index is checked
// against the row because a row may have fewer cells than the header.
std::string pickColumn(const std::map<std::string, size_t>& header, const CsvRow& row,
                       std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto it = header.find(name);
        if (it != header.end() && it->second < row.size() && !row[it->second].empty())
            return row[it->second];
    }
    return {};
}

// Rows reach the sink while the archive is still being unpacked, so a failure can come after some
// were delivered. A caller that stores them must be able to undo that, as runCisLoad() does with
// its replacement.
ChzCisReport readCisReport(const std::string& archive, const LogFn& log,
                           const std::function<void(ChzCodeRow&&)>& code) {
    ChzCisReport report;
    std::unique_ptr<EntryReader> entry;
    edo::ZipStreamSink sink;
    // Makes a fresh reader for each CSV entry and declines other names. The two callbacks below
    // use entry unchecked, so they rely on running only for an accepted entry.
    sink.member = [&](const std::string& name) {
        if (!endsWithCsv(name))
            return false;
        entry = std::make_unique<EntryReader>(name, report, log, code);
        return true;
    };
    sink.piece = [&](const char* data, size_t size) {
        entry->feed(data, size);
        return true;
    };
    sink.ended = [&] {
        const bool finished = entry->finish();
        entry.reset();
        // The two flags have opposite senses: finish() says true to end the reading, while this
        // callback says true to go on to the next entry.
        return !finished;
    };
    std::string error;
    if (!edo::streamZip(archive, kCisReportUnpackedCap, sink, error))
        throw ChzError("Файл выгрузки не распакован: " + error);
    return report;
}

// Collects the codes in memory and returns them with the report, for callers that do not need to
// stream them.
ChzCisReport parseCisCsv(const std::string& archive, const LogFn& log) {
    std::vector<ChzCodeRow> codes;
    ChzCisReport report =
        readCisReport(archive, log, [&](ChzCodeRow&& row) { codes.push_back(std::move(row)); });
    report.codes = std::move(codes);
    return report;
}

} // namespace brevanta::services::chz
