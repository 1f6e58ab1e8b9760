/*
 * Writes a workbook with one sheet, taking the data row by row. Each added row is turned into XML
 * and appended to a temporary file, while the column widths and the row count are kept up to date
 * in the shared state. Finishing builds the ZIP package: the small descriptive parts first, then
 * the sheet, made of a head with the final widths, the waiting rows copied in pieces, and a tail
 * with the filter range. An error is remembered in the state, refuses further rows and is reported
 * on finishing. Rows therefore have to be added before the finishing call, which rewinds the
 * temporary file.
 */
#include "edo/formats/xlsx_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <vector>

#include "edo/core/zip.h"

namespace edo {

namespace {

// An XML declaration is valid only at the very start of a part, so the builders put this before
// anything else.
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Text for element content and attribute values: markup characters escaped,
// control characters other than tab and line feed dropped.
QString escapeText(const QString& text) {
    QString out;
    out.reserve(text.size() + 16);
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        default:
            // XML 1.0 forbids most of these characters even when escaped. Carriage return is
            // dropped as well, so a CR LF pair becomes a single line feed.
            if (c < 32 && c != 9 && c != 10)
                break;
            out += ch;
        }
    }
    return out;
}

// Excel rejects these characters in a sheet name, as well as names longer than 31 characters.
QString cleanSheetName(const QString& name) {
    QString out;
    for (QChar ch : name) {
        if (QStringLiteral("[]:*?/\\").contains(ch))
            continue;
        out += ch;
    }
    return out.left(31);
}

bool isNumberText(const QString& text) {
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// Column widths follow the longest text of each column (plus 2), at least 8
// and at most 60.
class ColumnWidths {
public:
    explicit ColumnWidths(qsizetype columns) : widths_(static_cast<size_t>(columns), 8) {}
    // Cells beyond the header's column count are ignored, and a short row leaves the remaining
    // columns as they were.
    void widen(const QStringList& cells) {
        for (qsizetype i = 0; i < qsizetype(widths_.size()) && i < cells.size(); ++i)
            widths_[size_t(i)] = std::max(widths_[size_t(i)], int(cells[i].size()) + 2);
    }
    // The upper limit is applied only on reading: a text of 20 characters gives 22, one of 100 is
    // stored as 102 and reported as 60.
    int width(size_t column) const { return std::min(widths_[column], 60); }
    size_t count() const { return widths_.size(); }

private:
    std::vector<int> widths_;
};

// A cell becomes a number only in a numeric column and only if its text parses as one; a dash in
// such a column is still written as text. Empty cells are left out, which is allowed because each
// written cell names its own position.
QString rowXml(const QStringList& cells, qint64 rowNumber, bool header, const QList<int>& numericColumns) {
    const QString r = QString::number(rowNumber);
    QString xml = QLatin1String("<row r=\"") + r + QLatin1String("\">");
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QString& text = cells[i];
        // The index is 0-based and the letters 1-based: i = 1 in row 5 gives "B5".
        const QString ref = xlsxColumnLetters(int(i) + 1) + r;
        if (!header && numericColumns.contains(int(i)) && isNumberText(text)) {
            xml += QLatin1String("<c r=\"") + ref + QLatin1String("\"><v>") + escapeText(text) +
                   QLatin1String("</v></c>");
        } else if (!text.isEmpty()) {
            // Text sits inside the cell itself, so the package needs no shared string table and a
            // row can be written without knowing the others.
            xml += QLatin1String("<c r=\"") + ref + QLatin1String("\" t=\"inlineStr\"");
            // Style 1 is the second entry of cellXfs in stylesXml, the bold one.
            if (header)
                xml += QLatin1String(" s=\"1\"");
            // Without the preserve attribute, leading and trailing spaces of the text could be
            // lost on opening.
            xml += QLatin1String("><is><t xml:space=\"preserve\">") + escapeText(text) +
                   QLatin1String("</t></is></c>");
        }
    }
    xml += QLatin1String("</row>");
    return xml;
}

// The worksheet up to its first data row: frozen header pane, column widths
// and the header row.
QString worksheetHead(const QStringList& headers, const ColumnWidths& widths) {
    QString xml = QLatin1String(kXmlHead);
    xml += QStringLiteral("<worksheet xmlns=\"%1\">").arg(QLatin1String(kMainNs));
    // The worksheet schema fixes the order sheetViews, cols, sheetData, autoFilter, so these
    // pieces and those of worksheetTail cannot be swapped.
    xml += QLatin1String("<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                         "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>");
    xml += QLatin1String("<cols>");
    for (size_t i = 0; i < widths.count(); ++i) {
        const QString n = QString::number(i + 1);
        xml += QStringLiteral("<col min=\"%1\" max=\"%1\" width=\"%2\" customWidth=\"1\"/>")
                   .arg(n, QString::number(widths.width(i)));
    }
    xml += QLatin1String("</cols><sheetData>");
    xml += rowXml(headers, 1, true, {});
    return xml;
}

// The filter range takes in the header row, hence the + 1: 3 columns and 10 data rows give A1:C11.
// Without columns there would be no letter for its end, so the filter is omitted.
QString worksheetTail(qsizetype columns, qint64 rowCount) {
    QString xml = QLatin1String("</sheetData>");
    if (columns > 0) {
        xml += QLatin1String("<autoFilter ref=\"A1:") + xlsxColumnLetters(int(columns)) +
               QString::number(rowCount + 1) + QLatin1String("\"/>");
    }
    xml += QLatin1String("</worksheet>");
    return xml;
}

QString workbookXml(const QString& sheetName, qsizetype headerCount, qint64 rowCount) {
    // Cleaning comes before escaping, so the 31-character cut counts real characters and cannot
    // split an escaped one.
    const QString name = escapeText(cleanSheetName(sheetName));
    QString xml = QLatin1String(kXmlHead);
    xml += QStringLiteral("<workbook xmlns=\"%1\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">")
               .arg(QLatin1String(kMainNs));
    xml += QLatin1String("<sheets><sheet name=\"") + name +
           QLatin1String("\" sheetId=\"1\" r:id=\"rId1\"/></sheets>");
    // Excel keeps a sheet's filter range under this hidden name too, so it has to match the
    // autoFilter of worksheetTail. localSheetId counts sheets from 0, unlike sheetId above. With
    // no headers, column A stands in to keep the reference well formed.
    xml +=
        QLatin1String(
            "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">'") +
        name + QLatin1String("'!$A$1:$") + xlsxColumnLetters(headerCount > 0 ? int(headerCount) : 1) +
        QLatin1String("$") + QString::number(rowCount + 1) + QLatin1String("</definedName></definedNames>");
    xml += QLatin1String("</workbook>");
    return xml;
}

// The part names here must equal the entry names that finish() gives to the archive, apart from
// the leading slash.
std::string contentTypesXml() {
    return std::string(kXmlHead) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "</Types>";
}

std::string packageRelsXml() {
    return std::string(kXmlHead) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/>"
           "</Relationships>";
}

// rId1 is the id by which workbookXml refers to its sheet; targets are relative to the xl folder.
std::string workbookRelsXml() {
    return std::string(kXmlHead) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/>"
           "</Relationships>";
}

// Cells refer to cellXfs by position: 0 is plain, 1 uses the bold font, so new formats belong at
// the end. The first two fills are the ones Excel reserves, and the count attributes must follow
// any change to the lists.
std::string stylesXml() {
    return std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMainNs +
           "\">"
           "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
           "applyFont=\"1\"/></cellXfs>"
           "</styleSheet>";
}

} // namespace

// Base 26 without a zero digit, hence the n - 1 in both places: 26 gives Z, and 28 gives B, then
// (28 - 1) / 26 = 1 gives A, so "AB". Zero or a negative number gives an empty string.
QString xlsxColumnLetters(int column) {
    QString letters;
    for (int n = column; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

struct XlsxSheetWriter::State {
    State(const QString& path, const QString& sheetName, const QStringList& headers,
          const QList<int>& numericColumns)
        : path(path), sheetName(sheetName), headers(headers), numericColumns(numericColumns),
          rowsFile(QFileInfo(path).absolutePath() + QStringLiteral("/.xlsx-rows-XXXXXX")),
          widths(headers.size()) {
        // The header texts count towards the widths just like the data.
        widths.widen(headers);
    }

    QString path;
    QString sheetName;
    QStringList headers;
    QList<int> numericColumns;
    // The rows wait in a file of their own: the column widths, which come
    // before them in the sheet, are known only after the last row.
    QTemporaryFile rowsFile;
    ColumnWidths widths;
    // Data rows written so far, the header not included.
    qint64 count = 0;
    // Empty as long as nothing has failed; addRow and finish test it before doing any work.
    QString error;
};

XlsxSheetWriter::XlsxSheetWriter(const QString& path, const QString& sheetName, const QStringList& headers,
                                 const QList<int>& numericColumns)
    : state_(std::make_unique<State>(path, sheetName, headers, numericColumns)) {
    // A constructor has no result to return, so a failed open is kept here and surfaces in the
    // first addRow or in finish.
    if (!state_->rowsFile.open())
        state_->error = state_->rowsFile.errorString();
}

// Defined in this place because destroying the state needs the complete State type.
XlsxSheetWriter::~XlsxSheetWriter() = default;

qint64 XlsxSheetWriter::rowCount() const {
    return state_->count;
}

bool XlsxSheetWriter::addRow(const QStringList& row) {
    if (!state_->error.isEmpty())
        return false;
    state_->widths.widen(row);
    // Row 1 is the header, so the first data row, added while count is 0, gets number 2.
    const QByteArray xml = rowXml(row, state_->count + 2, false, state_->numericColumns).toUtf8();
    // A partial write counts as a failure, since it would leave a broken row in the sheet.
    if (state_->rowsFile.write(xml) != xml.size()) {
        state_->error = state_->rowsFile.errorString();
        return false;
    }
    ++state_->count;
    return true;
}

bool XlsxSheetWriter::finish(QString& error) {
    State& st = *state_;
    // Buffered rows have to reach the file, and reading has to start at its beginning, before the
    // copy below.
    if (st.error.isEmpty() && (!st.rowsFile.flush() || !st.rowsFile.seek(0)))
        st.error = st.rowsFile.errorString();
    if (!st.error.isEmpty()) {
        error = st.error;
        return false;
    }
    ZipFileWriter zip(QFile::encodeName(st.path).toStdString());
    zip.add("[Content_Types].xml", contentTypesXml());
    zip.add("_rels/.rels", packageRelsXml());
    zip.add("xl/workbook.xml", workbookXml(st.sheetName, st.headers.size(), st.count).toStdString());
    zip.add("xl/_rels/workbook.xml.rels", workbookRelsXml());
    zip.add("xl/styles.xml", stylesXml());
    zip.begin("xl/worksheets/sheet1.xml");
    // The widths are final by now, which is why the head is built this late.
    zip.write(worksheetHead(st.headers, st.widths).toStdString());
    QByteArray piece;
    // Copies at most 1 MiB at a time, so memory use does not grow with the sheet. An empty read
    // means either the end or a failure; the error check after the loop tells them apart.
    while (zip.ok() && !(piece = st.rowsFile.read(1 << 20)).isEmpty())
        zip.write(piece.constData(), size_t(piece.size()));
    if (st.rowsFile.error() != QFileDevice::NoError) {
        error = st.error = st.rowsFile.errorString();
        return false;
    }
    zip.write(worksheetTail(st.headers.size(), st.count).toStdString());
    // Earlier archive calls are not checked one by one; the outcome is taken from these two.
    if (!zip.end() || !zip.finish()) {
        error = st.error = QString::fromStdString(zip.error());
        return false;
    }
    return true;
}

bool writeXlsx(const QString& path, const QString& sheetName, const QStringList& headers,
               const QList<QStringList>& rows, const QList<int>& numericColumns, QString& error) {
    XlsxSheetWriter writer(path, sheetName, headers, numericColumns);
    for (const QStringList& row : rows) {
        // Stopping is enough: the writer has stored the error, and finish returns it without
        // building the archive.
        if (!writer.addRow(row))
            break;
    }
    return writer.finish(error);
}

} // namespace edo
