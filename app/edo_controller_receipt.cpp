// The opened document: opening and closing it, the user's edits (accepted
// quantities, decisions, check mode, scans) and the records the receiving
// screen binds to. A document that was already answered opens for viewing:
// edits change nothing and it cannot be signed again.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/contract/exchange_records.h"
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/money.h"
#include "edo/core/status_words.h"
#include "edo/core/text.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

#include <QHash>
#include <QRegularExpression>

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
        options.append(map);
    }
    return options;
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

void EdoController::rebuildOpenDocument(std::optional<int> onlyLine) {
    QVariantList previous = std::move(lines_);
    lines_.clear();
    discrepancies_.clear();
    header_.clear();
    totals_.clear();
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

    int64_t fact = 0;
    int withDelta = 0;
    // One line changed: the others keep the records they have.
    const bool reuse = onlyLine && previous.size() == static_cast<qsizetype>(session->lines.size());
    if (reuse)
        lines_ = std::move(previous);
    for (qsizetype i = 0; i < static_cast<qsizetype>(session->lines.size()); ++i) {
        const edo::ReceiptLine& line = session->lines[static_cast<size_t>(i)];
        if (!reuse)
            lines_.append(lineRecord(line));
        else if (line.lineNo == *onlyLine)
            lines_[i] = lineRecord(line);
        withDelta += line.qtyFact != line.qtyDoc ? 1 : 0;
        fact = edo::saturatedAdd(fact, session->lineAmount(line));
    }
    // Each kind's options are the same list: made once, shared by its rows.
    QHash<int, QVariantList> options;
    for (const edo::Discrepancy& item : session->discrepancies) {
        QVariantMap map;
        map.insert(QStringLiteral("lineNo"), item.lineNo);
        map.insert(QStringLiteral("kind"), qs(edo::discrepancyKindTitle(item.kind)));
        map.insert(QStringLiteral("summary"), qs(item.summary));
        map.insert(QStringLiteral("resolution"), qs(edo::resolutionName(item.resolution)));
        map.insert(QStringLiteral("resolved"), item.resolution != 0);
        map.insert(QStringLiteral("reason"), qs(item.reason));
        auto kindOptions = options.find(item.kind);
        if (kindOptions == options.end())
            kindOptions = options.insert(item.kind, optionRecords(item.kind));
        map.insert(QStringLiteral("options"), *kindOptions);
        discrepancies_.append(map);
    }
    totals_.insert(QStringLiteral("fact"), qs(edo::formatMoney(fact)));
    totals_.insert(QStringLiteral("doc"), qs(edo::formatMoney(document.totalWithVat)));
    totals_.insert(QStringLiteral("withDelta"), withDelta);
    totals_.insert(QStringLiteral("lines"), static_cast<int>(session->lines.size()));

    edo::OpStatus check;
    if (!service_->openDocumentAnswerable(check)) {
        // Answered already: open for viewing only, whatever the lines say.
        readyToSign_ = false;
        blocker_ = qs(check.message);
    } else {
        readyToSign_ = session->validateForSigning(check, false);
        blocker_ = readyToSign_ ? QString() : qs(check.message);
        if (check.code == edo::CodeUnmappedLine) {
            edo::OpStatus allowed;
            if (session->validateForSigning(allowed, true))
                signableUnmapped_ = session->unmappedCount();
        }
    }
    emit receiptChanged();
}

void EdoController::open(qlonglong docId) {
    Entry entry(*this);
    if (!entry)
        return;
    edo::OpStatus status;
    if (!service_->open(docId, status)) {
        emit message(qs(status.message));
        return;
    }
    rebuildOpenDocument();
    refresh();
}

void EdoController::closeDocument() {
    service_->closeDocument();
    lines_.clear();
    discrepancies_.clear();
    header_.clear();
    totals_.clear();
    readyToSign_ = false;
    signableUnmapped_ = 0;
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
    closeDocument();
}

void EdoController::acceptAll() {
    Entry entry(*this);
    if (!entry || !service_->openSession || openDocumentAnswered())
        return;
    service_->openSession->acceptAll();
    service_->saveReceipt();
    rebuildOpenDocument();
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
    service_->openSession->setFactQty(lineNo, *value);
    service_->saveReceipt();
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
    service_->openSession->resolve(lineNo, edo::parseResolution(us(resolution.trimmed())),
                                   us(reason.trimmed()), service_->config().auditUser);
    service_->saveReceipt();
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
    service_->openSession->checkMode = edo::parseCheckMode(us(mode.trimmed()));
    rebuildOpenDocument();
}

bool EdoController::wantsScan() {
    if (blocked())
        return wantsScanCopy_;
    wantsScanCopy_ = service_->reconciliationEnabled();
    return wantsScanCopy_;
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
    const edo::ScanResult result = service_->feedScan(us(raw));
    lastScan_ = scanRecord(result);
    rebuildOpenDocument();
    emit scanned(lastScan_);
    if (result.code != 0)
        emit message(qs(result.message));
    return true;
}

} // namespace brevanta::app
