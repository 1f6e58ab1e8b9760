// The opened document: opening and closing it, the user's edits (accepted
// quantities, decisions, check mode, scans) and the records the receiving
// screen binds to. A document that was already answered opens for viewing:
// edits change nothing and it cannot be signed again.
#include "app/app_log.h"
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "app/gui_hand_over.h"
#include "app/query_thread.h"
#include "edo/contract/exchange_records.h"
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/money.h"
#include "edo/core/status_words.h"
#include "edo/core/text.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

namespace brevanta::app {

using namespace edoctl;

namespace {

QVariantMap lineRecord(const edo::ReceiptLine& line) {
    const bool packagesOnly = line.expectedCodes.empty() && !line.packageCodes.empty();
    const int expected = edo::expectedCodeCount(line);
    const int scanned = static_cast<int>(line.scannedCodes.size());
    QString marks;
    if (line.volumeSort)
        marks = QStringLiteral("без кодов");
    else if (line.expectedCodes.empty() && line.packageCodes.empty() && line.packages.empty())
        marks = QStringLiteral("не мк.");
    else
        marks = QStringLiteral("%1/%2%3").arg(scanned).arg(expected).arg(
            packagesOnly ? QStringLiteral(" упак.") : QString());
    QVariantMap map;
    map.insert(QStringLiteral("no"), line.lineNo);
    map.insert(QStringLiteral("sellerNo"), line.sellerLineNo);
    map.insert(QStringLiteral("name"), qs(line.supplierName));
    map.insert(QStringLiteral("item"), qs(line.itemName));
    map.insert(QStringLiteral("mapped"), !line.itemRef.empty());
    map.insert(QStringLiteral("gtin"), qs(line.gtin));
    map.insert(QStringLiteral("sku"), qs(line.supplierSku));
    map.insert(QStringLiteral("qtyDoc"), qs(edo::formatQuantity(line.qtyDoc)));
    map.insert(QStringLiteral("qtyFact"), qs(edo::formatQuantity(line.qtyFact)));
    map.insert(QStringLiteral("delta"),
               qs(edo::formatQuantity(edo::saturatedSub(line.qtyFact, line.qtyDoc))));
    map.insert(QStringLiteral("hasDelta"), line.qtyFact != line.qtyDoc);
    map.insert(QStringLiteral("shortage"), line.qtyFact < line.qtyDoc);
    map.insert(QStringLiteral("price"), qs(edo::formatMoney(line.price)));
    map.insert(QStringLiteral("vat"), qs(line.vatRate));
    map.insert(QStringLiteral("marked"), edo::isMarkedLine(line));
    map.insert(QStringLiteral("volumeSort"), line.volumeSort);
    map.insert(QStringLiteral("service"), line.service);
    map.insert(QStringLiteral("scanned"), scanned);
    map.insert(QStringLiteral("expected"), expected);
    map.insert(QStringLiteral("marksText"), marks);
    return map;
}

QVariantList optionRecords(int kind) {
    QVariantList options;
    for (const edo::ResolutionOption& option : edo::resolutionOptions(kind)) {
        QVariantMap map;
        map.insert(QStringLiteral("key"), qs(edo::resolutionName(option.resolution)));
        map.insert(QStringLiteral("title"), qs(option.title));
        map.insert(QStringLiteral("consequence"), qs(option.consequence));
        map.insert(QStringLiteral("recommended"), option.recommended);
        // What the decision makes of the answer, so that the card can say it.
        map.insert(QStringLiteral("refuses"), edo::resolutionRefuses(option.resolution));
        map.insert(QStringLiteral("remarked"), edo::resolutionRemarked(option.resolution));
        options.append(map);
    }
    return options;
}

// What signing the session sends, in the words the screen and the PIN prompt use.
QVariantMap answerRecord(const edo::ReconciliationSession& session) {
    const edo::AnswerPlan plan = session.answerPlan();
    static const char* const kinds[] = {"accept", "remarks", "refuse"};
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[plan.kind])},
            {QStringLiteral("text"), qs(edo::answerPlanText(plan))}};
}

QVariantMap scanRecord(const edo::ScanResult& result) {
    QVariantMap map;
    map.insert(QStringLiteral("result"), qs(edo::scanResultTitle(result.code)));
    map.insert(QStringLiteral("ok"), result.code == 0);
    map.insert(QStringLiteral("lineNo"), result.lineNo);
    map.insert(QStringLiteral("gtin"), qs(result.gtin));
    map.insert(QStringLiteral("serial"), qs(result.serial));
    map.insert(QStringLiteral("scanned"), result.scanned);
    map.insert(QStringLiteral("expected"), result.expected);
    map.insert(QStringLiteral("message"), qs(result.message));
    map.insert(QStringLiteral("raw"), qs(result.raw));
    return map;
}

// An accepted quantity as typed: digits with at most one decimal separator,
// blanks (also no-break ones) allowed anywhere. Nothing else, no sign.
std::optional<int64_t> quantityOf(const QString& typed) {
    QString cleaned;
    for (const QChar c : typed) {
        if (c.isSpace() || c == QChar(0x00A0) || c == QChar(0x202F))
            continue;
        cleaned.append(c);
    }
    static const QRegularExpression number(QStringLiteral("^(?:[0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)$"));
    if (!number.match(cleaned).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int64_t value = edo::parseQuantity(us(cleaned), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Units of the unit classifier counted in whole things: pieces, pairs,
// packs, sets, kits, boxes, bottles, ampoules, vials, sheets, rolls, articles.
bool wholeUnit(const std::string& okei) {
    static const char* const whole[] = {"796", "715", "778", "839", "704", "812",
                                        "868", "870", "872", "625", "736", "657"};
    for (const char* code : whole) {
        if (okei == code)
            return true;
    }
    return false;
}

// The buyer named in the document when it is not our organisation (another
// INN); empty when it is ours or either INN is unknown.
QString otherBuyerText(const edo::UpdDocument& document, const edo::PartyInfo& organization) {
    if (document.buyer.inn.empty() || organization.inn.empty() || document.buyer.inn == organization.inn)
        return {};
    return QStringLiteral("Документ выписан другому покупателю: %1. Ваша организация — ИНН %2.")
        .arg(qs(edo::partyLabel(document.buyer)), qs(organization.inn));
}

// The kind of the document reads on the list's reading thread, and of
// their writes and syncs beside them.
constexpr int kOpenRead = 1;
constexpr int kOpeningWrite = 1;
constexpr int kOpeningSync = 2;
constexpr int kLetGo = 3;

using DocumentToOpen = edo::EdoService::DocumentToOpen;

// The document read on the reading thread over its own connection, while
// the window's thread goes on drawing and ticking in a local event loop;
// nothing when that connection could not be opened. What its opening
// writes (a new document's move to "on acceptance" rewrites its whole row,
// the document's text included) is written beside the read on `writes`,
// before the document is handed over: the window shows the status once it
// is in the database. Their sync to the disk is made on `syncs`, so that
// the next opening's writes do not queue behind a slow disk. The window's
// thread waits `waitMs` for it before its loop turns.
std::optional<DocumentToOpen> readOffThread(QueryThread<edo::LocalDatabase>& reads,
                                            QueryThread<edo::LocalDatabase>* writes,
                                            QueryThread<edo::LocalDatabase>* syncs, QObject* receiver,
                                            int64_t documentId, int waitMs) {
    edo::EdoService::WriteBeside writeBeside;
    if (writes)
        writeBeside = [writes](std::function<void(edo::LocalDatabase&)> job) {
            // Not waited for here: the read waits for what the job hands it.
            writes->ask(
                kOpeningWrite,
                [job = std::move(job)](edo::LocalDatabase& writer) {
                    job(writer);
                    return QVariant();
                },
                std::chrono::milliseconds(0), [](QueryThread<edo::LocalDatabase>::Answer) {});
        };
    // A sync asked while an older one waits replaces it: one sync takes
    // every commit made before it.
    edo::EdoService::SyncBeside syncBeside;
    if (syncs)
        syncBeside = [syncs] {
            syncs->ask(
                kOpeningSync,
                [](edo::LocalDatabase& database) {
                    database.checkpoint();
                    // The connection reads nothing else: its cache is let go.
                    sqlite3_db_release_memory(database.handle());
                    return QVariant();
                },
                std::chrono::milliseconds(0), [](QueryThread<edo::LocalDatabase>::Answer) {});
        };
    // Shared by both threads: the reading thread fills `document` before its
    // answer is handed over; the window's thread takes it out only after.
    struct Handover {
        std::optional<DocumentToOpen> document;
        bool arrived = false;
        QString error;
        QEventLoop* loop = nullptr;
    };
    auto handover = std::make_shared<Handover>();
    const auto answer = reads.ask(
        kOpenRead,
        [handover, documentId, writeBeside, syncBeside](edo::LocalDatabase& reader) {
            handover->document =
                edo::EdoService::readAndRecordOpening(reader, writeBeside, documentId, syncBeside);
            return QVariant();
        },
        std::chrono::milliseconds(waitMs),
        [receiver, handover](QueryThread<edo::LocalDatabase>::Answer late) {
            queueToThreadOf(receiver, [handover, late = std::move(late)]() mutable {
                handover->arrived = true;
                handover->error = std::move(late.error);
                if (handover->loop)
                    handover->loop->quit();
            });
        });
    if (answer.ready) {
        handover->arrived = true;
        handover->error = answer.error;
        // Read before this thread looked (it was held up): the window still
        // gets its turn, so what it has queued is handled inside the open's
        // wait, as when the read takes a while, not after the document shows.
        QCoreApplication::processEvents();
    }
    if (!handover->arrived) {
        QEventLoop loop;
        handover->loop = &loop;
        loop.exec();
        handover->loop = nullptr;
    }
    const QString error = std::exchange(handover->error, QString());
    std::optional<DocumentToOpen> document = std::exchange(handover->document, std::nullopt);
    if (!error.isEmpty() || !document) {
        logWarn(tag(), QStringLiteral("Документ читается без второго соединения: ") + error);
        return std::nullopt;
    }
    return document;
}

} // namespace

bool EdoController::openDocumentAnswered() const {
    edo::OpStatus status;
    return service_->openSession && !service_->openDocumentAnswerable(status);
}

// The open document belongs to the window's thread: the background poll on
// the worker never touches it, so it may be read while the poll runs.
const edo::ReconciliationSession* EdoController::openSessionToRead() const {
    if (destroying_ || waiting_ > 0)
        return nullptr;
    return service_->openSession.get();
}

void EdoController::rebuildOpenDocument(std::optional<int> onlyLine, bool recordsCurrent) {
    QVariantList previous = std::move(lines_);
    lines_.clear();
    discrepancies_.clear();
    header_.clear();
    totals_.clear();
    answer_.clear();
    signableUnmapped_ = 0;
    edo::ReconciliationSession* session = service_->openSession.get();
    openedCopy_ = session != nullptr;
    wantsScanCopy_ = service_->reconciliationEnabled();
    checkModeCopy_ = session ? qs(edo::checkModeName(session->checkMode)) : QStringLiteral("sampling");
    if (!session) {
        readyToSign_ = false;
        blocker_.clear();
        emit receiptChanged();
        return;
    }

    const edo::UpdDocument& document = session->document;
    const int64_t id = service_->openDocumentId();
    std::optional<edo::StoredDocument> stored;
    if (edo::LocalDatabase* database = service_->database())
        stored = database->document(id);
    const std::string word = stored ? stored->status : std::string(edo::kStatusReceived);
    const edo::CancellationOffer offer = service_->cancellationOffer(id);
    header_.insert(QStringLiteral("number"), qs(document.number));
    header_.insert(QStringLiteral("date"), qs(edo::formatDate(document.date)));
    header_.insert(QStringLiteral("type"), qs(edo::documentKindName(document.kind)));
    header_.insert(QStringLiteral("seller"), qs(document.seller.name));
    header_.insert(QStringLiteral("sellerInn"), qs(edo::partyLabel(document.seller)));
    header_.insert(QStringLiteral("sellerAddr"), qs(document.seller.address));
    header_.insert(QStringLiteral("buyer"), qs(document.buyer.name));
    header_.insert(QStringLiteral("buyerInn"), qs(edo::partyLabel(document.buyer)));
    header_.insert(QStringLiteral("consignee"), qs(document.consignee.name));
    header_.insert(QStringLiteral("consigneeAddr"), qs(document.consignee.address));
    header_.insert(QStringLiteral("contract"), qs(document.basis));
    header_.insert(QStringLiteral("total"), qs(edo::formatMoney(document.totalWithVat)));
    header_.insert(QStringLiteral("markedLines"), document.markedLineCount());
    header_.insert(QStringLiteral("status"), qs(word));
    header_.insert(QStringLiteral("statusTitle"), qs(edo::docStatusLabel(edo::docStatusFromString(word))));
    header_.insert(QStringLiteral("unsent"), service_->hasUnsentTitle(id));
    header_.insert(QStringLiteral("cancelOffer"), offer.offered && !offer.byUs);
    header_.insert(QStringLiteral("cancelByUs"), offer.offered && offer.byUs);
    header_.insert(QStringLiteral("cancelReason"), qs(offer.reason));
    header_.insert(QStringLiteral("docId"), static_cast<qlonglong>(id));
    header_.insert(QStringLiteral("otherBuyer"), otherBuyerText(document, session->organization));

    int64_t fact = 0;
    // One line changed: the others keep the records they have. Otherwise
    // every record is made again, each when it is next asked for.
    const qsizetype count = static_cast<qsizetype>(session->lines.size());
    const bool reuse = (onlyLine || recordsCurrent) && previous.size() == count;
    if (reuse)
        lines_ = std::move(previous);
    else
        lines_ = QVariantList(count);
    for (qsizetype i = 0; i < count; ++i) {
        const edo::ReceiptLine& line = session->lines[static_cast<size_t>(i)];
        if (reuse && onlyLine && line.lineNo == *onlyLine)
            lines_[i] = QVariant();
        fact = edo::saturatedAdd(fact, session->lineAmount(line));
    }
    // The lines with a discrepancy are counted from the same list the card
    // shows and signing checks; each discrepancy's record is made when its
    // row first asks for it.
    std::vector<int> linesWithDelta;
    linesWithDelta.reserve(session->discrepancies.size());
    for (const edo::Discrepancy& item : session->discrepancies) {
        if (item.lineNo > 0)
            linesWithDelta.push_back(item.lineNo);
    }
    std::sort(linesWithDelta.begin(), linesWithDelta.end());
    linesWithDelta.erase(std::unique(linesWithDelta.begin(), linesWithDelta.end()), linesWithDelta.end());
    discrepancies_ = QVariantList(static_cast<qsizetype>(session->discrepancies.size()));
    totals_.insert(QStringLiteral("fact"), qs(edo::formatMoney(fact)));
    totals_.insert(QStringLiteral("doc"), qs(edo::formatMoney(document.totalWithVat)));
    totals_.insert(QStringLiteral("withDelta"), static_cast<int>(linesWithDelta.size()));
    totals_.insert(QStringLiteral("lines"), static_cast<int>(session->lines.size()));

    edo::OpStatus check;
    bool canAnswer = false;
    if (!service_->openDocumentAnswerable(check)) {
        // Answered already: open for viewing only, whatever the lines say.
        readyToSign_ = false;
        blocker_ = qs(check.message);
    } else if (!service_->openDocumentHasOperator(check)) {
        // No connection could take an answer: said before the person
        // starts one, rather than when it is signed and refused.
        readyToSign_ = false;
        blocker_ = stored && stored->operatorId == kFileAccount
                       ? QStringLiteral("Документ загружен из файла, а не получен через оператора: подписать "
                                        "или отклонить его отсюда нельзя. Ответьте на него в кабинете "
                                        "оператора, из которого взят файл.")
                       : qs(check.message);
    } else {
        canAnswer = true;
        readyToSign_ = session->validateForSigning(check, false);
        blocker_ = readyToSign_ ? QString() : qs(check.message);
        if (check.code == edo::CodeUnmappedLine) {
            edo::OpStatus allowed;
            if (session->validateForSigning(allowed, true))
                signableUnmapped_ = session->unmappedCount();
        }
        if (readyToSign_ || signableUnmapped_ > 0)
            answer_ = answerRecord(*session);
    }
    header_.insert(QStringLiteral("canAnswer"), canAnswer);
    emit receiptChanged();
}

QVariantMap EdoController::lineAt(int index) const {
    if (index < 0 || index >= lines_.size())
        return {};
    QVariant& record = lines_[index];
    const edo::ReconciliationSession* session = service_->openSession.get();
    if (!record.isValid() && session && static_cast<qsizetype>(session->lines.size()) == lines_.size())
        record = lineRecord(session->lines[static_cast<size_t>(index)]);
    return record.toMap();
}

QVariantMap EdoController::discrepancyAt(int index) const {
    if (index < 0 || index >= discrepancies_.size())
        return {};
    QVariant& record = discrepancies_[index];
    const edo::ReconciliationSession* session = service_->openSession.get();
    if (!record.isValid() && session &&
        static_cast<qsizetype>(session->discrepancies.size()) == discrepancies_.size()) {
        const edo::Discrepancy& item = session->discrepancies[static_cast<size_t>(index)];
        QVariantMap map;
        map.insert(QStringLiteral("lineNo"), item.lineNo);
        map.insert(QStringLiteral("kind"), qs(edo::discrepancyKindTitle(item.kind)));
        map.insert(QStringLiteral("summary"), qs(item.summary));
        map.insert(QStringLiteral("resolution"), qs(edo::resolutionName(item.resolution)));
        map.insert(QStringLiteral("resolved"), item.resolution != 0);
        map.insert(QStringLiteral("reason"), qs(item.reason));
        // Each kind's options are the same list: made once, shared by its rows.
        auto options = discrepancyOptions_.find(item.kind);
        if (options == discrepancyOptions_.end())
            options = discrepancyOptions_.insert(item.kind, optionRecords(item.kind));
        map.insert(QStringLiteral("options"), *options);
        record = map;
    }
    return record.toMap();
}

QVariantList EdoController::discrepancies() const {
    for (qsizetype i = 0; i < discrepancies_.size(); ++i)
        discrepancyAt(static_cast<int>(i));
    return discrepancies_;
}

QVariantList EdoController::lines() const {
    for (qsizetype i = 0; i < lines_.size(); ++i)
        lineAt(static_cast<int>(i));
    return lines_;
}

void EdoController::refreshLineRecord(int lineNo) {
    const edo::ReconciliationSession* session = service_->openSession.get();
    const edo::ReceiptLine* line = session ? session->lineByNo(lineNo) : nullptr;
    if (!line || lines_.size() != static_cast<qsizetype>(session->lines.size()))
        return;
    lines_[line - session->lines.data()] = lineRecord(*line);
}

void EdoController::open(qlonglong docId) {
    Entry entry(*this);
    if (!entry)
        return;
    // Changes of the open receipt that are not saved yet are not dropped by
    // opening another document.
    if (service_->openSession && !saveError_.isEmpty() && !saveOpenReceipt()) {
        emit message(saveError_);
        return;
    }
    // A large document takes a while to read: it is read on the list's
    // reading thread while the window goes on drawing, the controller busy
    // meanwhile as during any other wait, and taken over here when read.
    std::optional<NestedWait> wait;
    std::optional<DocumentToOpen> read;
    edo::LocalDatabase* database = service_->database();
    if (listReads_ && database && database->isOpen() && QCoreApplication::instance()) {
        wait.emplace(*this);
        const char* file = sqlite3_db_filename(database->handle(), "main");
        if (!openingWrites_ && file && *file) {
            const auto connect = [path = std::string(file)] {
                return edo::LocalDatabase::openForOneThread(path);
            };
            openingSyncs_ = std::make_unique<QueryThread<edo::LocalDatabase>>(connect);
            openingWrites_ = std::make_unique<QueryThread<edo::LocalDatabase>>(connect);
        }
        read = readOffThread(*listReads_, openingWrites_.get(), openingSyncs_.get(), this, docId,
                             openReadWaitMs_);
        wait->takeOver();
    }
    edo::OpStatus status;
    const bool opened =
        read ? service_->open(std::move(*read), status) != nullptr : service_->open(docId, status) != nullptr;
    if (!opened) {
        tellFailure(qs(status.message));
        return;
    }
    saveError_.clear();
    // The last scan belongs to the document it was made in.
    lastScan_.clear();
    emit scanned(lastScan_);
    rebuildOpenDocument();
    // The wait ends with the document shown; the list is read after it.
    wait.reset();
    refresh();
}

void EdoController::dropScanError() {
    if (lastScan_.isEmpty() || lastScan_.value(QStringLiteral("ok")).toBool())
        return;
    lastScan_.clear();
    emit scanned(lastScan_);
}

bool EdoController::saveOpenReceipt() {
    edo::OpStatus status;
    service_->saveReceipt(status);
    noteReceiptSave(status);
    return status.code == 0;
}

void EdoController::noteReceiptSave(const edo::OpStatus& status) {
    if (status.code == 0) {
        saveError_.clear();
        return;
    }
    // Said once; the screen keeps showing it until a save succeeds.
    if (saveError_.isEmpty()) {
        logStatusDetail(QStringLiteral("сохранение приёмки"), status);
        tellFailure(qs(status.message));
    }
    saveError_ = qs(status.message);
}

void EdoController::closeDocument() {
    const int64_t closing = service_->openDocumentId();
    service_->closeDocument();
    // What the last save knew of the closed receipt's stored rows serves no
    // later save: an opening reads them anew. A large receipt's is let go on
    // the openings' spare thread, not by the window's next opening.
    if (edo::LocalDatabase* database = service_->database(); database && openingSyncs_) {
        auto image = std::make_shared<std::optional<edo::LocalDatabase::CachedReceipt>>(
            database->takeReceiptImage(closing));
        if (*image)
            openingSyncs_->ask(
                kLetGo,
                [image](edo::LocalDatabase&) {
                    image->reset();
                    return QVariant();
                },
                std::chrono::milliseconds(0), [](QueryThread<edo::LocalDatabase>::Answer) {});
    }
    saveError_.clear();
    // What was said about the document does not stay on the list.
    if (!documentStatus_.isEmpty() && status_ == documentStatus_)
        setStatus(QString());
    documentStatus_.clear();
    lines_.clear();
    discrepancies_.clear();
    header_.clear();
    totals_.clear();
    readyToSign_ = false;
    signableUnmapped_ = 0;
    answer_.clear();
    blocker_.clear();
    openedCopy_ = false;
    wantsScanCopy_ = false;
    checkModeCopy_ = QStringLiteral("sampling");
    emit receiptChanged();
    refresh();
}

void EdoController::close() {
    Entry entry(*this);
    if (!entry)
        return;
    // What cannot be saved stays on the screen: the document closes only
    // when its receipt is in the database, or when the user discards it.
    if (service_->openSession && !saveOpenReceipt()) {
        rebuildOpenDocument();
        return;
    }
    closeDocument();
}

void EdoController::discardAndClose() {
    Entry entry(*this);
    if (!entry)
        return;
    if (service_->openSession && !saveOpenReceipt()) {
        logWarn(tag(),
                QStringLiteral("Документ закрыт без сохранения последних изменений приёмки: ") + saveError_);
        service_->dropDocument();
    }
    closeDocument();
}

void EdoController::acceptAll() {
    Entry entry(*this);
    if (!entry || !service_->openSession || openDocumentAnswered())
        return;
    edo::ReconciliationSession& session = *service_->openSession;
    dropScanError();
    session.acceptAll();
    saveOpenReceipt();
    rebuildOpenDocument();
    if (session.checkMode == edo::CheckFull) {
        int byCodes = 0;
        for (const edo::ReceiptLine& line : session.lines)
            byCodes += edo::isMarkedLine(line) ? 1 : 0;
        if (byCodes > 0)
            emit message(
                QStringLiteral("Полная сверка: маркированные строки (%1) принимаются по отсканированным "
                               "кодам — сканируйте их. Остальные строки приняты по документу.")
                    .arg(byCodes));
    }
}

void EdoController::setFactQty(int lineNo, const QString& qty) {
    Entry entry(*this);
    if (!entry || !service_->openSession || openDocumentAnswered())
        return;
    const std::optional<int64_t> value = quantityOf(qty);
    if (!value) {
        // The stored quantity stays; the field shows it again.
        emit message(QStringLiteral("Количество не разобрано: «%1». Введите число, например 12 или 1,5.")
                         .arg(qty.trimmed()));
        emit receiptChanged();
        return;
    }
    edo::ReconciliationSession& session = *service_->openSession;
    const edo::ReceiptLine* line = session.lineByNo(lineNo);
    if (line && *value % 1000 != 0 && wholeUnit(line->unitCode)) {
        emit message(
            QStringLiteral("Строка %1 считается в целых единицах (ОКЕИ %2): количество «%3» не принято.")
                .arg(line->sellerLineNo)
                .arg(qs(line->unitCode), qty.trimmed()));
        emit receiptChanged();
        return;
    }
    dropScanError();
    session.setFactQty(lineNo, *value);
    saveOpenReceipt();
    rebuildOpenDocument(lineNo);
}

QVariantList EdoController::optionsFor(int lineNo) {
    Entry entry(*this);
    if (!entry || !service_->openSession)
        return {};
    for (const edo::Discrepancy& item : service_->openSession->discrepancies) {
        if (item.lineNo == lineNo)
            return optionRecords(item.kind);
    }
    return {};
}

void EdoController::resolve(int lineNo, const QString& resolution, const QString& reason) {
    Entry entry(*this);
    if (!entry || !service_->openSession || openDocumentAnswered())
        return;
    dropScanError();
    service_->openSession->resolve(lineNo, edo::parseResolution(us(resolution.trimmed())),
                                   us(reason.trimmed()), service_->config().auditUser);
    saveOpenReceipt();
    rebuildOpenDocument();
}

QString EdoController::checkMode() const {
    if (!blocked())
        checkModeCopy_ = service_->openSession ? qs(edo::checkModeName(service_->openSession->checkMode))
                                               : QStringLiteral("sampling");
    return checkModeCopy_;
}

void EdoController::setCheckMode(const QString& mode) {
    Entry entry(*this);
    if (!entry || !service_->openSession || openDocumentAnswered())
        return;
    dropScanError();
    // The mode is the document's own and is kept with its receipt.
    service_->openSession->setCheckMode(edo::parseCheckMode(us(mode.trimmed())));
    saveOpenReceipt();
    rebuildOpenDocument();
}

bool EdoController::wantsScan() {
    if (blocked())
        return wantsScanCopy_;
    wantsScanCopy_ = service_->reconciliationEnabled();
    return wantsScanCopy_;
}

void EdoController::refuseScan(const QString& raw, const QString& why) {
    if (blocked() || !service_->reconciliationEnabled())
        return;
    QString text = QStringLiteral("Код не принят: сканер прочитал его с сомнением");
    if (!why.trimmed().isEmpty())
        text += QStringLiteral(" (") + why.trimmed() + QLatin1Char(')');
    text += QStringLiteral(". Отсканируйте его ещё раз.");
    edo::ScanResult result;
    result.code = edo::ScanUnreadable;
    result.raw = us(raw);
    result.message = us(text);
    lastScan_ = scanRecord(result);
    emit scanned(lastScan_);
    emit message(text);
}

bool EdoController::feedScan(const QString& raw) {
    if (blocked() && !destroying_) {
        // Fed in order once the call in progress has ended.
        queuedScans_ << raw;
        return true;
    }
    Entry entry(*this, true);
    if (!entry || !service_->reconciliationEnabled())
        return false;
    edo::OpStatus saved;
    const edo::ScanResult result = service_->feedScan(us(raw), saved);
    noteReceiptSave(saved);
    lastScan_ = scanRecord(result);
    rebuildOpenDocument();
    emit scanned(lastScan_);
    if (result.code != 0)
        emit message(qs(result.message));
    return true;
}

} // namespace brevanta::app
