// The document list, the incoming files and the mailboxes, and the calls
// that synchronise all connections: the poll's follow-ups, a load for a
// period, connecting, importing a file, handing over and resending.
#include "app/app_log.h"
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "app/gui_hand_over.h"
#include "app/query_thread.h"
#include "edo/contract/exchange_records.h"
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/core/upd_document.h"
#include "edo/service/edo_service.h"
#include "edo/service/operator_factory.h"

#include <QDir>
#include <QMetaObject>
#include <QStandardPaths>
#include <QUrl>

#include <chrono>

namespace brevanta::app {

using namespace edoctl;

namespace {

// Within this time the window's thread takes a long list in the same frame;
// a slower one is shown when it comes.
constexpr std::chrono::milliseconds kListFrameWait{30};
// A list of at most this many waiting documents (besides the 500 newest) is
// short: the window waits for it, up to kShortListWait.
constexpr int kShortListWaiting = 500;
constexpr std::chrono::milliseconds kShortListWait{2000};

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

// The rows of the incoming files, with the files waiting for a signature
// counted.
QVariantList fileRows(const std::vector<edo::StoredIncomingFile>& stored, const ListInputs& in,
                      int& filesPending) {
    QVariantList files;
    filesPending = 0;
    for (const edo::StoredIncomingFile& f : stored) {
        if (!in.filter.empty() && f.operatorId != in.filter)
            continue;
        const bool waitsForSignature = f.status == edo::kStatusReceived && f.signRequested;
        filesPending += waitsForSignature ? 1 : 0;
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
        map.insert(QStringLiteral("operatorName"), in.accountName(f.operatorId));
        map.insert(QStringLiteral("number"), qs(f.number));
        map.insert(QStringLiteral("date"), dateText(f.docDate));
        map.insert(QStringLiteral("receivedAt"), dateText(f.receivedAt));
        map.insert(QStringLiteral("signRequested"), f.signRequested);
        map.insert(QStringLiteral("status"), qs(f.status));
        map.insert(QStringLiteral("statusTitle"), statusTitle);
        map.insert(QStringLiteral("downloaded"), f.hasContent);
        files.append(map);
    }
    return files;
}

bool isWaiting(const std::string& status) {
    return status == edo::kStatusReceived || status == edo::kStatusToAccept ||
           status == edo::kStatusDiscrepancy;
}

// The document rows, the to-do counts and the rows of each to-do tile. A row
// whose every input is as at the last read keeps its map.
void documentRows(std::vector<edo::DocumentListRow>& rows, const ListInputs& in, ListRead& out) {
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

    const int64_t at = in.at;
    out.documents.reserve(static_cast<qsizetype>(rows.size()));
    QHash<qint64, ListedDocument>& before = in.listed->rows;
    QHash<qint64, ListedDocument> listed;
    listed.reserve(static_cast<qsizetype>(rows.size()));
    // The to-do tiles: an unsent signature counts only as unsent.
    QVariantList answerRows, unsentRows, undeliveredRows;
    int urgent = 0;
    auto count = [&](const QVariantMap& map, const std::string& status) {
        if (map.value(QStringLiteral("unsent")).toBool()) {
            unsentRows.append(map);
            return;
        }
        if (map.value(QStringLiteral("undelivered")).toBool())
            undeliveredRows.append(map);
        if (isWaiting(status)) {
            answerRows.append(map);
            if (map.value(QStringLiteral("urgent")).toBool() || map.value(QStringLiteral("overdue")).toBool())
                ++urgent;
        }
    };
    for (edo::DocumentListRow& row : rows) {
        const edo::StoredDocument& d = row.document;
        const bool hasDeadline = d.deadlineAt > 0;
        const int hoursLeft = hasDeadline ? static_cast<int>((d.deadlineAt - at) / 3600) : -1;
        // Whole days by the calendar of the shown date: one deadline date
        // reads the same number of days on every row, whatever its hour.
        const int daysLeft = hasDeadline ? static_cast<int>(d.deadlineAt / 86400 - at / 86400) : -1;
        const bool overdue = hasDeadline && d.deadlineAt < at;
        const QString operatorName = in.accountName(d.operatorId);
        const auto earlier = before.find(d.id);
        if (earlier != before.end() && earlier->hoursLeft == hoursLeft && earlier->daysLeft == daysLeft &&
            earlier->overdue == overdue && earlier->operatorName == operatorName &&
            sameListRow(earlier->row, row)) {
            out.documents.append(earlier->map);
            count(earlier->map, d.status);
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
        map.insert(QStringLiteral("daysLeft"), daysLeft);
        map.insert(QStringLiteral("urgent"), hasDeadline && hoursLeft >= 0 && hoursLeft <= 23);
        map.insert(QStringLiteral("overdue"), overdue);
        map.insert(QStringLiteral("isNew"), d.status == edo::kStatusReceived);
        out.documents.append(map);
        count(map, d.status);
        listed.insert(d.id, ListedDocument{std::move(row), hoursLeft, daysLeft, overdue, operatorName, map});
    }
    before = std::move(listed);
    out.todo = QVariantMap{{QStringLiteral("answer"), answerRows.size()},
                           {QStringLiteral("urgent"), urgent},
                           {QStringLiteral("unsent"), unsentRows.size()},
                           {QStringLiteral("undelivered"), undeliveredRows.size()}};
    out.tiles = QVariantMap{{QStringLiteral("answer"), answerRows},
                            {QStringLiteral("unsent"), unsentRows},
                            {QStringLiteral("undelivered"), undeliveredRows}};
}

} // namespace

// Everything a refresh shows, read over `database` and made into rows; on
// the list's thread (or on this one when the file has no second connection).
std::shared_ptr<ListRead> edoctl::readList(edo::LocalDatabase& database, const ListInputs& in) {
    auto out = std::make_shared<ListRead>();
    ListedDocuments& kept = *in.listed;
    const edo::DocumentListQuery& query = in.query;
    // The mark is taken before the reads: a commit while they run moves the
    // file past it, and the next refresh reads again.
    const edo::LocalDatabase::ContentMark mark = database.contentMark();
    bool same = mark.known() && mark == kept.mark && query.accountId == kept.accountId &&
                query.limit == kept.limit && query.cancelKeyPrefix == kept.cancelKeyPrefix &&
                query.sinkKeyPrefixes == kept.sinkKeyPrefixes;
    // Nothing in the file has changed: the rows of the last read are read
    // as they were, without SQL. Every value of a row that comes from the
    // clock or the names is made again below as at every read.
    std::vector<edo::DocumentListRow> rows;
    if (same) {
        rows.reserve(kept.order.size());
        for (const qint64 id : kept.order) {
            const auto found = kept.rows.constFind(id);
            if (found == kept.rows.cend()) {
                same = false;
                break;
            }
            rows.push_back(found->row);
        }
    }
    if (!same)
        rows = edo::EdoService::readDocumentList(database, query);
    std::vector<qint64> order;
    order.reserve(rows.size());
    for (const edo::DocumentListRow& row : rows)
        order.push_back(row.document.id);
    documentRows(rows, in, *out);
    if (database.isOpen()) {
        out->counts = database.waitingCounts(in.at);
        if (!same || !kept.filesMade || kept.filesFilter != in.filter || kept.filesNames != in.names) {
            if (!same)
                kept.storedFiles = database.listIncomingFiles(200);
            kept.files = fileRows(kept.storedFiles, in, kept.filesPending);
            kept.filesFilter = in.filter;
            kept.filesNames = in.names;
            kept.filesMade = true;
        }
        out->files = kept.files;
        out->filesPending = kept.filesPending;
    }
    bool timeFree = true;
    for (const auto& [account, count] : out->counts) {
        out->pending += count.documents;
        timeFree = timeFree && count.dated == 0;
    }
    for (const qint64 id : order)
        timeFree = timeFree && kept.rows.value(id).row.document.deadlineAt <= 0;
    out->fileMark = in.fileMark;
    out->filter = in.filter;
    out->names = in.names;
    out->query = query;
    out->at = in.at;
    out->timeFree = timeFree;
    // A read cut short may have stopped early: the next one reads the file.
    const bool whole = !in.cutShort || !in.cutShort();
    kept.mark = whole ? mark : edo::LocalDatabase::ContentMark{};
    kept.accountId = query.accountId;
    kept.limit = query.limit;
    kept.cancelKeyPrefix = query.cancelKeyPrefix;
    kept.sinkKeyPrefixes = query.sinkKeyPrefixes;
    kept.order = std::move(order);
    return out;
}

bool edoctl::ListRead::stillShows(const ListInputs& in) const {
    return in.fileMark.known() && in.fileMark == fileMark && in.filter == filter && in.names == names &&
           in.query.accountId == query.accountId && in.query.limit == query.limit &&
           in.query.cancelKeyPrefix == query.cancelKeyPrefix &&
           in.query.sinkKeyPrefixes == query.sinkKeyPrefixes && (timeFree || in.at == at);
}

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

// What a read of the list needs from this thread: the account names of
// every known account (any other id names itself), the box chosen, now, and
// the service's half of the query.
ListInputs EdoController::listInputs() const {
    ListInputs in;
    in.filter = us(operatorFilter_);
    for (const edo::OperatorAccount& account : config().accounts)
        in.names.insert(qs(account.id), accountDisplayName(qs(account.id)));
    for (const edo::OperatorAccount& account : service_->accounts()) {
        if (!in.names.contains(qs(account.id)))
            in.names.insert(qs(account.id), accountDisplayName(qs(account.id)));
    }
    in.at = edo::now();
    in.query = service_->documentListQuery(in.filter, 500);
    if (!listedDocuments_)
        listedDocuments_ = std::make_shared<ListedDocuments>();
    in.listed = listedDocuments_;
    return in;
}

void EdoController::refresh() {
    Entry entry(*this);
    if (!entry)
        return;
    listWanted_ = false;
    ListInputs in = listInputs();
    // The window's own connection tells at once whether anything reached
    // the file since the list shown was read: if nothing did, that list is
    // shown again without a word to the list's thread, which a loaded
    // machine may take milliseconds to wake.
    edo::LocalDatabase* database = service_->database();
    in.fileMark = database ? database->contentMark() : edo::LocalDatabase::ContentMark{};
    if (shownList_ && shownList_->stillShows(in)) {
        takeList(*shownList_);
        return;
    }
    if (!listReads_) {
        shownList_ = readList(*database, in);
        takeList(*shownList_);
        return;
    }
    in.cutShort = [reads = listReads_.get()] { return reads->cutShort(); };
    // A list of the newest documents and a few hundred waiting ones is read
    // in milliseconds: the window waits for it and shows it in the same
    // frame. A longer one (thousands waiting for an answer) is shown when it
    // has been read; until then the one shown stays.
    int waiting = 0;
    for (const auto& [account, count] : waitingCounts_) {
        if (in.filter.empty() || account == in.filter)
            waiting += count.documents;
    }
    const std::chrono::milliseconds wait = waiting <= kShortListWaiting ? kShortListWait : kListFrameWait;
    const auto answer = listReads_->ask(
        0,
        [in = std::move(in)](edo::LocalDatabase& reader) {
            return QVariant::fromValue(readList(reader, in));
        },
        wait,
        [this](QueryThread<edo::LocalDatabase>::Answer late) {
            queueToThreadOf(this, [this, late = std::move(late)] {
                if (!destroying_)
                    takeAnswer(late.value, late.error);
            });
        });
    if (answer.ready)
        takeAnswer(answer.value, answer.error);
}

void EdoController::takeAnswer(const QVariant& value, const QString& error) {
    if (!error.isEmpty())
        logWarn(tag(), QStringLiteral("Список документов не прочитан: ") + error);
    shownList_ = value.value<std::shared_ptr<ListRead>>();
    takeList(shownList_ ? *shownList_ : ListRead{});
}

void EdoController::takeList(const ListRead& read) {
    // Rows read alike share their maps with those kept, so that the
    // comparison is mostly a look at the maps' shared data.
    const bool rowsChanged =
        !documentsLoaded_ || read.documents != documents_ || read.todo != todo_ || read.tiles != tiles_;
    if (rowsChanged) {
        documents_ = read.documents;
        todo_ = read.todo;
        tiles_ = read.tiles;
    }
    documentsLoaded_ = true;
    pending_ = read.pending;
    const bool filesChanged = takeFiles(read.files, read.filesPending);
    countNewDocuments();
    emit documentsChanged();
    if (rowsChanged)
        emit documentRowsChanged();
    if (filesChanged)
        emit incomingFilesChanged();
    emit outgoingChanged();
    rebuildBoxes(&read.counts, true);
}

bool EdoController::takeFiles(QVariantList files, int filesPending) {
    if (files == incomingFiles_ && filesPending == filesPending_)
        return false;
    incomingFiles_ = std::move(files);
    filesPending_ = filesPending;
    return true;
}

QVariantList EdoController::tileDocuments(const QString& key) const {
    return tiles_.value(key).toList();
}

void EdoController::loadDocuments() {
    if (destroying_ || (documentsLoaded_ && firstPollAsked_))
        return;
    // A busy controller is not interrupted and says nothing: the list comes
    // when its call has ended.
    if (blocked() || depth_ > 0) {
        listWanted_ = true;
        return;
    }
    if (!documentsLoaded_)
        refresh();
    // The operators are asked at once, not a poll period after the start:
    // what waits for the user shows within seconds.
    if (firstPollAsked_)
        return;
    firstPollAsked_ = true;
    bool anyEnabled = false;
    for (const edo::OperatorAccount& account : service_->config().accounts)
        anyEnabled = anyEnabled || account.enabled;
    if (!anyEnabled)
        return;
    setPollStatus(QStringLiteral("Проверяю входящие у операторов…"));
    startBackgroundPoll();
}

void EdoController::readCountsAndFiles() {
    const ListInputs in = listInputs();
    const std::map<std::string, edo::WaitingCounts> counts = service_->waitingCounts();
    pending_ = 0;
    for (const auto& [account, count] : counts)
        pending_ += count.documents;
    int filesPending = 0;
    QVariantList files = fileRows(service_->incomingFiles(200), in, filesPending);
    const bool filesChanged = takeFiles(std::move(files), filesPending);
    emit documentsChanged();
    if (filesChanged)
        emit incomingFilesChanged();
    emit outgoingChanged();
    rebuildBoxes(&counts);
}

void EdoController::rebuildBoxes(const std::map<std::string, edo::WaitingCounts>* known, bool quietWhenSame) {
    std::map<std::string, edo::WaitingCounts> read;
    if (!known) {
        read = service_->waitingCounts();
        known = &read;
    }
    waitingCounts_ = *known;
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
    const bool same = boxes == boxes_;
    boxes_ = std::move(boxes);
    // Documents loaded from files belong to no connection: they are found
    // under an entry of their own.
    const auto files = known->find(kFileAccount);
    QVariantMap fileBox;
    edo::LocalDatabase* database = service_->database();
    if (files != known->end() || (database && database->hasDocuments(kFileAccount))) {
        const edo::WaitingCounts count = files != known->end() ? files->second : edo::WaitingCounts{};
        fileBox.insert(QStringLiteral("id"), QString::fromLatin1(kFileAccount));
        fileBox.insert(QStringLiteral("name"), QStringLiteral("Из файлов"));
        fileBox.insert(QStringLiteral("subtitle"), QStringLiteral("Документы, загруженные из файлов"));
        fileBox.insert(QStringLiteral("pending"), count.documents);
        fileBox.insert(QStringLiteral("urgent"), count.urgent);
    }
    // The current box is read from the boxes and the filter alike.
    if (quietWhenSame && same && fileBox == fileBox_ && operatorFilter_ == boxesFilter_)
        return;
    fileBox_ = std::move(fileBox);
    boxesFilter_ = operatorFilter_;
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
    connectionFailed_ =
        !connected && (status.code == edo::CodeConnectionFailed || status.code == edo::CodeTooManyRequests);
    if (connected) {
        setStatus(QStringLiteral("Связь с операторами есть."));
    } else {
        logStatusDetail(QStringLiteral("вход к оператору"), status);
        setStatus(qs(status.message));
        // Each operator's failure has been told by the service already.
        if (serviceNotices_ == notices)
            tellFailure(QStringLiteral("ЭДО: ") + qs(status.message));
    }
    emit loginNeededChanged();
    service_->config().accounts = service_->accounts();
    saveConfig();
    refreshOperators(false);
    startPollTimer();
    return connected;
}

bool EdoController::importFile(const QString& path) {
    Entry entry(*this);
    if (!entry)
        return false;
    QString local = path;
    if (local.startsWith(QStringLiteral("file://")))
        local = QUrl(local).toLocalFile();
    edo::OpStatus status;
    const int64_t id = service_->importFile(us(local.trimmed()), status);
    if (status.code != 0 || id <= 0) {
        tellFailure(QStringLiteral("Документ не принят: ") + qs(status.message));
        return false;
    }
    // The list of a connection's box does not hold it: the loaded document
    // is shown where it is kept, and the clerk is told that the box changed.
    // With one connection and no file loaded before, the clerk works in that
    // box without having chosen it: the new file box would otherwise turn
    // the view into all boxes without a word.
    const QString workedIn = operatorFilter_.isEmpty() && boxes_.size() == 1 && fileBox_.isEmpty()
                                 ? boxes_.front().toMap().value(QStringLiteral("id")).toString()
                                 : operatorFilter_;
    const bool otherBox = !workedIn.isEmpty() && workedIn != QLatin1String(kFileAccount);
    if (otherBox) {
        operatorFilter_ = QString::fromLatin1(kFileAccount);
        if (filterBeforeImport_.isEmpty())
            filterBeforeImport_ = workedIn;
        saveConfig();
        emit operatorsChanged();
    }
    refresh();
    emit message(QStringLiteral("Документ загружен."));
    if (otherBox)
        emit message(
            QStringLiteral("Показаны документы из файлов: загруженный документ не относится ни к одному "
                           "ящику. Вернуться к своему ящику — в переключателе вверху окна."));
    return true;
}

QUrl EdoController::chooserFolder() const {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
    return QUrl::fromLocalFile(folder);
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
    tellFailure(qs(status.message));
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
    tellFailure(qs(status.message));
}

} // namespace brevanta::app
