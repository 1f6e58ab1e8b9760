#include "services/chz/chz_report.h"

#include "edo/core/zip.h"
#include "services/chz/chz_error.h"

namespace brevanta::services::chz {

namespace {

bool endsWithCsv(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
}

bool isHeaderLine(const std::string& line) {
    if (line.find("requestedCis") != std::string::npos)
        return true;
    size_t k = 0;
    while (k < line.size() && line[k] == '"')
        ++k;
    return line.compare(k, 3, "cis") == 0;
}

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

// Reads one ".csv" entry into the report; true when the whole reading ends
// here (an error list was met).
bool readEntry(const std::string& name, const std::string& data, ChzCisReport& report,
               const std::function<void(int, const std::string&)>& log) {
    size_t start = 0;
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;
    size_t header = std::string::npos;
    for (size_t line = start; line < data.size();) {
        const size_t end = data.find('\n', line);
        const size_t next = end == std::string::npos ? data.size() : end + 1;
        const std::string text = data.substr(line, (end == std::string::npos ? data.size() : end) - line);
        const std::vector<CsvRow> rows = parseCsvRows(text, 0);
        if (!rows.empty() && isErrorsMarkerRow(rows.front())) {
            const std::vector<std::string> texts = errorRowsToTexts(parseCsvRows(data, next), 0);
            report.errors.insert(report.errors.end(), texts.begin(), texts.end());
            return true;
        }
        if (isHeaderLine(text)) {
            header = line;
            break;
        }
        line = next;
    }
    if (header == std::string::npos) {
        if (log)
            log(3, "В " + name + " не найден заголовок с requestedCis; начало: " + data.substr(start, 300));
        return false;
    }

    std::map<std::string, size_t> columns;
    bool first = true;
    bool inErrors = false;
    std::vector<CsvRow> errorRows;
    forEachCsvRow(data, header, [&](const CsvRow& row) {
        if (first) {
            first = false;
            report.tableFound = true;
            std::string joined;
            for (size_t i = 0; i < row.size(); ++i) {
                columns[row[i]] = i;
                joined += (i ? "," : "") + row[i];
            }
            if (log)
                log(1, name + ": столбцы " + joined);
            return;
        }
        if (inErrors) {
            errorRows.push_back(row);
            return;
        }
        if (isErrorsMarkerRow(row)) {
            inErrors = true;
            return;
        }
        std::string cis = pickColumn(columns, row, {"requestedCis", "cis"});
        if (!cis.empty())
            report.codes.push_back(codeRow(columns, row, std::move(cis)));
    });
    if (!inErrors)
        return false;
    const std::vector<std::string> texts = errorRowsToTexts(errorRows, 0);
    report.errors.insert(report.errors.end(), texts.begin(), texts.end());
    return true;
}

} // namespace

bool ChzCisReport::isEmptyBalanceAnswer() const {
    if (errors.empty())
        return false;
    for (const std::string& error : errors) {
        if (trimBlanks(error.substr(0, error.find(':'))) != "5")
            return false;
    }
    return true;
}

void forEachCsvRow(const std::string& text, size_t start, const std::function<void(const CsvRow&)>& emit) {
    CsvRow row;
    std::string cell;
    bool quoted = false;
    bool seen = false;
    auto endRow = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        if (seen || row.size() > 1 || !row.front().empty())
            emit(row);
        row.clear();
        seen = false;
    };
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            seen = true;
            break;
        case ',':
            row.push_back(std::move(cell));
            cell.clear();
            seen = true;
            break;
        case '\r':
            break;
        case '\n':
            endRow();
            break;
        default:
            cell += c;
            seen = true;
        }
    }
    if (seen || !cell.empty())
        endRow();
}

std::vector<CsvRow> parseCsvRows(const std::string& text, size_t start) {
    std::vector<CsvRow> rows;
    forEachCsvRow(text, start, [&](const CsvRow& row) { rows.push_back(row); });
    return rows;
}

std::string trimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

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
    if (texts.empty())
        texts.push_back("без текста");
    return texts;
}

std::string pickColumn(const std::map<std::string, size_t>& header, const CsvRow& row,
                       std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto it = header.find(name);
        if (it != header.end() && it->second < row.size() && !row[it->second].empty())
            return row[it->second];
    }
    return {};
}

ChzCisReport parseCisCsv(const std::string& archive,
                         const std::function<void(int, const std::string&)>& log) {
    std::vector<edo::ZipEntry> entries;
    std::string error;
    if (!edo::readZip(archive, entries, error, kCisReportUnpackedCap))
        throw ChzError("Файл выгрузки не распакован: " + error);
    ChzCisReport report;
    for (edo::ZipEntry& entry : entries) {
        if (!endsWithCsv(entry.name))
            continue;
        const bool finished = readEntry(entry.name, entry.data, report, log);
        // Each entry's text goes as soon as it is read: a large report is
        // held once as text and once as rows, never more.
        std::string().swap(entry.data);
        if (finished)
            break;
    }
    return report;
}

} // namespace brevanta::services::chz
