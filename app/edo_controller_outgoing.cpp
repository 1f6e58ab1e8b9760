// Sending unformalized documents and the outgoing journal: everything the
// program sent in the organisation's name, failed attempts included.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/service/edo_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

namespace brevanta::app {

using namespace edoctl;

namespace {

// How many rows each list requests when it is rebuilt: the first goes to the service for sent
// files, the second to the database for the journal.
constexpr int kSentRows = 100;
constexpr int kJournalRows = 500;

// A "file://" URL becomes its local path; any other text stays.
QString localPath(const QString& text) {
    return text.startsWith(QStringLiteral("file://")) ? QUrl(text).toLocalFile() : text;
}

// The keys are the kinds stored in the journal, and outgoing() compares the same strings when it
// pairs answers with failures. The table is built at the first call and then shared. A kind not
// listed here is shown by its own code.
const QHash<QString, QString>& kindTitles() {
    static const QHash<QString, QString> titles{
        {QStringLiteral("file"), QStringLiteral("Свой документ")},
        {QStringLiteral("signed"), QStringLiteral("Титул покупателя")},
        {QStringLiteral("resent"), QStringLiteral("Титул покупателя (повтор)")},
        {QStringLiteral("rejected"), QStringLiteral("Уведомление об уточнении")},
        {QStringLiteral("invite"), QStringLiteral("Приглашение к обмену")},
        {QStringLiteral("sign_failed"), QStringLiteral("Титул покупателя — не отправлен")},
        {QStringLiteral("reject_failed"), QStringLiteral("Отказ — не отправлен")},
        {QStringLiteral("resend_failed"), QStringLiteral("Повтор титула — не отправлен")}};
    return titles;
}

// Zero and negative moments count as "no date" and give an empty cell.
QString dayText(int64_t moment) {
    return moment > 0 ? qs(edo::formatDate(moment)) : QString();
}

// A missing key gives an empty string, so callers need only one test for both absent and blank
// fields.
QString textOf(const QVariantMap& p, const char* key) {
    return p.value(QLatin1String(key)).toString().trimmed();
}

// A key that is absent counts as true, so a caller must pass false explicitly to send without a
// signature or without asking for a counter-signature.
bool flagOf(const QVariantMap& p, const char* key) {
    const QString name = QLatin1String(key);
    return p.contains(name) ? p.value(name).toBool() : true;
}

} // namespace

bool EdoController::canSendFile(const QString& path) const {
    const QString text = path.trimmed();
    if (text.isEmpty())
        return false;
    // An empty MIME type is the answer for a file that cannot be sent. The path goes through the
    // same conversion as in sendUnformalized(), so both judge the same file.
    return !edo::mimeTypeForFile(us(localPath(text))).empty();
}

QVariantMap EdoController::sendAbilities(const QString& operatorId) const {
    // The connection a send takes: the one named, else the only enabled one;
    // with several and none named the box question decides first. Read from
    // the published rows, so it answers while the service is busy too.
    const QString id = operatorId.trimmed();
    QVariantMap row;
    int enabled = 0;
    for (const QVariant& value : operators_) {
        const QVariantMap account = value.toMap();
        if (!account.value(QStringLiteral("enabled")).toBool())
            continue;
        ++enabled;
        // With no id the first enabled row is taken, with an id only the row that bears it. A
        // named connection that is disabled was skipped above, so its row stays empty and the
        // answer becomes "not known".
        if (id.isEmpty() ? row.isEmpty() : account.value(QStringLiteral("id")).toString() == id)
            row = account;
    }
    const auto known = offers_.constFind(row.value(QStringLiteral("id")).toString());
    // With two enabled connections and no id, row already holds the first of them; the count is
    // what keeps its abilities from being given as the answer. A connection whose offers have not
    // been recorded is "not known" too, which differs from one that offers nothing.
    if (row.isEmpty() || (id.isEmpty() && enabled > 1) || known == offers_.constEnd())
        return {{QStringLiteral("known"), false}};
    const QVariantMap& offers = *known;
    const QString title = row.value(QStringLiteral("title")).toString();
    const bool send = offers.value(QStringLiteral("send")).toBool();
    const bool search = offers.value(QStringLiteral("search")).toBool();
    // Unsigned sending counts only where sending itself is offered, so the caller may test this
    // flag alone.
    const bool sendUnsigned = send && offers.value(QStringLiteral("sendUnsigned")).toBool();
    QString note;
    // At most one note is made. When sending is missing, a missing search is added to the same
    // sentence; search gets its own note only if sending works. With both offered the note stays
    // empty.
    if (!send)
        note = QStringLiteral("Подключение «%1» не отправляет неформализованные документы%2. Свои документы "
                              "уходят через подключение к оператору ЭДО.")
                   .arg(title, search ? QString() : QStringLiteral(" и не ищет ящики контрагентов"));
    else if (!search)
        note = QStringLiteral("Подключение «%1» не ищет ящики по ИНН — укажите GID получателя.").arg(title);
    return {
        {QStringLiteral("known"), true},
        {QStringLiteral("title"), title},
        {QStringLiteral("send"), send},
        {QStringLiteral("sendUnsigned"), sendUnsigned},
        {QStringLiteral("search"), search},
        {QStringLiteral("invite"), offers.value(QStringLiteral("invite")).toBool()},
        {QStringLiteral("note"), note},
        {QStringLiteral("unsignedNote"),
         send && !sendUnsigned
             ? QStringLiteral("Подключение «%1» отправляет документ только с подписью — включите «Подписать "
                              "своей ЭП».")
                   .arg(title)
             : QString()}};
}

// Checks the form, sends in one call to the service and reports the outcome. Each failed check
// shows one message and returns before anything is sent or recorded.
void EdoController::sendUnformalized(const QVariantMap& p) {
    Entry entry(*this);
    if (!entry)
        return;
    // The checks in the order the user fills the form: the file first.
    const QString file = localPath(textOf(p, "file"));
    if (file.isEmpty()) {
        emit message(QStringLiteral("Укажите файл документа."));
        return;
    }
    // isFile() is false for a folder as well as for a path that does not exist.
    if (!QFileInfo(file).isFile()) {
        emit message(QStringLiteral("Файл не найден: ") + file);
        return;
    }
    edo::UnformalizedSendRequest request;
    request.file = us(file);
    request.recipient = us(textOf(p, "recipient"));
    request.recipientName = us(textOf(p, "recipientName"));
    request.operatorId = us(textOf(p, "operatorId"));
    request.topic = us(textOf(p, "topic"));
    request.number = us(textOf(p, "number"));
    const QString label = textOf(p, "label");
    request.label = label.isEmpty() ? "Неформализованный" : us(label);
    request.sign = flagOf(p, "sign");
    request.counterSignature = flagOf(p, "counterSignature");
    const QString date = textOf(p, "date");
    // The date is optional: a blank one leaves the request's own default, while text that does not
    // parse stops the send instead of being ignored.
    if (!date.isEmpty()) {
        request.date = edo::parseDate(us(date));
        if (request.date <= 0) {
            emit message(QStringLiteral("Дата документа не разобрана. Формат: 27.08.2026"));
            return;
        }
    }
    if (request.recipient.empty()) {
        emit message(QStringLiteral("Не указан получатель: нужен идентификатор абонента ЭДО (GID)."));
        return;
    }

    // Set before the call, which returns only when the send has ended, and cleared below before
    // either outcome is reported.
    setStatus(QStringLiteral("Отправляю неформализованный документ…"));
    edo::OpStatus status;
    const std::string sentId = service_->sendUnformalized(request, status);
    logStatusDetail(QStringLiteral("отправка неформализованного документа"), status);
    // The service records failed sends too: both lists are announced always.
    emit unformalizedChanged();
    emit outgoingChanged();
    emit loginNeededChanged();
    setStatus(QString());
    // Only the status code decides the outcome; sentId is used for nothing but the success
    // message.
    if (status.code != 0) {
        tellFailure(QStringLiteral("Документ не отправлен: ") + qs(status.message));
        return;
    }
    emit message((request.sign ? QStringLiteral("Документ отправлен и подписан. № у оператора: ")
                               : QStringLiteral("Документ отправлен без подписи. № у оператора: ")) +
                 qs(sentId));
}

// The list is rebuilt on reading, not on each change: the stale mark asks for one rebuild and
// later reads return the copy. If the service is blocked the mark stays set, so the first read
// after that brings the list up to date.
QVariantList EdoController::unformalizedSent() const {
    // While the service is busy the list answers from its copy.
    if (!sentStale_ || blocked())
        return unformalizedSent_;
    // Cleared before the query, so a mark set again while the rows are being read is not lost.
    sentStale_ = false;
    QVariantList rows;
    const std::vector<edo::UnformalizedSentEntry> entries = service_->unformalizedSent(kSentRows);
    rows.reserve(static_cast<qsizetype>(entries.size()));
    for (const edo::UnformalizedSentEntry& e : entries) {
        QVariantMap row;
        row.insert(QStringLiteral("id"), static_cast<qlonglong>(e.id));
        row.insert(QStringLiteral("docId"), qs(e.operatorDocId));
        row.insert(QStringLiteral("operator"), qs(service_->accountTitle(e.operatorId)));
        row.insert(QStringLiteral("recipient"),
                   qs(e.recipientName.empty() ? e.recipientEdoId : e.recipientName));
        row.insert(QStringLiteral("file"), QFileInfo(qs(e.fileName)).fileName());
        row.insert(QStringLiteral("topic"), qs(e.topic));
        row.insert(QStringLiteral("number"), qs(e.number));
        row.insert(QStringLiteral("date"), dayText(e.docDate));
        row.insert(QStringLiteral("signed"), e.isSigned);
        // Only the exact status "sent" counts as success. Any other status shows the stored error
        // text.
        row.insert(QStringLiteral("ok"), e.status == "sent");
        row.insert(QStringLiteral("error"), e.status == "sent" ? QString() : qs(e.error));
        row.insert(QStringLiteral("sentAt"), dayText(e.sentAt));
        rows.append(row);
    }
    unformalizedSent_ = std::move(rows);
    return unformalizedSent_;
}

// Works from a cached copy in the same way as unformalizedSent(), with its own stale mark. The
// rows come from the database journal and are joined here with account titles and the state of
// each answer.
QVariantList EdoController::outgoing() const {
    if (!outgoingStale_ || blocked())
        return outgoing_;
    outgoingStale_ = false;
    edo::LocalDatabase* database = service_->database();
    if (!database)
        return outgoing_;
    const std::vector<edo::JournalEntry> entries = database->journal(kJournalRows);
    QVariantList rows;
    rows.reserve(static_cast<qsizetype>(entries.size()));
    // Account titles repeat over many rows: looked up once each.
    QHash<QString, QString> titles;
    // A failed answer to a document that went out later is no longer a
    // problem: the newest rows come first, so a success is seen before the
    // failures it supersedes.
    QSet<int64_t> answeredLater;
    for (const edo::JournalEntry& e : entries) {
        const bool answer = e.kind == "signed" || e.kind == "rejected" || e.kind == "resent";
        const bool failedAnswer =
            e.kind == "sign_failed" || e.kind == "reject_failed" || e.kind == "resend_failed";
        // Read from the newest row down: a successful "resent" for document 42 puts 42 into the
        // set, and an older "sign_failed" for 42 is then superseded. A failure newer than the
        // success is met first and stays a problem. Rows without a document id are left out, or
        // unrelated ones would cancel each other.
        const bool superseded = failedAnswer && e.docId >= 1 && answeredLater.contains(e.docId);
        if (answer && e.ok && e.docId >= 1)
            answeredLater.insert(e.docId);
        const QString kind = qs(e.kind);
        QString title = qs(e.title);
        // A title is put together only when the journal has none and there is a number to show,
        // for example "УПД № 15 от 27.08.2026"; the date part is dropped when no date is stored.
        if (title.isEmpty() && !e.number.empty()) {
            title = qs(e.documentType) + QStringLiteral(" № ") + qs(e.number);
            if (e.docDate >= 1)
                title += QStringLiteral(" от ") + dayText(e.docDate);
        }
        QString operatorTitle;
        if (!e.operatorId.empty()) {
            const QString id = qs(e.operatorId);
            auto known = titles.constFind(id);
            // insert() returns the position of the new element, so the title is read through the
            // same iterator whether it was found or just added.
            if (known == titles.constEnd())
                known = titles.insert(id, qs(service_->accountTitle(e.operatorId)));
            operatorTitle = *known;
        }
        QVariantMap row;
        row.insert(QStringLiteral("kind"), kind);
        row.insert(QStringLiteral("kindTitle"), kindTitles().value(kind, kind));
        row.insert(QStringLiteral("docId"), static_cast<qlonglong>(e.docId));
        row.insert(QStringLiteral("party"), qs(e.party.empty() ? e.partyId : e.party));
        row.insert(QStringLiteral("partyInn"), qs(e.partyId));
        row.insert(QStringLiteral("title"), title);
        row.insert(QStringLiteral("operator"), operatorTitle);
        row.insert(QStringLiteral("ok"), e.ok);
        // A rejection that was sent keeps the text given to the counterparty in the journal's
        // error field. It is shown as the reason here, while the error column below stays empty
        // because the row is ok.
        row.insert(QStringLiteral("reason"), kind == QStringLiteral("rejected") ? qs(e.error) : QString());
        row.insert(QStringLiteral("error"), e.ok ? QString() : qs(e.error));
        row.insert(QStringLiteral("at"), e.at > 0
                                             ? QDateTime::fromSecsSinceEpoch(e.at).toLocalTime().toString(
                                                   QStringLiteral("dd.MM.yyyy HH:mm"))
                                             : QString());
        // The id is tested first, so the service is not asked about rows that belong to no
        // document. The answer is as old as the cached list.
        row.insert(QStringLiteral("canResend"), e.docId >= 1 && service_->hasUnsentTitle(e.docId));
        row.insert(QStringLiteral("superseded"), superseded);
        rows.append(row);
    }
    outgoing_ = std::move(rows);
    return outgoing_;
}

} // namespace brevanta::app
