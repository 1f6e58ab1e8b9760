#pragma once
// One-sheet XLSX workbook: a table of texts with a bold, frozen and
// filterable header row and columns sized to their texts.
#include <QList>
#include <QString>
#include <QStringList>

namespace edo {

// Writes the workbook to path, creating or replacing the file (never the
// folder). Cells of the numeric columns (0-based) whose text reads as a
// number go in as numbers. On failure returns false and sets error to the
// file's error text.
bool writeXlsx(const QString& path, const QString& sheetName, const QStringList& headers,
               const QList<QStringList>& rows, const QList<int>& numericColumns, QString& error);

// Column letters of a 1-based column number: 1 A, 26 Z, 27 AA, 703 AAA.
QString xlsxColumnLetters(int column);

} // namespace edo

using edo::writeXlsx;
