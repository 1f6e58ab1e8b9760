/*
 * Checks the xlsx writer end to end: the tests write real workbooks to disk, read the bytes back
 * through edo::readZip and search the XML members for literal fragments. The fragments fix
 * attribute order and spacing, so a change of layout in the writer fails here even if the workbook
 * still opens. Scratch files live in one folder that outlives a run, so tests that depend on a
 * clean state delete their leftovers first. The largest test also calls the unzip and xmllint
 * programs, which must be installed.
 */
#include "edo/formats/xlsx_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "edo/core/zip.h"
#include "tests/fakes/disk_faults.h"

namespace fs = std::filesystem;

namespace {

// The folder is created if absent and never emptied, so callers may find files from an earlier run
// in it.
fs::path tempDir() {
    const fs::path dir = fs::path(::testing::TempDir()) / "xlsx_writer";
    fs::create_directories(dir);
    return dir;
}

// A file that can't be opened gives an empty string, not a failure of its own; the caller notices
// when readZip or a comparison rejects the empty text.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns standard output and drops the exit status. If popen fails the result is empty, so
// callers must compare it with a non-empty text. A line longer than 255 characters arrives in
// several fgets pieces, which the appending joins again.
std::string commandOutput(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    if (p)
        pclose(p);
    return out;
}

// Writes a workbook and returns its members by name, in archive order.
std::vector<edo::ZipEntry> writeAndRead(const QString& file, const QString& sheet, const QStringList& headers,
                                        const QList<QStringList>& rows, const QList<int>& numeric = {}) {
    QString error;
    const fs::path path = tempDir() / file.toStdString();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and don't compile in
    // a function that returns one. After a failure the helper goes on and hands back whatever was
    // read.
    EXPECT_TRUE(edo::writeXlsx(QString::fromStdString(path.string()), sheet, headers, rows, numeric, error))
        << error.toStdString();
    std::vector<edo::ZipEntry> entries;
    std::string zipError;
    EXPECT_TRUE(edo::readZip(readFile(path), entries, zipError)) << zipError;
    return entries;
}

std::string member(const std::vector<edo::ZipEntry>& entries, const std::string& name) {
    for (const auto& e : entries) {
        if (e.name == name)
            return e.data;
    }
    // A missing member fails the test here; the empty text returned afterwards could satisfy an
    // EXPECT_FALSE by itself.
    ADD_FAILURE() << "no member " << name;
    return {};
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

// 27 columns are the smallest count that needs a two-letter name (AA), and the overlong header,
// the short texts and the one wide cell each exercise a different column width rule.
TEST(XlsxWriter, WorkbookOf27HeadersAnd10Rows) {
    QStringList headers;
    for (int i = 0; i < 27; ++i)
        headers << QStringLiteral("Колонка %1").arg(i + 1);
    headers[3] = QString(70, u'Ш');
    headers[4] = "GTIN";
    QList<QStringList> rows;
    for (int r = 0; r < 10; ++r) {
        QStringList row;
        for (int c = 0; c < 27; ++c)
            row << QStringLiteral("r%1c%2").arg(r).arg(c);
        // Column index 8 is the one passed as numeric below, so row index 1 holds "10.5" and must
        // come out as a number in I3.
        row[8] = QString::number(r * 10.5);
        rows << row;
    }
    rows[2][5] = QString(15, u'x');
    const fs::path path = tempDir() / "full.xlsx";
    QString error;
    ASSERT_TRUE(
        edo::writeXlsx(QString::fromStdString(path.string()), "Номенклатура", headers, rows, {8}, error));

    // Members in their order, each well-formed XML that starts with the declaration on one line.
    const std::vector<std::string> order = {"[Content_Types].xml", "_rels/.rels",
                                            "xl/workbook.xml",     "xl/_rels/workbook.xml.rels",
                                            "xl/styles.xml",       "xl/worksheets/sheet1.xml"};
    std::string listing;
    for (const auto& name : order)
        listing += name + "\n";
    // unzip -Z1 prints one bare name per line in archive order, so the comparison checks order as
    // well as presence.
    EXPECT_EQ(commandOutput("unzip -Z1 " + path.string()), listing);
    EXPECT_EQ(std::system(("unzip -tq " + path.string() + " > /dev/null").c_str()), 0);
    std::vector<edo::ZipEntry> entries;
    std::string zipError;
    ASSERT_TRUE(edo::readZip(readFile(path), entries, zipError)) << zipError;
    ASSERT_EQ(entries.size(), order.size());
    const fs::path unpacked = tempDir() / "full";
    // Files unpacked by an earlier run must not stand in for members missing now.
    fs::remove_all(unpacked);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(entries[i].name, order[i]);
        const std::string& xml = entries[i].data;
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // closing "<" also demands that the root element follows the declaration directly.
        EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><", 0), 0u)
            << order[i];
        EXPECT_EQ(xml.find('\n'), std::string::npos) << order[i];
        const fs::path file = unpacked / order[i];
        fs::create_directories(file.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before xmllint opens it.
        std::ofstream(file, std::ios::binary) << xml;
        // The quotes keep the shell from reading the brackets of [Content_Types].xml as a pattern.
        EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0) << order[i];
    }

    const std::string workbook = member(entries, "xl/workbook.xml");
    EXPECT_TRUE(has(workbook, "<sheet name=\"Номенклатура\" sheetId=\"1\" r:id=\"rId1\"/>"));
    // The range counts the header row: 27 columns end at AA, and 10 rows plus the header end at
    // 11.
    EXPECT_TRUE(has(workbook, "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
                              "'Номенклатура'!$A$1:$AA$11</definedName>"));
    const std::string sheet = member(entries, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(has(sheet,
                    "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                    "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>"));
    EXPECT_TRUE(has(sheet, "<autoFilter ref=\"A1:AA11\"/></worksheet>"));
    EXPECT_TRUE(has(sheet, "<col min=\"1\" max=\"1\" width=\"11\" customWidth=\"1\"/>")); // "Колонка 1" + 2
    EXPECT_TRUE(has(sheet, "<col min=\"4\" max=\"4\" width=\"60\" customWidth=\"1\"/>")); // 70 characters
    // "GTIN" and "r0c4" are 4 characters, plus 2 is 6, which is raised to the minimum of 8.
    EXPECT_TRUE(has(sheet, "<col min=\"5\" max=\"5\" width=\"8\" customWidth=\"1\"/>"));  // short texts
    // The 15 characters put into rows[2][5] plus 2 give 17, more than the header's 9 + 2.
    EXPECT_TRUE(has(sheet, "<col min=\"6\" max=\"6\" width=\"17\" customWidth=\"1\"/>")); // widest data cell
    EXPECT_TRUE(has(sheet, "<col min=\"27\" max=\"27\" width=\"12\" customWidth=\"1\"/></cols>"));
    EXPECT_TRUE(has(
        sheet, "<c r=\"AA1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">Колонка 27</t></is></c>"));
    EXPECT_TRUE(has(sheet, "<c r=\"I3\"><v>10.5</v></c>"));
    EXPECT_TRUE(
        has(sheet, "<row r=\"11\"><c r=\"A11\" t=\"inlineStr\"><is><t xml:space=\"preserve\">r9c0</t>"));
    const std::string styles = member(entries, "xl/styles.xml");
    // The bold font is second, so fontId 1 in the format below means bold, and header cells refer
    // to that format with s="1".
    EXPECT_TRUE(has(styles, "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                            "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"));
    EXPECT_TRUE(has(
        styles, "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"));
}

TEST(XlsxWriter, NoRowsAndNoHeaders) {
    // Without rows the filter still covers the header, so the range ends at row 1.
    auto entries = writeAndRead("norows.xlsx", "S", {"A", "B", "C"}, {});
    std::string sheet = member(entries, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(has(sheet, "<autoFilter ref=\"A1:C1\"/>"));
    EXPECT_TRUE(has(member(entries, "xl/workbook.xml"), "'S'!$A$1:$C$1<"));
    EXPECT_TRUE(has(sheet, "<sheetData><row r=\"1\">"));

    // Without headers row 1 stays as an empty element and data still starts at row 2. The defined
    // name falls back to one column, A1 to A3 for two rows, although B2 is written.
    entries = writeAndRead("noheaders.xlsx", "S", {}, {{"x", "y"}, {"z"}});
    sheet = member(entries, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(has(sheet, "<cols></cols>"));
    EXPECT_FALSE(has(sheet, "autoFilter"));
    EXPECT_TRUE(has(sheet, "<row r=\"1\"></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\">"));
    EXPECT_TRUE(has(sheet, "<c r=\"B2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">y</t>"));
    EXPECT_TRUE(has(member(entries, "xl/workbook.xml"), "'S'!$A$1:$A$3<"));
}

TEST(XlsxWriter, CellKinds) {
    // The last argument marks zero-based columns 1 and 2, that is B and C, as numeric. Such a cell
    // becomes a number only if its text reads as one.
    const auto entries = writeAndRead("cells.xlsx", "S", {"Name", "123", "Price"},
                                      {{"a<b & \"c\"", "5", "12.50", "tail"},
                                       {"line\r\nnext\ttab\x01", "", "12,50"},
                                       {"", "", "word"},
                                       {"", "", ""},
                                       {"", "", "-1e3"}},
                                      {1, 2});
    const std::string sheet = member(entries, "xl/worksheets/sheet1.xml");
    // Header cells are strings with the bold style, even when they look like numbers.
    EXPECT_TRUE(
        has(sheet, "<c r=\"B1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">123</t></is></c>"));
    // The text is kept as given: 12.50 isn't shortened to 12.5.
    EXPECT_TRUE(has(sheet, "<c r=\"C2\"><v>12.50</v></c>"));
    EXPECT_TRUE(has(sheet, "<c r=\"B2\"><v>5</v></c>"));
    EXPECT_TRUE(has(sheet, "<c r=\"C6\"><v>-1e3</v></c>"));
    // A decimal comma doesn't make a number, so the cell falls back to a string instead of being
    // dropped.
    EXPECT_TRUE(has(sheet, "<c r=\"C3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">12,50</t>"));
    EXPECT_TRUE(has(sheet, "<c r=\"C4\" t=\"inlineStr\"><is><t xml:space=\"preserve\">word</t>"));
    EXPECT_TRUE(has(sheet, "<t xml:space=\"preserve\">a&lt;b &amp; &quot;c&quot;</t>"));
    // The carriage return and the control character 0x01 disappear, while line feed and tab stay.
    EXPECT_TRUE(has(sheet, "<t xml:space=\"preserve\">line\nnext\ttab</t>"));
    // Cells beyond the last header are written too.
    EXPECT_TRUE(has(sheet, "<c r=\"D2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">tail</t>"));
    // Empty cells give no element; an all-empty row is an empty row element.
    EXPECT_TRUE(has(sheet, "<row r=\"5\"></row>"));
    // Row 4 has text only in C. B4 shows that an empty cell in a numeric column is left out too.
    EXPECT_FALSE(has(sheet, "r=\"A4\""));
    EXPECT_FALSE(has(sheet, "r=\"B4\""));
}

TEST(XlsxWriter, SheetNameCleaning) {
    auto entries = writeAndRead("name.xlsx", "Отчёт: [склад] / 2024?", {"A"}, {});
    // The forbidden characters are removed, not replaced, so the spaces on both sides of the slash
    // remain as two.
    EXPECT_TRUE(has(member(entries, "xl/workbook.xml"), "<sheet name=\"Отчёт склад  2024\""));
    entries = writeAndRead("long.xlsx", QString(40, u'Я'), {"A"}, {});
    const std::string workbook = member(entries, "xl/workbook.xml");
    // The limit is 31 characters, not bytes: this letter takes two bytes in UTF-8, and a cut by
    // bytes would keep fewer.
    EXPECT_TRUE(has(workbook, "<sheet name=\"" + QString(31, u'Я').toStdString() + "\""));
    // Searches the whole member, so the filter's defined name must carry the shortened sheet name
    // as well.
    EXPECT_FALSE(has(workbook, QString(32, u'Я').toStdString()));
    entries = writeAndRead("amp.xlsx", "A&B", {"A"}, {});
    EXPECT_TRUE(has(member(entries, "xl/workbook.xml"), "'A&amp;B'!$A$1:$A$1<"));
}

TEST(XlsxWriter, FailsForMissingFolder) {
    QString error;
    const QString path = QString::fromStdString((tempDir() / "missing" / "x.xlsx").string());
    EXPECT_FALSE(edo::writeXlsx(path, "S", {"A"}, {}, {}, error));
    EXPECT_FALSE(error.isEmpty());
    // The writer must report the missing folder and not create it.
    EXPECT_FALSE(fs::exists(tempDir() / "missing"));
}

TEST(XlsxWriter, RowsHandedOverOneAtATime) {
    const fs::path path = tempDir() / "stream.xlsx";
    // The scratch folder outlives a run: a file left by the last one would
    // hide a writer that puts rows at the path before it finishes.
    fs::remove(path);
    fs::remove(tempDir() / "dropped.xlsx");
    QString error;
    {
        edo::XlsxSheetWriter writer(QString::fromStdString(path.string()), "Коды", {"Код", "Количество"},
                                    {1});
        for (int i = 0; i < 100000; ++i)
            ASSERT_TRUE(writer.addRow({QStringLiteral("код-%1").arg(i), QString::number(i % 7)}));
        EXPECT_FALSE(fs::exists(path)) << "nothing at the path before finish()";
        EXPECT_EQ(writer.rowCount(), 100000);
        ASSERT_TRUE(writer.finish(error)) << error.toStdString();
    }
    {
        // Destroyed without finish(), this writer must leave nothing at its path.
        edo::XlsxSheetWriter dropped(QString::fromStdString((tempDir() / "dropped.xlsx").string()), "S",
                                     {"A"}, {});
        dropped.addRow({"x"});
    }
    EXPECT_FALSE(fs::exists(tempDir() / "dropped.xlsx"));
    std::vector<edo::ZipEntry> entries;
    std::string zipError;
    ASSERT_TRUE(edo::readZip(readFile(path), entries, zipError)) << zipError;
    const std::string sheet = member(entries, "xl/worksheets/sheet1.xml");
    // The header takes row 1, so the row with i = 99999 lands in row 100001, and 99999 % 7 is 4.
    EXPECT_TRUE(has(sheet, "<row r=\"100001\"><c r=\"A100001\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                           "код-99999</t></is></c><c r=\"B100001\"><v>4</v></c></row></sheetData>"));
    EXPECT_TRUE(has(sheet, "<autoFilter ref=\"A1:B100001\"/>"));
    // Widths follow the widest text seen: "код-99999" is 9 + 2 = 11, and the header "Количество"
    // is 10 + 2 = 12. The first is known only once the rows have been added.
    EXPECT_TRUE(has(
        sheet,
        "<col min=\"1\" max=\"1\" width=\"11\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"12\""));
    EXPECT_TRUE(has(member(entries, "xl/workbook.xml"), "$B$100001<"));
    EXPECT_LT(fs::file_size(path), sheet.size() / 4) << "the sheet is deflated";
}

TEST(XlsxWriter, AFailedWriteKeepsThePreviousFile) {
    const fs::path dir = tempDir() / "full";
    // The workbook test unpacks its members into this same folder; without the removal the count
    // of entries at the end would be wrong.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path path = dir / "old.xlsx";
    std::ofstream(path, std::ios::binary) << "previous export";
    QList<QStringList> rows;
    // The differing numbers keep the rows from compressing below the 64 KiB limit, so the write
    // really runs into it.
    for (int i = 0; i < 50000; ++i)
        rows.append({QString::number(i * 7919) + QStringLiteral("-неповторимый текст")});
    const bool written = edo::testing::runWithFileSizeLimit(64 * 1024, [&] {
        QString error;
        return edo::writeXlsx(QString::fromStdString(path.string()), "S", {"A"}, rows, {}, error);
    });
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(path), "previous export");
    // The one entry is old.xlsx itself, so a partial or temporary file left beside it would fail
    // here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "nothing else left";
}

TEST(XlsxWriter, ColumnLetters) {
    // The letters count in base 26 without a zero digit: after Z (26) comes AA (27), and after ZZ
    // (26 * 26 + 26 = 702) comes AAA. XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last column an
    // xlsx sheet can have, and 0 names no column.
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "A"},   {26, "Z"},   {27, "AA"},   {28, "AB"}, {52, "AZ"},
        {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {0, ""},    {16384, "XFD"}};
    for (const auto& [n, letters] : cases)
        EXPECT_EQ(edo::xlsxColumnLetters(n).toStdString(), letters) << n;
}
