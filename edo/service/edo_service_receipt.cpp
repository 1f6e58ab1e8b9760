// The document open for acceptance: opening a stored document into a
// reconciliation session, restoring and saving its receipt, scans, closing;
// and the receipt sinks that take accepted receipts.
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <unordered_map>

#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/local_database.h"
#include "edo/core/local_item_catalog.h"
#include "edo/core/status_words.h"
#include "edo/formats/upd_reader.h"
#include "edo/service/archive_sink.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"
#include "edo/service/service_internal.h"

namespace edo {

namespace {

const char* const kReceiptNotSavedText =
    "Приёмка не сохранена в базе программы: последние изменения есть только на экране. Не "
    "закрывайте документ, пока сохранение не пройдёт.";

// Scans that are not codes of the document belong to no line of the stored
// receipt; they are kept beside it so that their discrepancy, and the
// decision taken on it, come back when the document is opened again.
std::string foreignCodesKey(int64_t documentId) {
    return "receipt_foreign:" + std::to_string(documentId);
}

std::string foreignCodesText(const std::vector<std::string>& codes) {
    if (codes.empty())
        return "";
    JsonValue list = JsonValue::array();
    for (const std::string& code : codes)
        list.push(JsonValue(code));
    return list.dump();
}

// What a sink other than the archive has taken for a document is remembered
// apart, so that a failed delivery to it can be repeated later.
std::string sinkDeliveredPrefix(const std::string& sinkId) {
    return "sink_delivered:" + sinkId + ":";
}

std::string sinkDeliveredKey(const std::string& sinkId, int64_t documentId) {
    return sinkDeliveredPrefix(sinkId) + std::to_string(documentId);
}

} // namespace

bool EdoService::openDocumentIsFinal() const {
    if (!database_ || !database_->isOpen() || openDocumentId_ <= 0)
        return false;
    const auto document = database_->document(openDocumentId_);
    return document && isFinalStatus(document->status);
}

ReconciliationSession* EdoService::open(int64_t documentId, OpStatus& status) {
    status.clear();
    if (!databaseReady(status))
        return nullptr;
    return open(readDocumentToOpen(*database_, documentId), status);
}

namespace {

// A document's saved receipt as a connection read it, with the knowledge
// that lets a save write only what changed.
struct SavedReceipt {
    bool read = false; // false: the connection could not read it
    std::optional<ReceiptSnapshot> snapshot;
    std::optional<LocalDatabase::CachedReceipt> image;
};

SavedReceipt readSavedReceipt(LocalDatabase& database, int64_t documentId) {
    SavedReceipt saved;
    if (!database.isOpen())
        return saved;
    saved.snapshot = database.loadReceipt(documentId);
    saved.image = database.takeReceiptImage(documentId);
    saved.read = true;
    return saved;
}

// Whether the session's lines were matched through the catalog when it was
// made, or wait for it until the saved receipt is known.
enum class SureMatches { Made, Pending };

bool applySavedReceipt(LocalDatabase& database, IItemCatalog* catalog, ReconciliationSession& session,
                       int64_t documentId, const std::optional<ReceiptSnapshot>& saved,
                       SureMatches sureMatches = SureMatches::Made);

// The document read as readDocumentToOpen reads it; `parsedStep` is told
// the document's text could be read, before its lines are matched and its
// receipt restored. `savedReceipt`, when given, brings the saved receipt
// read over another connection meanwhile.
EdoService::DocumentToOpen readDocument(LocalDatabase& database, int64_t documentId,
                                        const std::function<void(const UpdDocument&)>& parsedStep,
                                        const std::function<SavedReceipt()>& savedReceipt) {
    EdoService::DocumentToOpen read;
    read.documentId = documentId;
    std::vector<uint8_t> xml;
    std::string encoding;
    if (!database.isOpen() || !database.documentXml(documentId, xml, encoding) || xml.empty()) {
        setStatus(read.status, CodeBadInput, "Документ не найден в базе.", "");
        return read;
    }
    UpdDocument parsed;
    if (!parseUpd(std::move(xml), parsed, read.status))
        return read;
    if (parsedStep)
        parsedStep(parsed);
    // The service's catalog is the one kept in its database: the same
    // catalog over this connection matches the lines as it would.
    LocalItemCatalog catalog(&database);
    // Its discrepancies are worked out once, under the seller's check mode
    // and with the saved receipt restored: worked out in the making, they
    // were those of the default mode until the first change, and a restored
    // receipt made them again. Its lines are matched once the saved receipt
    // is known: a line the receipt maps to an item still in the catalog is
    // restored so, and matching it first (two statements a line) was work
    // thrown away.
    read.session = std::make_unique<ReconciliationSession>(std::move(parsed), nullptr,
                                                           ReconciliationSession::Discrepancies::Later);
    ReconciliationSession& session = *read.session;
    session.catalog = &catalog;
    session.receiptId = std::to_string(documentId);
    session.checkMode = database.checkModeFor(session.document.seller);
    SavedReceipt saved = savedReceipt ? savedReceipt() : SavedReceipt();
    if (!saved.read)
        saved = readSavedReceipt(database, documentId);
    if (!applySavedReceipt(database, &catalog, session, documentId, saved.snapshot, SureMatches::Pending)) {
        session.mapSureMatches();
        session.rebuildDiscrepancies();
    }
    session.catalog = nullptr;
    read.receiptImage = std::move(saved.image);
    return read;
}

} // namespace

EdoService::DocumentToOpen EdoService::readDocumentToOpen(LocalDatabase& database, int64_t documentId) {
    return readDocument(database, documentId, nullptr, nullptr);
}

namespace {

// The opening's own records, made over any connection to the database in
// one transaction: a new document's move to "on acceptance", and the number
// and date read from its text when the row has none. Neither write loses
// anything the user did; a failure is said, so that a database that stopped
// taking writes is noticed before scanning.
class OpeningRecords {
public:
    OpeningRecords(LocalDatabase& database, int64_t documentId)
        : database_(database), documentId_(documentId), batch_(database) {}

    // Only a new document moves to "to_accept": one under acceptance or
    // answered already, here or by another program on the same data
    // folder, keeps its status.
    void moveToAcceptance() {
        status_ = batch_.begun() && database_.changeDocumentStatus(documentId_, {kStatusReceived},
                                                                   kStatusToAccept) != StatusChange::Failed
                      ? Written
                      : Missed;
    }

    void fillNumber(const std::string& number, int64_t date) {
        if (number.empty() && date <= 0)
            return;
        number_ =
            batch_.begun() && database_.fillDocumentNumber(documentId_, number, date) ? Written : Missed;
    }

    // Commits what was written; the records not in the database then, as
    // the notice names them.
    std::vector<std::string> commit() {
        if (!batch_.commit()) {
            // Nothing of the transaction is kept.
            status_ = status_ == Written ? Missed : status_;
            number_ = number_ == Written ? Missed : number_;
        }
        std::vector<std::string> missed;
        if (number_ == Missed)
            missed.emplace_back("номер и дата документа");
        if (status_ == Missed)
            missed.emplace_back("статус «на приёмке»");
        return missed;
    }

private:
    enum Outcome { NotAsked, Written, Missed };
    LocalDatabase& database_;
    int64_t documentId_;
    WriteBatch batch_;
    Outcome status_ = NotAsked;
    Outcome number_ = NotAsked;
};

std::vector<std::string> writeOpeningRecords(LocalDatabase& database, int64_t documentId,
                                             const UpdDocument& parsed) {
    OpeningRecords records(database, documentId);
    records.fillNumber(parsed.number, parsed.date);
    records.moveToAcceptance();
    return records.commit();
}

// What the read tells the write beside it: whether the document's text
// could be read, and the number and date in it.
struct ReadVerdict {
    bool read = false;
    std::string number;
    int64_t date = 0;
};

// What the write beside the read made of the opening's records.
struct OpeningWritten {
    bool recorded = false; // false: the service's own connection records them
    std::vector<std::string> missed;
    std::string detail;
};

// The side of the handover on the other connection: it reads the saved
// receipt while the text is parsed, then writes the opening's records. A
// job dropped unrun gives no answer (a broken promise): the read then goes
// on without it, reading the receipt itself.
struct OpeningWrite {
    std::promise<SavedReceipt> saved;
    std::future<ReadVerdict> verdict;
    std::promise<OpeningWritten> written;
};

OpeningWritten writeOpening(LocalDatabase& writer, int64_t documentId, bool moves, bool numberMissing,
                            std::future<ReadVerdict>& verdict) {
    OpeningWritten written;
    if (!writer.isOpen())
        return written;
    OpeningRecords records(writer, documentId);
    if (moves)
        records.moveToAcceptance();
    ReadVerdict read;
    try {
        read = verdict.get();
    } catch (const std::future_error&) {
        // The read ended without a word: as a document not read.
    }
    if (!read.read)
        return written; // the transaction is rolled back: the document keeps its status
    if (numberMissing)
        records.fillNumber(read.number, read.date);
    written.missed = records.commit();
    written.detail = written.missed.empty() ? std::string() : writer.lastError();
    written.recorded = true;
    return written;
}

} // namespace

bool EdoService::openingWrites(LocalDatabase& database, const DocumentToOpen& read) {
    if (!read.session)
        return false;
    const std::optional<StoredDocument> stored = database.document(read.documentId);
    if (!stored)
        return false;
    const UpdDocument& parsed = read.session->document;
    const bool numberMissing = stored->number.empty() || stored->docDate == 0;
    return stored->status == kStatusReceived ||
           ((!parsed.number.empty() || parsed.date > 0) && numberMissing);
}

void EdoService::recordOpening(LocalDatabase& database, DocumentToOpen& read) {
    if (!read.session || !database.isOpen())
        return;
    read.unrecorded = writeOpeningRecords(database, read.documentId, read.session->document);
    read.unrecordedDetail = read.unrecorded.empty() ? std::string() : database.lastError();
    read.recorded = true;
}

EdoService::DocumentToOpen EdoService::readAndRecordOpening(LocalDatabase& reader,
                                                            const WriteBeside& writeBeside,
                                                            int64_t documentId,
                                                            const SyncBeside& syncBeside) {
    const std::optional<StoredDocument> stored =
        writeBeside && reader.isOpen() ? reader.document(documentId) : std::nullopt;
    if (!stored)
        return readDocumentToOpen(reader, documentId);
    const bool moves = stored->status == kStatusReceived;
    const bool numberMissing = stored->number.empty() || stored->docDate == 0;
    std::promise<ReadVerdict> verdict;
    auto write = std::make_shared<OpeningWrite>();
    write->verdict = verdict.get_future();
    std::future<SavedReceipt> saved = write->saved.get_future();
    std::future<OpeningWritten> written = write->written.get_future();
    // The job alone holds its side: dropped unrun, it breaks its promises.
    writeBeside(
        [write = std::move(write), documentId, moves, numberMissing, syncBeside](LocalDatabase& writer) {
            write->saved.set_value(readSavedReceipt(writer, documentId));
            if (!moves && !numberMissing) {
                // Nothing to record: the service's connection is not asked to either.
                write->written.set_value({true, {}, {}});
                return;
            }
            // Records that the next opening makes again if a power cut takes
            // them: the read waits for their commit, not for the disk. The disk
            // gets them right after the read has what it waits for.
            writer.setCommitsWaitForDisk(false);
            write->written.set_value(writeOpening(writer, documentId, moves, numberMissing, write->verdict));
            if (syncBeside)
                syncBeside();
            else
                writer.checkpoint();
        });
    bool told = false;
    DocumentToOpen read = readDocument(
        reader, documentId,
        [&](const UpdDocument& parsed) {
            verdict.set_value({true, parsed.number, parsed.date});
            told = true;
        },
        [&saved] {
            try {
                return saved.get();
            } catch (const std::future_error&) {
                return SavedReceipt(); // dropped unrun: read here
            }
        });
    if (!told)
        verdict.set_value({});
    OpeningWritten recorded;
    try {
        recorded = written.get();
    } catch (const std::future_error&) {
        // Dropped unrun: the service's own connection records the opening.
    }
    read.recorded = recorded.recorded && read.session != nullptr;
    read.unrecorded = std::move(recorded.missed);
    read.unrecordedDetail = std::move(recorded.detail);
    return read;
}

ReconciliationSession* EdoService::open(DocumentToOpen read, OpStatus& status) {
    status.clear();
    if (!databaseReady(status))
        return nullptr;
    if (!read.session) {
        status = read.status;
        if (status.code == 0)
            setStatus(status, CodeBadInput, "Документ не найден в базе.", "");
        return nullptr;
    }
    const int64_t documentId = read.documentId;
    if (!read.recorded) {
        read.unrecorded = writeOpeningRecords(*database_, documentId, read.session->document);
        read.unrecordedDetail = read.unrecorded.empty() ? std::string() : database_->lastError();
    }
    openSession = std::move(read.session);
    openSession->catalog = itemCatalog_.get();
    openDocumentId_ = documentId;
    // Read over another connection (the reading thread's), the receipt is
    // known to this one too: the first save after a start writes only what
    // changed, and keeps every other line and code as stored.
    // Without one (nothing usable read), no older knowledge of this receipt
    // is trusted: the first save writes it whole.
    if (read.receiptImage)
        database_->adoptReceiptImage(std::move(*read.receiptImage));
    else
        database_->takeReceiptImage(documentId);
    openSession->organization = organizationFor(documentAccount());
    reportUnrecorded(*this, "", "Документ открыт", read.unrecorded, "", read.unrecordedDetail);
    return openSession.get();
}

namespace {

bool sameGoods(const ReceiptLine& saved, const ReceiptLine& line) {
    return saved.gtin == line.gtin && saved.qtyDoc == line.qtyDoc &&
           (saved.supplierName.empty() || saved.supplierName == line.supplierName);
}

// The key of the open document's line that each saved line belongs to. A
// line is saved under its key; a receipt saved by an earlier version of
// the program went by the seller's numbers, so a saved line that is not
// the goods of its key goes to the one line of that seller's number that
// is.
std::unordered_map<int, int> savedLineKeys(const ReconciliationSession& session,
                                           const std::vector<ReceiptLine>& saved) {
    // The lines by the seller's numbers are needed only for a line saved
    // by an earlier version: made when the first such line comes.
    std::multimap<int, const ReceiptLine*> bySellerNo;
    bool bySellerNoMade = false;
    std::unordered_map<int, int> keys;
    keys.reserve(saved.size());
    for (const ReceiptLine& savedLine : saved) {
        const ReceiptLine* own = session.lineByNo(savedLine.lineNo);
        if (own && sameGoods(savedLine, *own)) {
            keys[savedLine.lineNo] = own->lineNo;
            continue;
        }
        if (!bySellerNoMade) {
            for (const ReceiptLine& line : session.lines)
                bySellerNo.emplace(line.sellerLineNo, &line);
            bySellerNoMade = true;
        }
        const auto [from, to] = bySellerNo.equal_range(savedLine.lineNo);
        const ReceiptLine* match = nullptr;
        int matches = 0;
        for (auto it = from; it != to; ++it) {
            if (sameGoods(savedLine, *it->second)) {
                match = it->second;
                ++matches;
            }
        }
        if (matches == 1)
            keys[savedLine.lineNo] = match->lineNo;
        else if (own)
            keys[savedLine.lineNo] = own->lineNo;
    }
    return keys;
}

} // namespace

bool EdoService::loadSavedReceipt(ReconciliationSession& session, int64_t documentId) {
    if (!database_ || !database_->isOpen())
        return false;
    return restoreSavedReceipt(*database_, itemCatalog_.get(), session, documentId);
}

bool EdoService::restoreSavedReceipt(LocalDatabase& database, IItemCatalog* catalog,
                                     ReconciliationSession& session, int64_t documentId) {
    return applySavedReceipt(database, catalog, session, documentId, database.loadReceipt(documentId));
}

namespace {

bool applySavedReceipt(LocalDatabase& database, IItemCatalog* catalog, ReconciliationSession& session,
                       int64_t documentId, const std::optional<ReceiptSnapshot>& saved,
                       SureMatches sureMatches) {
    if (!saved)
        return false;
    session.worked = true;
    // The check mode belongs to the document: a receipt keeps its own.
    session.checkMode = saved->checkMode;
    const std::unordered_map<int, int> keys = savedLineKeys(session, saved->lines);
    // Each saved line's own line, and whether it restores that line's item:
    // as saved, while the item is in the catalog. Items deleted from the
    // catalog since the save are not mapped again; the items still there
    // are looked up all at once.
    struct Restore {
        ReceiptLine* line = nullptr;
        bool item = false;
    };
    std::vector<Restore> restores(saved->lines.size());
    std::vector<std::string> refs;
    std::vector<size_t> refOf; // the saved line of each of refs
    for (size_t i = 0; i < saved->lines.size(); ++i) {
        const ReceiptLine& savedLine = saved->lines[i];
        const auto key = keys.find(savedLine.lineNo);
        restores[i].line = key == keys.end() ? nullptr : session.lineByNo(key->second);
        restores[i].item = !savedLine.itemRef.empty() && !catalog;
        if (catalog && !savedLine.itemRef.empty()) {
            refs.push_back(savedLine.itemRef);
            refOf.push_back(i);
        }
    }
    if (!refs.empty()) {
        const std::vector<bool> existing = catalog->existingItems(refs);
        for (size_t at = 0; at < refOf.size() && at < existing.size(); ++at)
            restores[refOf[at]].item = existing[at];
    }
    if (sureMatches == SureMatches::Pending) {
        std::vector<bool> restored(session.lines.size(), false);
        for (const Restore& restore : restores) {
            if (restore.line && restore.item)
                restored[static_cast<size_t>(restore.line - session.lines.data())] = true;
        }
        session.mapSureMatches(restored);
    }
    for (size_t i = 0; i < saved->lines.size(); ++i) {
        const ReceiptLine& savedLine = saved->lines[i];
        ReceiptLine* line = restores[i].line;
        if (!line)
            continue;
        for (const MarkCode& code : savedLine.scannedCodes)
            session.addScannedCode(line->lineNo, code);
        line->qtyFact = savedLine.qtyFact;
        // Restored as saved: the supplier's mapping was remembered when it
        // was made.
        if (restores[i].item) {
            line->itemRef = savedLine.itemRef;
            line->itemName = savedLine.itemName;
            line->unitRatio = savedLine.unitRatio > 0 ? savedLine.unitRatio : 1.0;
        }
    }
    const JsonValue foreign = parseJson(database.setting(foreignCodesKey(documentId), ""));
    for (const JsonValue& code : foreign.items())
        session.foreignCodes.push_back(code.asString());
    session.rebuildDiscrepancies();
    for (const Discrepancy& decided : saved->discrepancies) {
        if (decided.resolution == ResolutionNone)
            continue;
        const auto key = keys.find(decided.lineNo);
        session.resolve(key == keys.end() ? decided.lineNo : key->second, decided.resolution, decided.reason,
                        decided.user);
    }
    return true;
}

} // namespace

bool EdoService::saveReceipt(OpStatus& status, size_t lines) {
    status.clear();
    if (!openSession || openDocumentId_ <= 0 || !database_ || !database_->isOpen())
        return true;
    // A document already answered is only looked at: what was signed or
    // refused stays exactly as it was stored.
    const auto stored = database_->document(openDocumentId_);
    if (stored && isFinalStatus(stored->status))
        return true;
    const ReceiptSnapshot snap = openSession->snapshot(lines);
    // A document nobody has worked on yet differs from itself only because
    // nothing is accepted yet: it stays "to accept".
    bool undecided = false;
    for (const Discrepancy& item : snap.discrepancies)
        undecided = undecided || (openSession->worked && item.resolution == ResolutionNone);
    // A failed save keeps the stored receipt as the last good save left it;
    // the session keeps every change, and the next save writes them all.
    if (database_->saveReceipt(openDocumentId_, snap, undecided ? kStatusDiscrepancy : kStatusToAccept) ==
        0) {
        setStatus(status, CodeNotPossible, kReceiptNotSavedText, database_->lastError());
        return false;
    }
    const std::string key = foreignCodesKey(openDocumentId_);
    const std::string foreign = foreignCodesText(openSession->foreignCodes);
    if (database_->setting(key, "") != foreign && !database_->setSetting(key, foreign)) {
        setStatus(status, CodeNotPossible, kReceiptNotSavedText, database_->lastError());
        return false;
    }
    // Every scan saves; the status and its audit row are written only when
    // the status actually changes.
    if (undecided && (!stored || stored->status != kStatusDiscrepancy) &&
        database_->changeDocumentStatus(openDocumentId_, {kStatusReceived, kStatusToAccept},
                                        kStatusDiscrepancy) == StatusChange::Failed) {
        setStatus(status, CodeNotPossible,
                  "Приёмка сохранена, но статус документа «расхождение» не записан в базу программы.",
                  database_->lastError());
        return false;
    }
    return true;
}

void EdoService::saveReceipt() {
    OpStatus status;
    if (!saveReceipt(status))
        notify("", status);
}

void EdoService::closeDocument() {
    saveReceipt();
    dropDocument();
}

void EdoService::dropDocument() {
    openSession.reset();
    openDocumentId_ = 0;
}

ScanResult EdoService::feedScan(const std::string& raw) {
    OpStatus saved;
    ScanResult result = feedScan(raw, saved);
    if (saved.code != 0)
        notify("", saved);
    return result;
}

ScanResult EdoService::feedScan(const std::string& raw, OpStatus& saved) {
    saved.clear();
    if (!openSession) {
        ScanResult result;
        result.code = ScanCheckOff;
        result.raw = raw;
        result.message = "Документ приёмки не открыт.";
        return result;
    }
    // A document already answered takes no scan: nothing of it may change.
    if (openDocumentIsFinal()) {
        ScanResult result;
        result.code = ScanCheckOff;
        result.raw = raw;
        result.message = kReadOnlyDocumentText;
        return result;
    }
    ScanResult result = openSession->scan(raw);
    saveReceipt(saved);
    return result;
}

bool EdoService::reconciliationEnabled() const {
    return openSession && openSession->checkMode != CheckNone;
}

void EdoService::addSink(std::shared_ptr<IReceiptSink> sink) {
    if (!sink)
        return;
    for (const auto& known : sinks_) {
        if (known->id() == sink->id())
            return;
    }
    sinks_.push_back(std::move(sink));
}

bool EdoService::sinkDelivered(const IReceiptSink& sink, int64_t documentId) const {
    if (!database_ || !database_->isOpen() || documentId <= 0)
        return false;
    if (sink.id() == "archive")
        return database_->isReceiptDelivered(documentId);
    return !database_->setting(sinkDeliveredKey(sink.id(), documentId), "").empty();
}

void EdoService::deliverToSinks(const ReceiptSnapshot& snapshot, int64_t documentId) {
    deliverToSinks(snapshot, documentId, false);
}

void EdoService::deliverToSinks(const ReceiptSnapshot& snapshot, int64_t documentId, bool onlyPending) {
    for (const auto& sink : sinks_) {
        const bool archive = sink->id() == "archive";
        if (!archive && !sink->enabled())
            continue;
        if (onlyPending && sinkDelivered(*sink, documentId))
            continue;
        if (archive) {
            if (auto* own = dynamic_cast<ArchiveSink*>(sink.get()))
                own->bindDocument(documentId);
        }
        OpStatus status;
        sink->deliver(snapshot, status);
        if (status.code != 0) {
            notify(sink->title() + ": ", status);
            continue;
        }
        if (!archive && documentId > 0 && database_ && database_->isOpen() &&
            !database_->setSetting(sinkDeliveredKey(sink->id(), documentId), std::to_string(now()))) {
            // Delivered, but the mark is missing: a later delivery of this
            // document gives the sink the same receipt again.
            reportUnrecorded(*this, sink->title() + ": ", "Принятое передано", {"отметка о передаче"},
                             "При повторной передаче приёмник получит его ещё раз.");
        }
    }
}

bool EdoService::exportTo(const std::string& sinkId, OpStatus& status) {
    status.clear();
    IReceiptSink* target = nullptr;
    for (const auto& sink : sinks_) {
        if (sink->id() == sinkId) {
            target = sink.get();
            break;
        }
    }
    if (!target) {
        setStatus(status, CodeOutputUnavailable, "Приёмник не найден: " + sinkId, "");
        return false;
    }
    if (!openSession) {
        setStatus(status, CodeNotPossible, "Документ приёмки не открыт.", "");
        return false;
    }
    // The archive records a receipt for the document it is bound to; an
    // export binds it to the open document so that it never writes into the
    // document of its last delivery.
    if (auto* archive = dynamic_cast<ArchiveSink*>(target))
        archive->bindDocument(openDocumentId_);
    target->deliver(openSession->snapshot(), status);
    return status.code == 0;
}

bool EdoService::pendingSinks(int64_t documentId) const {
    for (const auto& sink : sinks_) {
        if (sink->id() != "archive" && !sink->enabled())
            continue;
        if (!sinkDelivered(*sink, documentId))
            return true;
    }
    return false;
}

bool EdoService::isDelivered(int64_t documentId) const {
    return database_ && database_->isOpen() && database_->isReceiptDelivered(documentId) &&
           !pendingSinks(documentId);
}

DocumentListQuery EdoService::documentListQuery(const std::string& accountId, int limit) const {
    DocumentListQuery query;
    query.accountId = accountId;
    query.limit = limit;
    query.cancelKeyPrefix = cancelOfferKeyPrefix();
    for (const auto& sink : sinks_) {
        if (sink->id() != "archive" && sink->enabled())
            query.sinkKeyPrefixes.push_back(sinkDeliveredPrefix(sink->id()));
    }
    return query;
}

std::vector<DocumentListRow> EdoService::readDocumentList(LocalDatabase& database,
                                                          const DocumentListQuery& query) {
    std::vector<DocumentListRow> rows;
    if (!database.isOpen())
        return rows;
    rows.reserve(static_cast<size_t>(query.limit > 0 ? query.limit : 0) + 32);
    database.listDocumentEntries(query.accountId, query.limit, query.cancelKeyPrefix, query.sinkKeyPrefixes,
                                 [&rows](DocumentListEntry&& entry) {
                                     DocumentListRow& row = rows.emplace_back();
                                     const std::string& status = entry.document.status;
                                     // As hasUnsentTitle: a refused or cancelled document never counts.
                                     row.unsent = entry.buyerSigned && status != kStatusSigned &&
                                                  status != kStatusCompleted && status != kStatusRejected &&
                                                  status != kStatusCancelled;
                                     row.cancelOffer = parseCancellationOffer(entry.cancelOffer);
                                     row.delivered = entry.archived && entry.sinksMarked;
                                     row.document = std::move(entry.document);
                                 });
    return rows;
}

std::vector<DocumentListRow> EdoService::documentList(const std::string& accountId, int limit) const {
    if (!database_)
        return {};
    return readDocumentList(*database_, documentListQuery(accountId, limit));
}

std::map<std::string, WaitingCounts> EdoService::waitingCounts() const {
    if (!database_ || !database_->isOpen())
        return {};
    return database_->waitingCounts(now());
}

bool EdoService::deliverSigned(int64_t documentId, OpStatus& status) {
    status.clear();
    if (!databaseReady(status))
        return false;
    if (documentId <= 0 || !database_ || !database_->isOpen()) {
        setStatus(status, CodeNotPossible, "Документ не выбран.", "");
        return false;
    }
    const bool archived = database_->isReceiptDelivered(documentId);
    if (archived && !pendingSinks(documentId)) {
        setStatus(status, CodeNotPossible, "Принятое по этому документу уже передано.", "");
        return false;
    }
    const auto stored = database_->document(documentId);
    if (!stored || !stored->direction) {
        setStatus(status, CodeNotPossible, "Документ не найден среди входящих.", "");
        return false;
    }
    std::vector<uint8_t> xml;
    std::string encoding;
    if (!database_->documentXml(documentId, xml, encoding) || xml.empty()) {
        setStatus(status, CodeBadInput, "Документ не найден в базе.", "");
        return false;
    }
    UpdDocument parsed;
    if (!parseUpd(std::move(xml), parsed, status))
        return false;
    ReconciliationSession session(std::move(parsed), itemCatalog_.get());
    session.receiptId = std::to_string(documentId);
    session.organization = organizationFor(stored->operatorId);
    session.checkMode = CheckSampling;
    const bool loaded = loadSavedReceipt(session, documentId);
    bool anyFact = false;
    for (const ReceiptLine& line : session.lines)
        anyFact = anyFact || line.qtyFact > 0;
    if (!loaded || !anyFact) {
        // Nothing was accepted by hand: every line as the document says.
        const int mode = session.checkMode;
        session.checkMode = CheckSampling;
        session.acceptAll();
        session.checkMode = mode;
    }
    ReceiptSnapshot snap = session.snapshot();
    snap.signedAt = now();
    // Sinks that already took this receipt are not given it again; the
    // archive among them keeps the receipt it recorded at signing.
    deliverToSinks(snap, documentId, archived);
    // The archive's record is what makes the receipt count as delivered:
    // when it could not be written, the delivery is not claimed (no
    // "delivered" row either) and can be repeated.
    if (!archived && !database_->isReceiptDelivered(documentId)) {
        setStatus(status, CodeOutputUnavailable,
                  "Принятое не записано в архив программы — передайте его ещё раз позже.",
                  database_->lastError());
        return false;
    }
    std::vector<std::string> missed;
    if (stored->status == kStatusCompleted)
        noteUnrecorded(database_->setDocumentStatus(documentId, kStatusCompleted), "статус «завершён»",
                       missed);
    noteUnrecorded(database_->audit("receipt", documentId, "delivered", config_.auditUser, snap.number),
                   "запись журнала о передаче", missed);
    reportUnrecorded(*this, "Документ " + snap.number + ": ", "Принятое передано", missed, "");
    say("Документ " + snap.number + ": принятое передано в учёт.");
    return true;
}

} // namespace edo
