#include "edo/formats/xlsx_writer.h"

#include <QFile>

#include <vector>

#include "edo/core/zip.h"

namespace edo {

namespace {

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
            if (c < 32 && c != 9 && c != 10)
                break;
            out += ch;
        }
    }
    return out;
}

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

QString worksheetXml(const QStringList& headers, const QList<QStringList>& rows,
                     const QList<int>& numericColumns) {
    const qsizetype columns = headers.size();
    std::vector<int> widths(static_cast<size_t>(columns), 8);
    auto widen = [&](const QStringList& cells) {
        for (qsizetype i = 0; i < columns && i < cells.size(); ++i)
            widths[size_t(i)] = std::max(widths[size_t(i)], int(cells[i].size()) + 2);
    };
    widen(headers);
    for (const QStringList& row : rows)
        widen(row);
    for (int& w : widths)
        w = std::min(w, 60);

    QString xml;
    xml.reserve(rows.size() * 200 + 1024);
    xml += QLatin1String(kXmlHead);
    xml += QStringLiteral("<worksheet xmlns=\"%1\">").arg(QLatin1String(kMainNs));
    xml += QLatin1String("<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                         "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>");
    xml += QLatin1String("<cols>");
    for (qsizetype i = 0; i < columns; ++i) {
        const QString n = QString::number(i + 1);
        xml += QStringLiteral("<col min=\"%1\" max=\"%1\" width=\"%2\" customWidth=\"1\"/>")
                   .arg(n, QString::number(widths[size_t(i)]));
    }
    xml += QLatin1String("</cols><sheetData>");

    auto writeRow = [&](const QStringList& cells, int rowNumber, bool header) {
        const QString r = QString::number(rowNumber);
        xml += QLatin1String("<row r=\"") + r + QLatin1String("\">");
        for (qsizetype i = 0; i < cells.size(); ++i) {
            const QString& text = cells[i];
            const QString ref = xlsxColumnLetters(int(i) + 1) + r;
            if (!header && numericColumns.contains(int(i)) && isNumberText(text)) {
                xml += QLatin1String("<c r=\"") + ref + QLatin1String("\"><v>") + escapeText(text) +
                       QLatin1String("</v></c>");
            } else if (!text.isEmpty()) {
                xml += QLatin1String("<c r=\"") + ref + QLatin1String("\" t=\"inlineStr\"");
                if (header)
                    xml += QLatin1String(" s=\"1\"");
                xml += QLatin1String("><is><t xml:space=\"preserve\">") + escapeText(text) +
                       QLatin1String("</t></is></c>");
            }
        }
        xml += QLatin1String("</row>");
    };
    writeRow(headers, 1, true);
    for (qsizetype k = 0; k < rows.size(); ++k)
        writeRow(rows[k], int(k) + 2, false);
    xml += QLatin1String("</sheetData>");
    if (columns > 0) {
        xml += QLatin1String("<autoFilter ref=\"A1:") + xlsxColumnLetters(int(columns)) +
               QString::number(rows.size() + 1) + QLatin1String("\"/>");
    }
    xml += QLatin1String("</worksheet>");
    return xml;
}

QString workbookXml(const QString& sheetName, qsizetype headerCount, qsizetype rowCount) {
    const QString name = escapeText(cleanSheetName(sheetName));
    QString xml = QLatin1String(kXmlHead);
    xml += QStringLiteral("<workbook xmlns=\"%1\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">")
               .arg(QLatin1String(kMainNs));
    xml += QLatin1String("<sheets><sheet name=\"") + name +
           QLatin1String("\" sheetId=\"1\" r:id=\"rId1\"/></sheets>");
    xml +=
        QLatin1String(
            "<definedNames><definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">'") +
        name + QLatin1String("'!$A$1:$") + xlsxColumnLetters(headerCount > 0 ? int(headerCount) : 1) +
        QLatin1String("$") + QString::number(rowCount + 1) + QLatin1String("</definedName></definedNames>");
    xml += QLatin1String("</workbook>");
    return xml;
}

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

QString xlsxColumnLetters(int column) {
    QString letters;
    for (int n = column; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

bool writeXlsx(const QString& path, const QString& sheetName, const QStringList& headers,
               const QList<QStringList>& rows, const QList<int>& numericColumns, QString& error) {
    const QString sheet = worksheetXml(headers, rows, numericColumns);
    const QString workbook = workbookXml(sheetName, headers.size(), rows.size());
    const std::vector<ZipEntry> members = {
        {"[Content_Types].xml", contentTypesXml()},
        {"_rels/.rels", packageRelsXml()},
        {"xl/workbook.xml", workbook.toStdString()},
        {"xl/_rels/workbook.xml.rels", workbookRelsXml()},
        {"xl/styles.xml", stylesXml()},
        {"xl/worksheets/sheet1.xml", sheet.toStdString()},
    };
    const std::string archive = writeZip(members);

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = file.errorString();
        return false;
    }
    const qint64 written = file.write(archive.data(), qint64(archive.size()));
    if (written != qint64(archive.size())) {
        error = file.errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace edo
