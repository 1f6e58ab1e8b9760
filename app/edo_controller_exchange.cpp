// Incoming files, transport waybills, the operator's printed form and the
// payment invoice: what the incoming list and the receiving screen's
// dialogs save under the user's folders and hand to the desktop.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/contract/exchange_records.h"
#include "edo/core/dates.h"
#include "edo/core/money.h"
#include "edo/formats/invoice.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace brevanta::app {

using namespace edoctl;

namespace {

// A folder under the user's Documents folder, or under `fallback` when the
// system names none.
QString documentsFolder(const QString& sub, const QString& fallback) {
    // Only builds the path and creates nothing: openInvoice makes its folder itself, while the
    // download methods hand the path to the service.
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (base.isEmpty())
        base = fallback;
    return QDir(base).filePath(sub);
}

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Files the desktop may open from the program: documents, pictures,
// archives and signatures. Anything else (a script, a program, a link) is
// only saved and shown in its folder.
bool openableFile(const QString& path) {
    // Entries are lower case and carry no dot, because the lookup lowercases the piece after the
    // last dot; write new ones the same way.
    static const QSet<QString> extensions{
        QStringLiteral("pdf"),  QStringLiteral("txt"), QStringLiteral("csv"),  QStringLiteral("xml"),
        QStringLiteral("rtf"),  QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"),
        QStringLiteral("xlsx"), QStringLiteral("odt"), QStringLiteral("ods"),  QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("tif"),  QStringLiteral("tiff"),
        QStringLiteral("bmp"),  QStringLiteral("zip"), QStringLiteral("rar"),  QStringLiteral("7z"),
        QStringLiteral("sig"),  QStringLiteral("p7s")};
    // The folder part is cut off first, so a dot in a directory name cannot be taken for the start
    // of an extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension counts: "act.pdf.exe" yields "exe" and is refused. The dot >= 0 test
    // matters because mid(-1 + 1) would return the whole name, and a file called just "pdf" would
    // pass.
    return dot >= 0 && extensions.contains(name.mid(dot + 1).toLower());
}

// Keyed by the status word as the service delivers it. transportDocs falls back to the word
// itself, so a status absent from this table still shows as text.
const QHash<QString, QString>& waybillStatusTitles() {
    static const QHash<QString, QString> titles{
        {QStringLiteral("CARGO_PREPARATION"), QStringLiteral("готовится")},
        {QStringLiteral("CARGO_READY"), QStringLiteral("груз готов")},
        {QStringLiteral("CARGO_ON_WAY"), QStringLiteral("в пути — ждёт приёмки")},
        {QStringLiteral("CARGO_RECEIVED"), QStringLiteral("груз получен")},
        {QStringLiteral("CARGO_DELIVERED"), QStringLiteral("доставлен")},
        {QStringLiteral("DONE"), QStringLiteral("завершена")}};
    return titles;
}

// A missing key, a null value and a blank string all come back as an empty string, so callers
// cannot tell them apart.
QString rowText(const QVariantMap& row, const char* key) {
    return row.value(QLatin1String(key)).toString().trimmed();
}

// The same strings are keys of the map that invoiceDefaults returns, of the map that openInvoice
// receives and of the stored settings. Renaming one in a single place would lose the remembered
// value. Number, date and basis are left out, so they are not carried from one invoice to the
// next.
const QStringList& invoiceRequisiteKeys() {
    static const QStringList keys{QStringLiteral("bankName"),       QStringLiteral("bik"),
                                  QStringLiteral("corrAccount"),    QStringLiteral("account"),
                                  QStringLiteral("signerPosition"), QStringLiteral("signerName")};
    return keys;
}

// The settings group of a seller: its INN, or "_" without one.
QString sellerGroup(const edo::UpdDocument& document) {
    // Sellers without an INN share one group, and so share the requisites remembered in it.
    return document.seller.inn.empty() ? QStringLiteral("_") : qs(document.seller.inn);
}

// Marks are dropped, not replaced: "15/2" becomes "152". With `guillemets` set, the quotes « and »
// go as well; the buyer's name uses that, the invoice number does not.
QString withoutFileNameMarks(QString text, bool guillemets) {
    static const QString marks = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (marks.contains(c) || (guillemets && (c == u'«' || c == u'»')))
            continue;
        out += c;
    }
    return out;
}

} // namespace

// Example: number "15/2", an empty date and buyer "ООО «Ромашка Плюс»" give
// "Счет_152_Ромашка_Плюс.html". The number loses its slash; the buyer loses its quotes, then its
// legal form, and its blank becomes an underscore.
QString edoctl::invoiceFileName(const QString& number, const QString& date, const QString& buyer) {
    QString numberPart = withoutFileNameMarks(number, false);
    if (numberPart.isEmpty())
        numberPart = QStringLiteral("бн");
    // The date does not go through withoutFileNameMarks; this pattern alone decides whether it
    // enters the name. It checks the shape, not the calendar, and a date of another shape is left
    // out without an error.
    static const QRegularExpression datePattern(QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{4}$"));
    const QString datePart = datePattern.match(date).hasMatch() ? date : QString();
    QString buyerPart;
    for (const QChar c : withoutFileNameMarks(buyer, true)) {
        // Tabs and line breaks are control characters too, so they are removed here and never
        // reach simplified() as blanks.
        if (c.category() != QChar::Other_Control)
            buyerPart += c;
    }
    // The blank after the form is required, so a name that merely begins with the same letters,
    // such as "АОРТА", stays whole. The quotes are already gone by now, so a form written inside
    // them is found as well.
    static const QRegularExpression legalForm(QStringLiteral("^(ООО|АО|ПАО|ЗАО|ИП)\\s+"));
    buyerPart.remove(legalForm);
    // The cut comes after the legal form is removed and runs of blanks are collapsed, so the 40
    // characters are spent on the name itself. Single blanks also mean single underscores in the
    // next step.
    buyerPart = buyerPart.simplified().left(40);
    buyerPart.replace(QLatin1Char(' '), QLatin1Char('_'));
    QString name = QStringLiteral("Счет_%1").arg(numberPart);
    if (!datePart.isEmpty())
        name += QStringLiteral("_от_") + datePart;
    if (!buyerPart.isEmpty())
        name += QLatin1Char('_') + buyerPart;
    return name + QStringLiteral(".html");
}

// --- Incoming files ---------------------------------------------------------

QString EdoController::fetchIncomingFile(qlonglong id) {
    // Shared by openIncomingFile and showIncomingFile, which take the Entry before calling; none
    // is taken here. An empty result means the failure has already been told to the user, so the
    // callers simply return.
    const QString folder = documentsFolder(QStringLiteral("Улмар ЭДО/Входящие"), QDir::homePath());
    setStatus(QStringLiteral("Скачиваю файл…"));
    edo::OpStatus status;
    const std::string saved = service_->downloadIncomingFile(id, us(folder), status);
    setStatus(QString());
    emit loginNeededChanged();
    // A zero code with no path is a failure too, since there would be nothing to open.
    if (status.code != 0 || saved.empty()) {
        logStatusDetail(QStringLiteral("входящий файл"), status);
        tellFailure(QStringLiteral("Файл не получен: ") + qs(status.message));
        return {};
    }
    refresh();
    return qs(saved);
}

void EdoController::openIncomingFile(qlonglong id) {
    Entry entry(*this);
    if (!entry)
        return;
    const QString path = fetchIncomingFile(id);
    if (path.isEmpty())
        return;
    // The test runs on the path the file was actually saved under. For a kind that may not be
    // opened, the desktop gets the containing folder instead, and the message names the file
    // whether or not that folder opened.
    if (!openableFile(path)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        emit message(
            QStringLiteral("Открыть такой файл из программы нельзя — он может быть опасен. Файл сохранён: ") +
            nativePath(path));
        return;
    }
    // A successful open is silent; the path is told only when the desktop did not take the file,
    // so the user can still find it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        emit message(QStringLiteral("Файл сохранён: ") + nativePath(path));
}

void EdoController::showIncomingFile(qlonglong id) {
    Entry entry(*this);
    if (!entry)
        return;
    const QString path = fetchIncomingFile(id);
    if (path.isEmpty())
        return;
    // absolutePath() gives the directory that holds the file, so the file itself is not launched,
    // whatever its extension.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    emit message(QStringLiteral("Файл сохранён: ") + nativePath(path));
}

void EdoController::answerIncomingFile(qlonglong id, bool sign, const QString& reason) {
    Entry entry(*this);
    if (!entry)
        return;
    setStatus(sign ? QStringLiteral("Подписываю файл…") : QStringLiteral("Отправляю отказ…"));
    edo::OpStatus status;
    // The trimmed reason is passed along for a signature as well as for a refusal; one made of
    // blanks arrives as an empty string.
    const bool done = service_->answerIncomingFile(id, sign, us(reason.trimmed()), status);
    setStatus(QString());
    emit loginNeededChanged();
    if (done) {
        refresh();
        emit message(sign ? QStringLiteral("Ответная подпись отправлена.")
                          : QStringLiteral("Отказ в подписи отправлен."));
        return;
    }
    logStatusDetail(sign ? QStringLiteral("подпись входящего файла")
                         : QStringLiteral("отказ по входящему файлу"),
                    status);
    tellFailure(qs(status.message));
}

// --- Transport waybills -----------------------------------------------------

QVariantList EdoController::transportDocs() {
    Entry entry(*this);
    if (!entry)
        return {};
    setStatus(QStringLiteral("Загружаю транспортные накладные…"));
    edo::OpStatus status;
    const std::vector<edo::TransportWaybill> waybills = service_->transportDocs(status);
    setStatus(QString());
    emit loginNeededChanged();
    // A failure is reported but does not end the call: whatever waybills the service returned
    // along with the error are still turned into rows.
    if (status.code != 0) {
        logStatusDetail(QStringLiteral("транспортные накладные"), status);
        tellFailure(QStringLiteral("Накладные не получены: ") + qs(status.message));
    }
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(waybills.size()));
    for (const edo::TransportWaybill& w : waybills) {
        const QString word = qs(w.status);
        QVariantMap row;
        row.insert(QStringLiteral("id"), qs(w.id));
        row.insert(QStringLiteral("accountId"), qs(w.accountId));
        // A waybill without a number is shown by its id. answerTransport and openTransportPdf read
        // this field back from the row, so they pass the same substitute on.
        row.insert(QStringLiteral("number"), qs(w.number.empty() ? w.id : w.number));
        row.insert(QStringLiteral("uid"), qs(w.uid));
        row.insert(QStringLiteral("status"), word);
        row.insert(QStringLiteral("statusTitle"), waybillStatusTitles().value(word, word));
        // Compared with the raw status word, not the title, so rewording the titles does not
        // affect which rows wait for an answer.
        row.insert(QStringLiteral("awaitingUs"), w.status == "CARGO_ON_WAY");
        row.insert(QStringLiteral("shipper"), qs(w.shipper));
        row.insert(QStringLiteral("carrier"), qs(w.carrier));
        row.insert(QStringLiteral("address"), qs(w.destAddress));
        row.insert(QStringLiteral("vehicle"), qs(w.vehicle));
        // An unset time gives an empty cell instead of a date at the start of the epoch.
        row.insert(QStringLiteral("date"), w.createdAt > 0 ? qs(edo::formatDate(w.createdAt)) : QString());
        rows.append(row);
    }
    return rows;
}

bool EdoController::answerTransport(const QVariantMap& doc, bool accept, const QString& reason) {
    Entry entry(*this);
    if (!entry)
        return false;
    setStatus(accept ? QStringLiteral("Подписываю приёмку груза…")
                     : QStringLiteral("Подписываю отказ в приёмке…"));
    // The waybill is rebuilt from the row that transportDocs made, with only these three fields
    // filled; the rest keep their defaults. The key names must match those inserted there.
    edo::TransportWaybill waybill;
    waybill.id = us(rowText(doc, "id"));
    waybill.accountId = us(rowText(doc, "accountId"));
    waybill.number = us(rowText(doc, "number"));
    edo::OpStatus status;
    const bool done =
        service_->answerTransport(waybill.accountId, waybill, accept, us(reason.trimmed()), status);
    setStatus(QString());
    emit loginNeededChanged();
    // Unlike answerIncomingFile, nothing is refreshed after a success: the rows belong to the
    // caller, which learns the outcome from the return value.
    if (!done) {
        logStatusDetail(QStringLiteral("титул грузополучателя"), status);
        tellFailure(qs(status.message));
        return false;
    }
    emit message(accept ? QStringLiteral("Груз принят: титул грузополучателя подписан и отправлен.")
                        : QStringLiteral("Отказ в приёмке груза подписан и отправлен."));
    return true;
}

void EdoController::openTransportPdf(const QVariantMap& doc) {
    Entry entry(*this);
    if (!entry)
        return;
    const QString folder = documentsFolder(QStringLiteral("Улмар ЭДО/Накладные"), QDir::homePath());
    setStatus(QStringLiteral("Скачиваю накладную…"));
    edo::OpStatus status;
    // The account, id and number come from a row of transportDocs, and the service returns the
    // path of the file it saved in the folder.
    const std::string saved = service_->transportPdf(us(rowText(doc, "accountId")), us(rowText(doc, "id")),
                                                     us(rowText(doc, "number")), us(folder), status);
    setStatus(QString());
    emit loginNeededChanged();
    if (status.code != 0 || saved.empty()) {
        logStatusDetail(QStringLiteral("печатная форма ЭТрН"), status);
        tellFailure(QStringLiteral("Накладная не получена: ") + qs(status.message));
        return;
    }
    const QString path = qs(saved);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        emit message(QStringLiteral("Накладная сохранена: ") + nativePath(path));
}

// --- The operator's printed form --------------------------------------------

void EdoController::openOperatorPrintForm(qlonglong docId) {
    Entry entry(*this);
    if (!entry)
        return;
    // An id below 1 stands for the document that is open now; if the service's answer is below 1
    // too, there is no document to print.
    const int64_t id = docId >= 1 ? docId : service_->openDocumentId();
    if (id < 1) {
        emit message(QStringLiteral("Документ не выбран."));
        return;
    }
    setStatus(QStringLiteral("Получаю печатную форму у оператора…"));
    edo::OpStatus status;
    const std::vector<uint8_t> pdf = service_->openOperatorPrintForm(id, status);
    // Logged before the outcome is examined, so a successful request goes through logStatusDetail
    // as well, unlike in the other methods here.
    logStatusDetail(QStringLiteral("печатная форма оператора"), status);
    emit loginNeededChanged();
    setStatus(QString());
    if (status.code != 0 || pdf.empty()) {
        tellFailure(QStringLiteral("Печатная форма оператора не получена: ") + qs(status.message));
        return;
    }
    QString folder;
    const bool folderReady = printFolder(folder);
    // The name depends only on the document id, so asking for the same form again in the same
    // folder replaces the earlier copy.
    const QString path = QDir(folder).filePath(QStringLiteral("ulmar-edo-%1-operator.pdf").arg(id));
    QString error;
    // The order matters: without a folder the condition is already true and saveWhole is not
    // called. Both failures end in the same message.
    if (!folderReady ||
        !saveWhole(path,
                   QByteArray(reinterpret_cast<const char*>(pdf.data()), static_cast<qsizetype>(pdf.size())),
                   error)) {
        emit message(QStringLiteral("Не удалось записать ") + path);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        emit message(QStringLiteral("Печатная форма сохранена: ") + path);
}

// --- Payment invoice --------------------------------------------------------

QVariantMap EdoController::invoiceDefaults() {
    const edo::ReconciliationSession* session = openSessionToRead();
    if (!session)
        return {};
    const edo::UpdDocument& d = session->document;
    // Seller, buyer and total are for display: openInvoice does not read them back and renders
    // from the open document instead. It does read "basis", which has no default here.
    QVariantMap map;
    map.insert(QStringLiteral("number"), qs(d.number));
    map.insert(QStringLiteral("date"), d.date > 0 ? qs(edo::formatDate(d.date)) : QString());
    map.insert(QStringLiteral("seller"), qs(edo::partyDisplayName(d.seller)));
    map.insert(QStringLiteral("buyer"), qs(edo::partyDisplayName(d.buyer)));
    map.insert(QStringLiteral("total"), qs(edo::formatMoney(d.totalWithVat)));
    map.insert(QStringLiteral("bankName"), qs(d.seller.bankName));
    map.insert(QStringLiteral("bik"), qs(d.seller.bik));
    map.insert(QStringLiteral("corrAccount"), qs(d.seller.corrAccount));
    map.insert(QStringLiteral("account"), qs(d.seller.bankAccount));
    map.insert(QStringLiteral("signerPosition"), qs(d.signerPosition));
    map.insert(QStringLiteral("signerName"), qs(d.signerName));
    // Looks at the document's own account, so it stays false when the account shown was filled in
    // from the settings below.
    map.insert(QStringLiteral("bankFromUpd"), !d.seller.bankAccount.empty());
    QSettings settings(QStringLiteral("Ulmar"), QStringLiteral("EdoInvoices"));
    settings.beginGroup(sellerGroup(d));
    // The document's values win; the settings fill only the blanks. If the document names a BIK
    // but no account, the BIK stays and the account is the one remembered for this seller.
    for (const QString& key : invoiceRequisiteKeys()) {
        if (map.value(key).toString().isEmpty())
            map.insert(key, settings.value(key).toString());
    }
    return map;
}

QString EdoController::openInvoice(const QVariantMap& p) {
    Entry entry(*this);
    if (!entry)
        return {};
    const edo::ReconciliationSession* session = service_->openSession.get();
    if (!session) {
        emit message(QStringLiteral("Документ не открыт — счёт выставлять не по чему."));
        return {};
    }
    // A reference into the session the service owns, used for the settings group, the rendering
    // and the file name; the session has to stay open until those are done.
    const edo::UpdDocument& d = session->document;
    edo::InvoiceOptions options;
    options.number = us(rowText(p, "number"));
    options.date = us(rowText(p, "date"));
    options.basis = us(rowText(p, "basis"));
    options.bankName = us(rowText(p, "bankName"));
    options.bik = us(rowText(p, "bik"));
    options.corrAccount = us(rowText(p, "corrAccount"));
    options.account = us(rowText(p, "account"));
    options.signerPosition = us(rowText(p, "signerPosition"));
    options.signerName = us(rowText(p, "signerName"));

    // Remembered before the file is written, so a failed save keeps them.
    {
        // The organisation and application names and the group must equal those in
        // invoiceDefaults, or the values would be stored where it does not look. The enclosing
        // block destroys the object, which writes pending changes out before rendering starts.
        QSettings settings(QStringLiteral("Ulmar"), QStringLiteral("EdoInvoices"));
        settings.beginGroup(sellerGroup(d));
        for (const QString& key : invoiceRequisiteKeys()) {
            const QString value = rowText(p, key.toLatin1().constData());
            // A blank field does not erase what was stored, so clearing it in the dialog affects
            // this invoice only and invoiceDefaults can offer the old value again.
            if (!value.isEmpty())
                settings.setValue(key, value);
        }
    }

    const std::string html = edo::renderInvoiceHtml(d, options);
    // The fallback is the temporary folder, not the home folder that the downloads use.
    const QString folder = documentsFolder(QStringLiteral("Улмар ЭДО/Счета"), QDir::tempPath());
    QDir().mkpath(folder);
    const QString number = options.number.empty() ? qs(d.number) : qs(options.number);
    // The typed date takes precedence even when invoiceFileName then rejects its shape: with a
    // two-digit year, the name has no date part and the document's date is not used instead.
    const QString date =
        !options.date.empty() ? qs(options.date) : (d.date > 0 ? qs(edo::formatDate(d.date)) : QString());
    const QString path = QDir(folder).filePath(invoiceFileName(number, date, qs(d.buyer.name)));
    QString error;
    if (!saveWhole(path, QByteArray::fromStdString(html), error)) {
        emit message(QStringLiteral("Не удалось записать счёт: ") + path);
        return {};
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        emit message(QStringLiteral("Счёт открыт в браузере и сохранён в ") + nativePath(folder));
    else
        emit message(QStringLiteral("Счёт сохранён: ") + nativePath(path));
    // Returned even when the browser did not open, because the file exists by now; an empty result
    // means that no invoice was written.
    return path;
}

} // namespace brevanta::app
