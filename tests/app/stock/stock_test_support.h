#pragma once
// Helpers of the catalog and stock controller tests: a catcher for the
// folders the desktop is asked to open, and XLSX sheets read back as rows.
#include <QDesktopServices>
#include <QFile>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "edo/core/zip.h"
#include "tests/services/chz/chz_test_support.h"

namespace edo::testing {

// Takes every "file:" address the program hands to the desktop while it lives.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

inline QString sheetXml(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<ZipEntry> entries;
    std::string error;
    if (!readZip(bytes.toStdString(), entries, error))
        return {};
    for (const ZipEntry& entry : entries) {
        if (entry.name == "xl/worksheets/sheet1.xml")
            return QString::fromStdString(entry.data);
    }
    return {};
}

// Rows of cell texts, each as wide as the header row.
inline QList<QStringList> readSheet(const QString& path) {
    const QString xml = sheetXml(path);
    QList<QStringList> rows;
    static const QRegularExpression rowPattern(QStringLiteral("<row r=\"\\d+\">(.*?)</row>"));
    static const QRegularExpression cellPattern(
        QStringLiteral("<c r=\"([A-Z]+)\\d+\"[^>]*>(?:<is><t[^>]*>(.*?)</t></is>|<v>(.*?)</v>)</c>"));
    for (auto row = rowPattern.globalMatch(xml); row.hasNext();) {
        const QString cells = row.next().captured(1);
        QStringList values;
        for (auto cell = cellPattern.globalMatch(cells); cell.hasNext();) {
            const auto match = cell.next();
            int column = 0;
            for (const QChar letter : match.captured(1))
                column = column * 26 + (letter.unicode() - 'A' + 1);
            while (values.size() < column - 1)
                values << QString();
            QString text = match.captured(2).isNull() ? match.captured(3) : match.captured(2);
            text.replace(QLatin1String("&lt;"), QLatin1String("<"))
                .replace(QLatin1String("&gt;"), QLatin1String(">"))
                .replace(QLatin1String("&quot;"), QLatin1String("\""))
                .replace(QLatin1String("&amp;"), QLatin1String("&"));
            values << text;
        }
        rows << values;
    }
    for (QStringList& row : rows) {
        while (!rows.isEmpty() && row.size() < rows.first().size())
            row << QString();
    }
    return rows;
}

} // namespace edo::testing
