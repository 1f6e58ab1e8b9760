#pragma once
// One-sheet XLSX workbook: a table of texts with a bold, frozen and
// filterable header row and columns sized to their texts.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace edo {

// Writes the workbook to path, creating or replacing the file (never the
// folder). Cells of the numeric columns (0-based) whose text reads as a
// number go in as numbers. On failure returns false and sets error to the
// file's error text.
bool writeXlsx(const QString& path, const QString& sheetName, const QStringList& headers,
               const QList<QStringList>& rows, const QList<int>& numericColumns, QString& error);

// The same workbook written row by row, for tables too large to hold: only
// the column widths are kept while the rows pass. Nothing appears at the path
// before finish(); the file is written beside it and put in place whole, or
// not at all (a writer dropped without finish() leaves nothing behind).
class XlsxSheetWriter {
public:
    XlsxSheetWriter(const QString& path, const QString& sheetName, const QStringList& headers,
                    const QList<int>& numericColumns);
    ~XlsxSheetWriter();
    XlsxSheetWriter(const XlsxSheetWriter&) = delete;
    XlsxSheetWriter& operator=(const XlsxSheetWriter&) = delete;

    // False once anything failed; the reason comes from finish().
    bool addRow(const QStringList& row);
    qint64 rowCount() const;
    bool finish(QString& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Column letters of a 1-based column number: 1 A, 26 Z, 27 AA, 703 AAA.
QString xlsxColumnLetters(int column);

} // namespace edo

using edo::writeXlsx;
