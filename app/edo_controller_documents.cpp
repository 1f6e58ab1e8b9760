// The document list, the incoming files and the mailboxes, and the calls
// that synchronise all connections: the poll's follow-ups, a load for a
// period, connecting, importing a file, handing over and resending.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/contract/exchange_records.h"
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/core/upd_document.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"

#include <QUrl>

namespace brevanta::app {

using namespace edoctl;

namespace {

QString dateText(int64_t moment) {
    return qs(edo::formatDate(moment));
}

// Every stored value and flag a document row is made of.
bool sameListRow(const edo::DocumentListRow& a, const edo::DocumentListRow& b) {
    const edo::StoredDocument& x = a.document;
    const edo::StoredDocument& y = b.document;
    return x.id == y.id && x.operatorDocId == y.operatorDocId && x.operatorId == y.operatorId &&
           x.type == y.type && x.direction == y.direction && x.number == y.number && x.docDate == y.docDate &&
           x.counterparty == y.counterparty && x.status == y.status && x.receivedAt == y.receivedAt &&
           x.deadlineAt == y.deadlineAt && x.lineCount == y.lineCount && x.hasMarking == y.hasMarking &&
           a.unsent == b.unsent && a.cancelOffer.offered == b.cancelOffer.offered &&
           a.cancelOffer.byUs == b.cancelOffer.byUs && a.cancelOffer.reason == b.cancelOffer.reason &&
           a.delivered == b.delivered;
}

} // namespace

QString EdoController::accountDisplayName(const QString& accountId) const {
    const edo::EdoServiceConfig& config = this->config();
    const std::string id = us(accountId);
    int enabled = 0;
    for (const edo::OperatorAccount& account : config.accounts)
        enabled += account.enabled ? 1 : 0;
    for (const edo::OperatorAccount& account : config.accounts) {
        if (account.id != id)
            continue;
        const edo::OperatorSettings& s = account.settings;
        if (!s.orgName.empty())
            return qs(s.orgName);
        if (!s.subscriber.empty())
            return qs(s.subscriber);
        const std::string& organisation = config.ourOrganization.name;
        if (!organisation.empty() && (enabled == 1 || s.inn == config.ourOrganization.inn))
            return qs(organisation);
        if (!account.title.empty())
            return qs(account.title);
        return accountId;
    }
    return qs(service_->accountTitle(id));
}

QString EdoController::cachedAccountName(const std::string& accountId, QHash<QString, QString>& names) const {
    const QString key = qs(accountId);
    auto found = names.constFind(key);
    if (found == names.cend())
        found = names.insert(key, accountDisplayName(key));
    return *found;
}

void EdoController::refresh() {
    Entry entry(*this);
    if (!entry)
        return;
    listWanted_ = false;
    readDocumentList();
    documentsLoaded_ = true;
    readCountsAndFiles();
}

void EdoController::loadDocuments() {
    if (documentsLoaded_ || destroying_)
        return;
    // A busy controller is not interrupted and says nothing: the list comes
    // when its call has ended.
    if (blocked()) {
        listWanted_ = true;
        return;
    }
    refresh();
}

void EdoController::readDocumentList() {
    // Display names per account, worked out once for the whole list.
    QHash<QString, QString> names;

    // Texts that many rows share are made once and shared.
    QHash<QString, QString> statusTitles;
    auto statusTitle = [&](const QString& word) {
        auto found = statusTitles.constFind(word);
        if (found == statusTitles.cend())
            found = statusTitles.insert(word, qs(edo::docStatusLabel(edo::docStatusFromString(us(word)))));
        return *found;
    };
    QHash<int64_t, QString> dates;
    auto dateOf = [&](int64_t moment) {
        auto found = dates.constFind(moment);
        if (found == dates.cend())
            found = dates.insert(moment, dateText(moment));
        return *found;
    };
    QHash<int, QString> kinds;
    QHash<QString, QString> words;
    auto shared = [&](const std::string& text) {
        const QString converted = qs(text);
        auto found = words.constFind(converted);
        return found == words.cend() ? *words.insert(converted, converted) : *found;
    };

    const int64_t at = edo::now();
    std::vector<edo::DocumentListRow> rows = service_->documentList(us(operatorFilter_), 500);
    QVariantList documents;
    documents.reserve(static_cast<qsizetype>(rows.size()));
    if (!listedDocuments_)
        listedDocuments_ = std::make_unique<ListedDocuments>();
    QHash<qint64, ListedDocument>& before = listedDocuments_->rows;
    QHash<qint64, ListedDocument> listed;
    listed.reserve(static_cast<qsizetype>(rows.size()));
    // The to-do tiles: an unsent signature counts only as unsent.
    int answer = 0, urgent = 0, unsent = 0, undelivered = 0;
    auto count = [&](const QVariantMap& map) {
        if (map.value(QStringLiteral("unsent")).toBool()) {
            ++unsent;
            return;
        }
        if (map.value(QStringLiteral("undelivered")).toBool())
            ++undelivered;
        const QString status = map.value(QStringLiteral("status")).toString();
        if (status == QLatin1String(edo::kStatusReceived) || status == QLatin1String(edo::kStatusToAccept) ||
            status == QLatin1String(edo::kStatusDiscrepancy)) {
            ++answer;
            if (map.value(QStringLiteral("urgent")).toBool() || map.value(QStringLiteral("overdue")).toBool())
                ++urgent;
        }
    };
    for (edo::DocumentListRow& row : rows) {
        const edo::StoredDocument& d = row.document;
        const bool hasDeadline = d.deadlineAt > 0;
        const int hoursLeft = hasDeadline ? static_cast<int>((d.deadlineAt - at) / 3600) : -1;
        const bool overdue = hasDeadline && d.deadlineAt < at;
        const QString operatorName = cachedAccountName(d.operatorId, names);
        // A row whose every input is as at the last refresh is the same map.
        const auto earlier = before.find(d.id);
        if (earlier != before.end() && earlier->hoursLeft == hoursLeft && earlier->overdue == overdue &&
            earlier->operatorName == operatorName && sameListRow(earlier->row, row)) {
            documents.append(earlier->map);
            count(earlier->map);
            listed.insert(d.id, std::move(*earlier));
            continue;
        }
        const bool answered = d.status == edo::kStatusSigned || d.status == edo::kStatusCompleted;
        const QString status = shared(d.status);
        auto kind = kinds.constFind(d.type);
        if (kind == kinds.cend())
            kind = kinds.insert(d.type, qs(edo::documentKindName(d.type)));
        QVariantMap map;
        map.insert(QStringLiteral("id"), static_cast<qlonglong>(d.id));
        map.insert(QStringLiteral("operatorId"), shared(d.operatorId));
        map.insert(QStringLiteral("operatorName"), operatorName);
        map.insert(QStringLiteral("number"), qs(d.number));
        map.insert(QStringLiteral("date"), dateOf(d.docDate));
        map.insert(QStringLiteral("type"), *kind);
        map.insert(QStringLiteral("status"), status);
        map.insert(QStringLiteral("statusTitle"), statusTitle(status));
        map.insert(QStringLiteral("unsent"), row.unsent);
        map.insert(QStringLiteral("cancelOffer"), row.cancelOffer.offered && !row.cancelOffer.byUs);
        map.insert(QStringLiteral("undelivered"), answered && !row.delivered);
        map.insert(QStringLiteral("supplier"), shared(d.counterparty.name));
        map.insert(QStringLiteral("supplierInn"), shared(d.counterparty.inn));
        map.insert(QStringLiteral("supplierEdoId"), shared(d.counterparty.edoId));
        map.insert(QStringLiteral("lines"), d.lineCount);
        map.insert(QStringLiteral("marking"), d.hasMarking);
        map.insert(QStringLiteral("deadline"), hasDeadline ? dateOf(d.deadlineAt) : QString());
        map.insert(QStringLiteral("hoursLeft"), hoursLeft);
        map.insert(QStringLiteral("urgent"), hasDeadline && hoursLeft >= 0 && hoursLeft <= 23);
        map.insert(QStringLiteral("overdue"), overdue);
        map.insert(QStringLiteral("isNew"), d.status == edo::kStatusReceived);
        documents.append(map);
        count(map);
        listed.insert(d.id, ListedDocument{std::move(row), hoursLeft, overdue, operatorName, map});
    }
    listedDocuments_->rows = std::move(listed);
    documents_ = std::move(documents);
    todo_ = QVariantMap{{QStringLiteral("answer"), answer},
                        {QStringLiteral("urgent"), urgent},
                        {QStringLiteral("unsent"), unsent},
                        {QStringLiteral("undelivered"), undelivered}};
}

void EdoController::readCountsAndFiles() {
    // Display names per account, worked out once for the files.
    QHash<QString, QString> names;
    const std::map<std::string, edo::WaitingCounts> counts = service_->waitingCounts();
    pending_ = 0;
    for (const auto& [account, count] : counts)
        pending_ += count.documents;

    QVariantList files;
    filesPending_ = 0;
    const std::string filter = us(operatorFilter_);
    for (const edo::StoredIncomingFile& f : service_->incomingFiles(200)) {
        if (!filter.empty() && f.operatorId != filter)
            continue;
        const bool waitsForSignature = f.status == edo::kStatusReceived && f.signRequested;
        filesPending_ += waitsForSignature ? 1 : 0;
        QString statusTitle = f.signRequested ? QStringLiteral("ждёт подписи") : QStringLiteral("получен");
        if (f.status == edo::kStatusSigned)
            statusTitle = QStringLiteral("подписан");
        else if (f.status == edo::kStatusRejected)
            statusTitle = QStringLiteral("отказ");
        QVariantMap map;
        map.insert(QStringLiteral("id"), static_cast<qlonglong>(f.id));
        map.insert(QStringLiteral("title"), qs(f.title.empty() ? f.fileName : f.title));
        map.insert(QStringLiteral("sender"), qs(f.senderName.empty() ? f.senderInn : f.senderName));
        map.insert(QStringLiteral("senderInn"), qs(f.senderInn));
        map.insert(QStringLiteral("senderEdoId"), qs(f.senderEdoId));
        map.insert(QStringLiteral("operatorName"), cachedAccountName(f.operatorId, names));
        map.insert(QStringLiteral("number"), qs(f.number));
        map.insert(QStringLiteral("date"), dateText(f.docDate));
        map.insert(QStringLiteral("receivedAt"), dateText(f.receivedAt));
        map.insert(QStringLiteral("signRequested"), f.signRequested);
        map.insert(QStringLiteral("status"), qs(f.status));
        map.insert(QStringLiteral("statusTitle"), statusTitle);
        map.insert(QStringLiteral("downloaded"), f.hasContent);
        files.append(map);
    }
    incomingFiles_ = std::move(files);

    emit documentsChanged();
    emit outgoingChanged();
    rebuildBoxes(&counts);
}

void EdoController::rebuildBoxes(const std::map<std::string, edo::WaitingCounts>* known) {
    std::map<std::string, edo::WaitingCounts> read;
    if (!known) {
        read = service_->waitingCounts();
        known = &read;
    }
    const edo::EdoServiceConfig& config = this->config();
    int enabled = 0;
    for (const edo::OperatorAccount& account : config.accounts)
        enabled += account.enabled ? 1 : 0;
    QVariantList boxes;
    for (const edo::OperatorAccount& account : config.accounts) {
        if (!account.enabled)
            continue;
        const edo::OperatorSettings& s = account.settings;
        const QString kindTitle = qs(edo::findOperatorKind(account.kind).title);
        const std::string inn = s.inn.empty() && enabled == 1 ? config.ourOrganization.inn : s.inn;
        const std::string edoId = !s.edoId.empty() ? s.edoId : account.kind == "astral-edo" ? "" : s.boxId;
        QStringList parts{kindTitle};
        if (!inn.empty())
            parts << QStringLiteral("ИНН ") + qs(inn);
        if (!s.boxId.empty())
            parts << QStringLiteral("ящик ") + qs(s.boxId);
        edo::WaitingCounts count;
        if (const auto found = known->find(account.id); found != known->end())
            count = found->second;
        QVariantMap map;
        map.insert(QStringLiteral("id"), qs(account.id));
        map.insert(QStringLiteral("name"), accountDisplayName(qs(account.id)));
        map.insert(QStringLiteral("operator"), kindTitle);
        map.insert(QStringLiteral("inn"), qs(inn));
        map.insert(QStringLiteral("boxId"), qs(s.boxId));
        map.insert(QStringLiteral("edoId"), qs(edoId));
        map.insert(QStringLiteral("subtitle"), parts.join(QStringLiteral(" · ")));
        map.insert(QStringLiteral("pending"), count.documents + count.files);
        map.insert(QStringLiteral("urgent"), count.urgent);
        boxes.append(map);
    }
    boxes_ = std::move(boxes);
    emit boxesChanged();
}

void EdoController::fetchRange(const QString& fromDate, const QString& toDate) {
    Entry entry(*this);
    if (!entry)
        return;
    const int64_t from = fromDate.isEmpty() ? 0 : edo::parseDate(us(fromDate.trimmed()));
    int64_t to = toDate.isEmpty() ? 0 : edo::parseDate(us(toDate.trimmed()));
    if (to > 0)
        to += 86399;
    if (!fromDate.isEmpty() && from <= 0) {
        emit message(QStringLiteral("Дата «с» не разобрана. Формат: 27.08.2026"));
        return;
    }
    if (!toDate.isEmpty() && to <= 0) {
        emit message(QStringLiteral("Дата «по» не разобрана. Формат: 27.08.2026"));
        return;
    }
    if (from > 0 && to > 0 && to < from) {
        emit message(QStringLiteral("Начало периода позже его конца."));
        return;
    }
    setStatus(QStringLiteral("Загружаю документы у оператора…"));
    edo::OpStatus status;
    const int count = service_->fetchRange(from, to, true, status);
    logStatusDetail(QStringLiteral("загрузка за период"), status);
    emit loginNeededChanged();
    refresh();
    QString text;
    if (status.code == 0 || count != 0)
        text = count < 1 ? QStringLiteral("Новых документов за этот период нет.")
                         : QStringLiteral("Загружено новых документов: %1").arg(count);
    else
        text = qs(status.message);
    setStatus(text);
    emit message(text);
}

bool EdoController::connectOperators() {
    Entry entry(*this);
    if (!entry)
        return false;
    // Secrets the keyring did not give at start are asked for again.
    if (retryUnreadSecrets())
        refreshOperators(false, false);
    edo::OpStatus status;
    const int notices = serviceNotices_;
    const bool connected = service_->connectOperators(status);
    if (connected) {
        setStatus(QStringLiteral("Связь с операторами есть."));
    } else {
        logStatusDetail(QStringLiteral("вход к оператору"), status);
        setStatus(qs(status.message));
        // Each operator's failure has been told by the service already.
        if (serviceNotices_ == notices)
            emit message(QStringLiteral("ЭДО: ") + qs(status.message));
    }
    emit loginNeededChanged();
    service_->config().accounts = service_->accounts();
    saveConfig();
    refreshOperators(false);
    startPollTimer();
    return connected;
}

void EdoController::importFile(const QString& path) {
    Entry entry(*this);
    if (!entry)
        return;
    QString local = path;
    if (local.startsWith(QStringLiteral("file://")))
        local = QUrl(local).toLocalFile();
    edo::OpStatus status;
    const int64_t id = service_->importFile(us(local.trimmed()), status);
    if (status.code != 0 || id <= 0) {
        emit message(QStringLiteral("Документ не принят: ") + qs(status.message));
        return;
    }
    refresh();
    emit message(QStringLiteral("Документ загружен."));
}

void EdoController::deliverSigned(qlonglong docId) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OpStatus status;
    if (service_->deliverSigned(docId, status)) {
        refresh();
        emit message(QStringLiteral("Принятое передано."));
        return;
    }
    logStatusDetail(QStringLiteral("передача принятого"), status);
    emit message(qs(status.message));
}

void EdoController::resendSignature(qlonglong docId) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OpStatus status;
    if (service_->resendSignature(docId, status)) {
        refresh();
        emit message(QStringLiteral("Титул покупателя отправлен оператору."));
        return;
    }
    logStatusDetail(QStringLiteral("повторная отправка титула"), status);
    writeFailureRow(docId, QStringLiteral("resend_failed"), status);
    emit message(qs(status.message));
}

} // namespace brevanta::app
