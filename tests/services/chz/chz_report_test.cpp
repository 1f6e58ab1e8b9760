// Reading codes reports: archives of CSV files as the marking system sends
// them, with title lines, quoted cells, error lists and the traps around them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "chz_test_support.h"
#include "services/chz/chz_error.h"
#include "services/chz/chz_report.h"
#include "tests/edo/crypto/crypto_test_support.h"

namespace {

using namespace brevanta::services::chz;
using edo::testing::LogLines;
using edo::testing::zipOf;

// Fourteen column names ending in a line break, so a test can append data rows directly. A row
// gives its cells in this order; an unused column still needs its comma, or later values shift to
// the wrong name.
const std::string kHeader = "requestedCis,cis,gtin,packageType,parent,status,statusEx,productName,ownerInn,"
                            "producerName,introducedDate,"
                            "expirationDate,kpp,fiasId\n";

// Without a log the reader gets an empty std::function, so these tests also require it to work
// when there is nobody to call.
ChzCisReport parse(const std::string& archive, LogLines* log = nullptr) {
    return parseCisCsv(archive, log ? log->callback() : std::function<void(int, const std::string&)>());
}

struct CsvCase {
    std::string text;
    std::vector<CsvRow> rows;
};

// One table serves both the whole-text and the piecewise test, so the two ways of reading cannot
// drift apart. It fixes the edge rules: blank lines give no row, yet a lone pair of quotes gives a
// row with one empty cell, and a single comma gives two empty cells. Quotes may open in the middle
// of a cell: ab"c"d becomes abcd.
const std::vector<CsvCase>& csvCases() {
    static const std::vector<CsvCase> cases = {
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a,b\r\n\r\n\nc\n", {{"a", "b"}, {"c"}}},
        {"\"x, \"\"y\"\"\",z\n", {{"x, \"y\"", "z"}}},
        {"\"line\nbreak\",2", {{"line\nbreak", "2"}}},
        {"ab\"c\"d,e", {{"abcd", "e"}}},
        {",\n", {{"", ""}}},
        {"\"\"\n", {{""}}},
        {"", {}},
        {"Молоко «3,2%»,да", {{"Молоко «3", "2%»", "да"}}},
        {"\"a\"\"\",\"\"\"b\"\n\"\"\"\"", {{"a\"", "\"b"}, {"\""}}},
        {"\"q\"x,y\r\n", {{"qx", "y"}}},
    };
    return cases;
}

TEST(CsvRows, CellsQuotesAndLines) {
    for (const CsvCase& c : csvCases())
        EXPECT_EQ(parseCsvRows(c.text, 0), c.rows) << c.text;
    // The second argument is a byte offset: "skip,this" and its line break take 10 bytes, so
    // reading starts at "keep".
    EXPECT_EQ(parseCsvRows("skip,this\nkeep", 10), (std::vector<CsvRow>{{"keep"}}));
}

// A report is read as it is unpacked, in pieces cut anywhere: inside a
// quoted cell, between two double quotes, between CR and LF.
TEST(CsvRows, TheSameRowsFromPiecesOfAnySize) {
    for (const CsvCase& c : csvCases()) {
        // Sizes run from single bytes to the whole text, so two-byte Cyrillic letters are cut as
        // well. The 7 bytes of "a,b\nc,d" in pieces of 3 arrive as "a,b", "\nc," and "d". The
        // empty text has no piece size and is checked only by the test above.
        for (size_t piece = 1; piece <= c.text.size(); ++piece) {
            std::vector<CsvRow> rows;
            CsvRowReader reader([&](const CsvRow& row) { rows.push_back(row); });
            for (size_t at = 0; at < c.text.size(); at += piece)
                reader.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
            // A last row without a line break, such as "c,d", has nothing else to mark its end;
            // without this call it would be missing.
            reader.finish();
            EXPECT_EQ(rows, c.rows) << c.text << " in pieces of " << piece;
        }
    }
}

TEST(CsvRows, ErrorRowsMarkersAndColumns) {
    // The marker is the word alone in the first cell, in either case and with blanks around it;
    // the other cells must be blank. Any further text makes it an ordinary row.
    EXPECT_TRUE(isErrorsMarkerRow({" ERRORS ", "", "  "}));
    EXPECT_TRUE(isErrorsMarkerRow({"errors"}));
    EXPECT_FALSE(isErrorsMarkerRow({"errors", "x"}));
    EXPECT_FALSE(isErrorsMarkerRow({"", ""}));
    // Reading starts at row index 1, past "skip". Cells are trimmed, blank ones dropped and the
    // rest joined with ", ", and a wholly blank row adds no text.
    EXPECT_EQ(errorRowsToTexts({{"skip"}, {" 5: нет ", "", "данных"}, {" ", ""}}, 1),
              (std::vector<std::string>{"5: нет, данных"}));
    // Rows with no text at all still yield one placeholder, so the error list does not come out
    // empty.
    EXPECT_EQ(errorRowsToTexts({{"", " "}}, 0), (std::vector<std::string>{"без текста"}));
    const std::map<std::string, size_t> header{{"requestedCis", 0}, {"cis", 1}, {"gtin", 5}};
    // Names are tried in order and an empty cell passes the choice on: requestedCis is "" here, so
    // cis supplies "C1". When both are filled, the first name wins.
    EXPECT_EQ(pickColumn(header, {"", "C1"}, {"requestedCis", "cis"}), "C1");
    EXPECT_EQ(pickColumn(header, {"R1", "C1"}, {"requestedCis", "cis"}), "R1");
    EXPECT_EQ(pickColumn(header, {"R1"}, {"gtin"}), "") << "beyond a short row";
    EXPECT_EQ(pickColumn(header, {"R1"}, {"nope"}), "");
    EXPECT_EQ(trimBlanks(" \t x y\t "), "x y");
}

// The header is found below a byte order mark and two title lines. Of the three data rows the last
// has neither requestedCis nor cis and is dropped, which leaves two codes.
TEST(CisReport, ReadsCodesAfterTitlesWithBomQuotesAndCisOnly) {
    const std::string csv = "\xEF\xBB\xBF"
                            "Отчёт о кодах в обороте\n"
                            "Сформирован: 2025-03-01\n" +
                            kHeader +
                            "010460000000001721A,010460000000001721A,04600000000017,UNIT,BOX1,INTRODUCED,,"
                            "\"Молоко \"\"Утро\"\", 3,2%\",7701234567,\"ООО \"\"Ферма\"\"\",2025-01-01,"
                            "2025-04-01,770101001,f1\n"
                            ",010460000000002421B,4600000000024,UNIT,,INTRODUCED,,Кефир,7701234567,,,,,\n"
                            ",,4600000000031,UNIT,,INTRODUCED,,без кода,,,,,,\n";
    LogLines log;
    const ChzCisReport report = parse(zipOf({{"readme.txt", "no"}, {"report.csv", csv}}), &log);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.tableFound);
    ASSERT_EQ(report.codes.size(), 2u);
    const ChzCodeRow& first = report.codes[0];
    EXPECT_EQ(first.cis, "010460000000001721A");
    EXPECT_EQ(first.gtin, "04600000000017");
    EXPECT_EQ(first.package, "UNIT");
    EXPECT_EQ(first.parent, "BOX1");
    EXPECT_EQ(first.status, "INTRODUCED");
    EXPECT_EQ(first.status_ex, "");
    EXPECT_EQ(first.name, "Молоко \"Утро\", 3,2%");
    EXPECT_EQ(first.owner_inn, "7701234567");
    EXPECT_EQ(first.producer, "ООО \"Ферма\"");
    EXPECT_EQ(first.introduced, "2025-01-01");
    EXPECT_EQ(first.expires, "2025-04-01");
    EXPECT_EQ(first.kpp, "770101001");
    EXPECT_EQ(first.fias, "f1");
    EXPECT_EQ(report.codes[1].cis, "010460000000002421B") << "the code only in \"cis\"";
    EXPECT_TRUE(log.contains("report.csv: столбцы requestedCis,cis,gtin", 1));
}

TEST(CisReport, QuotedCisHeaderAndMissingGtinColumn) {
    // A quoted cis heading is enough to recognise the table without requestedCis; a column that is
    // absent reads as an empty string.
    const std::string csv = "\"cis\",\"status\"\n\"C1\",\"INTRODUCED\"\n";
    const ChzCisReport report = parse(zipOf({{"a.csv", csv}}));
    ASSERT_EQ(report.codes.size(), 1u);
    EXPECT_EQ(report.codes[0].cis, "C1");
    EXPECT_EQ(report.codes[0].gtin, "");
    EXPECT_EQ(report.codes[0].status, "INTRODUCED");
}

TEST(CisReport, EntriesWithoutTableAreReportedNotRead) {
    LogLines log;
    const ChzCisReport upper = parse(zipOf({{"REPORT.CSV", kHeader + "C1,,,,,,,,,,,,,\n"}}), &log);
    EXPECT_TRUE(upper.codes.empty());
    EXPECT_FALSE(upper.tableFound) << "no \".csv\" entry";
    const ChzCisReport noHeader = parse(zipOf({{"a.csv", "just,some\ntext,here\n"}}), &log);
    EXPECT_FALSE(noHeader.tableFound);
    EXPECT_TRUE(log.contains("В a.csv не найден заголовок с requestedCis; начало: just,some", 3));
    // A header with no rows counts as a table found, which tells an empty result apart from a file
    // that holds no table.
    const ChzCisReport emptyTable = parse(zipOf({{"a.csv", kHeader}}));
    EXPECT_TRUE(emptyTable.tableFound);
    EXPECT_TRUE(emptyTable.codes.empty());
}

TEST(CisReport, ErrorFilesAndTheEmptyBalanceAnswer) {
    struct Case {
        std::string csv;
        std::vector<std::string> errors;
        bool emptyBalance;
        size_t codes;
    };
    // The empty-balance answer depends on the error's number, not on the codes: 5 counts even with
    // a blank before its colon, 12 and the placeholder do not. The last case keeps C1, read before
    // the marker, and still counts. The comma in the text of error 12 splits it into two cells,
    // which are joined again.
    const std::vector<Case> cases = {
        {"errors\n5: Коды не найдены\n", {"5: Коды не найдены"}, true, 0},
        {"errors\n5:a\n 5 : b\n", {"5:a", "5 : b"}, true, 0},
        {"errors\n", {"без текста"}, false, 0},
        {"Errors\n12: Нет доступа, к группе\n", {"12: Нет доступа, к группе"}, false, 0},
        {kHeader + "C1,,4600000000017,,,,,,,,,,,\nERRORS,,\n5: обрыв\n", {"5: обрыв"}, true, 1},
    };
    for (const Case& c : cases) {
        // The second entry holds a valid code, so reading on after the errors in a.csv would raise
        // the count by one.
        const ChzCisReport report =
            parse(zipOf({{"a.csv", c.csv}, {"b.csv", kHeader + "LATER,,,,,,,,,,,,,\n"}}));
        EXPECT_EQ(report.errors, c.errors) << c.csv;
        EXPECT_EQ(report.isEmptyBalanceAnswer(), c.emptyBalance) << c.csv;
        EXPECT_EQ(report.codes.size(), c.codes) << "later entries are not read: " << c.csv;
    }
}

// A deflated report of many megabytes, unpacked and read a piece at a time:
// every code arrives whole, in order, as the reading goes.
TEST(CisReport, ALargeDeflatedReportIsReadAsItIsUnpacked) {
    edo::testing::TempDir dir;
    std::string csv = "\xEF\xBB\xBFВыгрузка кодов\n" + kHeader;
    const int count = 40000;
    // Numbers from 100000 to 139999 keep six digits, so each expected code can be rebuilt from its
    // position alone.
    for (int i = 0; i < count; ++i)
        csv += "0104600000000017215" + std::to_string(100000 + i) +
               ",,4600000000017,UNIT,,INTRODUCED,,\"Молоко " +
               "\"\"Домик\"\", 3,2%\",7701234567,\"АО «Комбинат»\",2025-01-10,2025-02-10,770101001,x\r\n";
    // Guards the test's own premise: 40,000 rows must exceed 5 MiB, about 131 bytes each, or the
    // report would be too small to show reading in pieces.
    ASSERT_GT(csv.size(), size_t(5) << 20);
    const std::string file = dir / "report.zip";
    {
        edo::ZipFileWriter zip(file);
        ASSERT_TRUE(zip.add("codes.csv", csv));
        ASSERT_TRUE(zip.finish());
    }
    std::ifstream in(file, std::ios::binary);
    const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LT(archive.size(), csv.size() / 4) << "deflated";

    int seen = 0;
    const ChzCisReport report = readCisReport(archive, {}, [&](ChzCodeRow&& row) {
        // The counter is also the expected position, so a lost, repeated or reordered row fails
        // here and not only in the final count.
        EXPECT_EQ(row.cis, "0104600000000017215" + std::to_string(100000 + seen));
        EXPECT_EQ(row.name, "Молоко \"Домик\", 3,2%");
        EXPECT_EQ(row.producer, "АО «Комбинат»");
        EXPECT_EQ(row.fias, "x");
        ++seen;
    });
    EXPECT_EQ(seen, count);
    EXPECT_TRUE(report.codes.empty()) << "handed over, not gathered";
    EXPECT_TRUE(report.tableFound);
    EXPECT_TRUE(report.errors.empty());
}

TEST(CisReport, UnreadableArchiveIsAnError) {
    try {
        parse("PK, but not a ZIP archive at all");
        // Reached only if parse returned without throwing.
        FAIL();
    } catch (const ChzError& e) {
        EXPECT_EQ(std::string(e.what()), "Файл выгрузки не распакован: не ZIP: нет оглавления");
        EXPECT_EQ(e.code, 0);
    }
}

TEST(CisReport, UnpackedSizeCapIsFarAboveAMillionCodes) {
    // A million codes of rows as long as the marking system writes them.
    const uint64_t millionCodes = uint64_t(1000000) * 400;
    // At 400 bytes a row a million codes take 400,000,000 bytes; four times that is 1.6 billion,
    // still below the cap of 2048 MiB, or 2,147,483,648 bytes.
    EXPECT_GT(kCisReportUnpackedCap, 4 * millionCodes);
    // An archive that claims more than the cap is refused before inflating.
    std::string archive = zipOf({{"a.csv", "x"}});
    // This signature opens an entry's record in the ZIP central directory, where the uncompressed
    // size is a four-byte field at offset 24.
    const size_t central = archive.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (int i = 0; i < 4; ++i) // declared uncompressed size: 0xFFFFFFFF
        archive[central + 24 + i] = '\xFF';
    try {
        parse(archive);
        FAIL();
    } catch (const ChzError& e) {
        // The entry really holds one byte, so only the declared size, just under 4 GiB, can bring
        // this message about.
        EXPECT_NE(std::string(e.what()).find("больше 2048 МиБ"), std::string::npos) << e.what();
    }
}

} // namespace
