// The program's printed form of the opened document: one HTML page shown in
// the print dialog and, written to a file, handed to the desktop's program
// for HTML files. The file lives in a folder of the user's own (see
// printFolder), so no other user can read it or put a file in its place.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/core/dates.h"
#include "edo/core/money.h"
#include "edo/core/text.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta::app {

using namespace edoctl;

namespace {

QString escaped(const std::string& text) {
    return qs(text).toHtmlEscaped();
}

QString cell(const char* align, const QString& value) {
    return QStringLiteral("<td style=\"padding:4px 6px;border:1px solid #999;text-align:%1\">%2</td>")
        .arg(QLatin1String(align), value);
}

} // namespace

namespace edoctl {

// The folder of printed forms. The user's runtime folder (XDG_RUNTIME_DIR)
// is the user's alone, so "ulmar-edo" in it cannot be taken by another
// local user; a fixed name under /tmp could be, and printing would then
// fail. Without a usable runtime folder a folder of a fresh, unguessable
// name is made once per run under the temporary folder.
bool printFolder(QString& folder) {
    const auto ownPrivateFolder = [](const QByteArray& path) {
        struct stat info {};
        return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
               ((info.st_mode & 0777) == 0700 || ::chmod(path.constData(), 0700) == 0);
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 0077) == 0) {
        folder = QFile::decodeName(runtime) + QStringLiteral("/ulmar-edo");
        const QByteArray path = QFile::encodeName(folder);
        if ((::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) && ownPrivateFolder(path))
            return true;
    }
    static QString made;
    if (!made.isEmpty() && ownPrivateFolder(QFile::encodeName(made))) {
        folder = made;
        return true;
    }
    QByteArray pattern =
        QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("ulmar-edo-XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        return false;
    made = QFile::decodeName(pattern);
    folder = made;
    return true;
}

} // namespace edoctl

QString EdoController::printForm() {
    const edo::ReconciliationSession* session = openSessionToRead();
    if (!session)
        return {};
    const edo::UpdDocument& document = session->document;
    // Totals of the document lines by number; the last line of a number counts.
    std::map<int, int64_t> lineTotals;
    for (const edo::UpdLine& line : document.lines)
        lineTotals[line.lineNo] = line.sumWithVat;

    QString html = QStringLiteral(
        "<html><head><meta charset=\"utf-8\"><style>body{font-family:sans-serif;font-size:12px;color:#000;"
        "background:#fff;margin:24px}h1{font-size:16px;margin:0 0 "
        "4px}table{border-collapse:collapse;width:100%;"
        "margin-top:10px}th{padding:4px 6px;border:1px solid "
        "#999;background:#eee;text-align:left}.sub{color:#444;"
        "margin:2px 0}.tot{margin-top:10px;font-weight:bold}</style></head><body>");
    html += QStringLiteral("<h1>%1 № %2 от %3</h1>")
                .arg(escaped(edo::documentKindName(document.kind)),
                     document.number.empty() ? QStringLiteral("б/н") : escaped(document.number),
                     document.date < 1 ? QStringLiteral("—") : escaped(edo::formatDate(document.date)));
    html += QStringLiteral("<p class=\"sub\"><b>Продавец:</b> %1</p>")
                .arg(escaped(edo::partyLabel(document.seller)));
    if (!document.seller.address.empty())
        html += QStringLiteral("<p class=\"sub\">%1</p>").arg(escaped(document.seller.address));
    html += QStringLiteral("<p class=\"sub\"><b>Покупатель:</b> %1</p>")
                .arg(escaped(edo::partyLabel(document.buyer)));
    if (!document.basis.empty())
        html += QStringLiteral("<p class=\"sub\"><b>Основание:</b> %1</p>").arg(escaped(document.basis));
    html +=
        QStringLiteral("<table><tr><th>№</th><th>Наименование</th><th>Кол-во</th><th>Цена</th><th>НДС</th>"
                       "<th>Сумма с НДС</th><th>Принято</th></tr>");
    for (const edo::ReceiptLine& line : session->lines) {
        const auto total = lineTotals.find(line.lineNo);
        html += QStringLiteral("<tr>");
        html += cell("right", QString::number(line.lineNo));
        html += cell("left", escaped(line.supplierName));
        html += cell("right", line.service ? QStringLiteral("—") : escaped(edo::formatQuantity(line.qtyDoc)));
        html += cell("right", escaped(edo::formatMoney(line.price)));
        html += cell("right", escaped(line.vatRate));
        html +=
            cell("right", total == lineTotals.end() ? QString() : escaped(edo::formatMoney(total->second)));
        html += cell("right",
                     line.service ? QStringLiteral("услуга") : escaped(edo::formatQuantity(line.qtyFact)));
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p class=\"tot\">Итого по документу: %1 &#8381;</p>")
                .arg(escaped(edo::formatMoney(document.totalWithVat)));
    if (!session->discrepancies.empty()) {
        html += QStringLiteral("<p class=\"tot\">Расхождения</p><ul>");
        for (const edo::Discrepancy& item : session->discrepancies)
            html += QStringLiteral("<li>%1%2</li>")
                        .arg(escaped(item.summary), item.resolution != 0
                                                        ? QStringLiteral(" — решение принято")
                                                        : QStringLiteral(" — решение НЕ принято"));
        html += QStringLiteral("</ul>");
    }
    html += QStringLiteral(
                "<p class=\"sub\">Печатная форма сформирована кассой «Улмар» %1. Юридическую силу имеет "
                "электронный документ с подписью.</p>")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    html += QStringLiteral("</body></html>");
    return html;
}

QString EdoController::openPrintForm() {
    Entry entry(*this);
    if (!entry)
        return {};
    const QString page = printForm();
    if (page.isEmpty()) {
        emit message(QStringLiteral("Документ не открыт — печатать нечего."));
        return {};
    }
    QString folder;
    const bool folderReady = printFolder(folder);
    const QString path =
        QDir(folder).filePath(QStringLiteral("ulmar-edo-%1.html").arg(service_->openDocumentId()));
    QString error;
    if (!folderReady || !saveWhole(path, page.toUtf8(), error)) {
        emit message(QStringLiteral("Не удалось записать ") + path);
        return {};
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        emit message(QStringLiteral("Печатная форма сохранена: ") + path);
    return path;
}

} // namespace brevanta::app
