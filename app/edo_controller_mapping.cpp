// Item mapping of the opened document's lines: catalog candidates, search
// by name, binding a line (remembering the supplier's mapping), creating an
// item from a line, and doing that for every unmapped line in one pass.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/core/dates.h"
#include "edo/core/item_catalog.h"
#include "edo/core/local_database.h"
#include "edo/core/money.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace brevanta::app {

using namespace edoctl;

namespace {

QVariantList candidateRecords(const std::vector<edo::ItemCandidate>& candidates) {
    QVariantList list;
    for (const edo::ItemCandidate& candidate : candidates) {
        QVariantMap map;
        map.insert(QStringLiteral("ref"), qs(candidate.item.ref));
        map.insert(QStringLiteral("name"), qs(candidate.item.name));
        map.insert(QStringLiteral("sku"), qs(candidate.item.sku));
        map.insert(QStringLiteral("gtin"), qs(candidate.item.gtin));
        map.insert(QStringLiteral("price"), qs(edo::formatMoney(candidate.item.price)));
        map.insert(QStringLiteral("confidence"), candidate.score);
        map.insert(QStringLiteral("reason"), qs(candidate.reason));
        list.append(map);
    }
    return list;
}

} // namespace

QVariantList EdoController::itemCandidates(int lineNo) {
    Entry entry(*this);
    if (!entry || !service_->openSession)
        return {};
    edo::OpStatus status;
    return candidateRecords(service_->openSession->itemCandidates(lineNo, status));
}

QVariantList EdoController::searchItems(const QString& query) {
    Entry entry(*this);
    const QString text = query.trimmed();
    if (!entry || !service_->itemCatalog() || text.isEmpty())
        return {};
    edo::ItemQuery byName;
    byName.name = us(text);
    edo::OpStatus status;
    return candidateRecords(service_->itemCatalog()->findCandidates(byName, status));
}

void EdoController::mapLine(int lineNo, const QString& ref, const QString& name, double unitRatio) {
    Entry entry(*this);
    edo::ReconciliationSession* session = service_->openSession.get();
    if (!entry || !session || openDocumentAnswered())
        return;
    const std::string item = us(ref.trimmed());
    if (item.empty()) {
        emit message(QStringLiteral("Не выбрана позиция справочника."));
        return;
    }
    const double ratio = unitRatio > 0 ? unitRatio : 1.0;
    dropScanError();
    // The session binds the line and remembers the supplier's mapping.
    session->mapLine(lineNo, item, us(name.trimmed()), ratio);
    saveOpenReceipt();
    rebuildOpenDocument(lineNo);
    emit message(QStringLiteral("Строка %1 сопоставлена: %2").arg(session->sellerLineNo(lineNo)).arg(name));
}

edo::CatalogItem EdoController::itemForLine(const edo::ReconciliationSession& session,
                                            const edo::ReceiptLine& line) const {
    // The key is the line's place: found at once, not by a search through
    // the document for each of its lines.
    const std::vector<edo::UpdLine>& lines = session.document.lines;
    const edo::UpdLine* source = nullptr;
    if (line.lineNo >= 1 && static_cast<size_t>(line.lineNo) <= lines.size() &&
        lines[static_cast<size_t>(line.lineNo) - 1].lineNo == line.lineNo)
        source = &lines[static_cast<size_t>(line.lineNo) - 1];
    for (size_t i = 0; !source && i < lines.size(); ++i) {
        if (lines[i].lineNo == line.lineNo)
            source = &lines[i];
    }
    edo::CatalogItem item;
    item.name = line.supplierName;
    // A line the seller left without a name makes a card the clerk can find.
    if (item.name.find_first_not_of(" \t\r\n") == std::string::npos) {
        // The line's number first: the catalog cuts long names at the end.
        const edo::UpdDocument& document = session.document;
        std::string origin =
            "строки " + std::to_string(line.sellerLineNo) + " документа № " + document.number;
        if (document.date > 0)
            origin += " от " + edo::formatDate(document.date);
        if (!document.seller.name.empty())
            origin += " (" + document.seller.name + ")";
        item.name = edo::unnamedItemName(line.gtin, origin);
    }
    item.sku = line.supplierSku;
    item.gtin = line.gtin;
    item.price = line.price;
    item.vatRate = line.vatRate.empty() ? "20" : line.vatRate;
    if (source) {
        item.fullName = source->fullName;
        item.unitOkei = source->okei.empty() ? "796" : source->okei;
        item.tnved = source->tnved;
        item.countryCode = source->countryCode.empty() ? "643" : source->countryCode;
        item.isMarked = !source->codes.empty() || !source->rawCodes.empty() || !source->packages.empty() ||
                        source->noCodes;
    }
    return item;
}

void EdoController::createItemForLine(int lineNo) {
    Entry entry(*this);
    edo::ReconciliationSession* session = service_->openSession.get();
    const std::shared_ptr<edo::IItemCatalog>& catalog = service_->itemCatalog();
    if (!entry || !session || !catalog || openDocumentAnswered())
        return;
    if (!catalog->writable()) {
        emit message(QStringLiteral("Справочник только для чтения: карточку заводит товароучётная система."));
        return;
    }
    const edo::ReceiptLine* line = session->lineByNo(lineNo);
    if (!line)
        return;
    const edo::CatalogItem item = itemForLine(*session, *line);
    // The line is bound under the card's name, which a nameless line gets
    // from the card.
    const QString lineName = qs(item.name);
    edo::OpStatus status;
    const std::string ref = catalog->createItem(item, status);
    if (status.code != 0 || ref.empty()) {
        tellFailure(QStringLiteral("Карточка не заведена: ") + qs(status.message));
        return;
    }
    mapLine(lineNo, qs(ref), lineName, 1.0);
}

void EdoController::createItemsForUnmapped() {
    Entry entry(*this);
    edo::ReconciliationSession* session = service_->openSession.get();
    const std::shared_ptr<edo::IItemCatalog> catalog = service_->itemCatalog();
    if (!entry || !session || !catalog || openDocumentAnswered())
        return;
    if (!catalog->writable()) {
        emit message(QStringLiteral("Справочник только для чтения: карточки заводит товароучётная система."));
        return;
    }
    auto batch = std::make_unique<ItemBatch>();
    for (size_t at = 0; at < session->lines.size(); ++at) {
        const edo::ReceiptLine& line = session->lines[at];
        if (!line.service && line.itemRef.empty())
            batch->jobs.push_back({line.lineNo, line.sellerLineNo, at, itemForLine(*session, line),
                                   session->document.seller.inn});
    }
    if (batch->jobs.empty()) {
        emit message(QStringLiteral("Все строки уже сопоставлены."));
        return;
    }
    // A receipt stored before has every line in the database: the pass only
    // updates the lines it binds. One never stored is written as the pass
    // goes, each line once, when it is bound or passed over.
    edo::LocalDatabase* database = service_->database();
    if (database && database->isOpen() && database->receiptIdOf(service_->openDocumentId()) > 0)
        batch->written = session->lines.size();
    dropScanError();
    startItemBatch(std::move(batch));
}

void EdoController::stopBatch() {
    if (batch_)
        batch_->stop = true;
}

void EdoController::startItemBatch(std::unique_ptr<ItemBatch> batch) {
    edo::LocalDatabase* database = service_->database();
    batch->began = database && database->exec("BEGIN IMMEDIATE;");
    batch_ = std::move(batch);
    batchProgress_ = QStringLiteral("Заводим карточки: 0 из %1…").arg(batch_->jobs.size());
    emit batchChanged();
    emit busyChanged();
    // A short pass ends within this call; a long one goes on in slices.
    runItemBatch();
}

// One slice: steps until about a frame's worth of time has passed, then the
// window draws before the next slice.
void EdoController::runItemBatch() {
    if (!batch_ || destroying_)
        return;
    ItemBatch& batch = *batch_;
    const std::shared_ptr<edo::IItemCatalog> catalog = service_->itemCatalog();
    edo::ReconciliationSession* session = service_->openSession.get();
    if (batch.bindLines && !session)
        batch.stop = true;
    QElapsedTimer slice;
    slice.start();
    constexpr qint64 kSliceMs = 12;
    // A pass of a few lines ends at once, within the call that started it.
    constexpr size_t kShortPass = 50;
    const bool whole = batch.jobs.size() <= kShortPass;
    // The next slice waits on a timer, not in the queue of posted calls: a
    // call posted at once ran before the window's update that fell due
    // during the slice, so two slices went by between frames. Timers fire
    // in the order they fall due, the window's first.
    const auto later = [this] { QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { runItemBatch(); }); };
    const auto sliceUsed = [&] { return !whole && slice.elapsed() >= kSliceMs / 2; };
    // A receipt never stored is written as the slices go: each slice the
    // lines it is done with, and after a stop the rest in parts of 100, so
    // that it is never written whole in one go; each later save writes only
    // the lines bound since the one before.
    const size_t count = session && batch.bindLines ? session->lines.size() : 0;
    const auto save = [&] {
        edo::OpStatus status;
        service_->saveReceipt(status, batch.written);
        noteReceiptSave(status);
        batch.current = batch.written >= count && status.code == 0;
    };
    const auto writeParts = [&](qint64 budgetMs) {
        constexpr size_t kPart = 100;
        const size_t from = batch.written;
        while (batch.written < count && (whole || batch.written == from || slice.elapsed() < budgetMs)) {
            batch.written = std::min(count, batch.written + kPart);
            save();
        }
    };
    if (batch.step == ItemBatch::Step::Lines) {
        // At least one line in every slice, however slow the machine; the
        // last third of the slice is left for saving what it bound.
        const size_t first = batch.next;
        while (!batch.stop && batch.next < batch.jobs.size() && catalog &&
               (whole || batch.next == first || slice.elapsed() < kSliceMs * 2 / 3)) {
            const ItemBatch::Job& job = batch.jobs[batch.next++];
            std::string ref;
            std::string name = job.item.name;
            if (!job.item.gtin.empty()) {
                edo::ItemQuery byGtin;
                byGtin.gtin = job.item.gtin;
                edo::OpStatus status;
                const std::vector<edo::ItemCandidate> found = catalog->findCandidates(byGtin, status);
                if (!found.empty() && found.front().score >= 1.0) {
                    ref = found.front().item.ref;
                    name = found.front().item.name;
                    ++batch.linked;
                }
            }
            if (ref.empty()) {
                edo::OpStatus status;
                ref = catalog->createItem(job.item, status);
                if (status.code != 0 || ref.empty()) {
                    batch.failedLines.push_back(job.sellerLineNo);
                    if (batch.firstFailure.empty())
                        batch.firstFailure = status.message.empty() ? "карточка не создана" : status.message;
                    continue;
                }
                ++batch.created;
            }
            if (batch.bindLines) {
                session->mapLine(job.lineNo, ref, name, 1.0);
                batch.bound.push_back(job.lineNo);
                // Its record now, within the slice's time: the last rebuild
                // then reuses every record instead of making 2,000 at once.
                refreshLineRecord(job.lineNo);
            } else {
                edo::OpStatus ignored;
                catalog->saveMapping(job.supplierInn, job.item.sku, job.item.gtin, ref, 1.0, ignored);
            }
        }
        // The slice's bindings go into the receipt now, with the lines before
        // the next one to bind: the last save then writes next to nothing,
        // the saves are spread over the frames, and a line never stored is
        // written once, already bound.
        if (batch.bindLines && session) {
            const size_t done = batch.next < batch.jobs.size() ? batch.jobs[batch.next].at : count;
            if (batch.saved < batch.bound.size() || batch.written < done) {
                batch.saved = batch.bound.size();
                batch.written = std::max(batch.written, std::min(done, count));
                save();
            }
        }
        if (!batch.stop && batch.next < batch.jobs.size() && catalog) {
            batchProgress_ =
                QStringLiteral("Заводим карточки: %1 из %2…").arg(batch.next).arg(batch.jobs.size());
            emit batchChanged();
            return later();
        }
        batch.step = batch.bindLines && session ? ItemBatch::Step::Save : ItemBatch::Step::Commit;
        if (sliceUsed())
            return later();
    }
    if (batch.step == ItemBatch::Step::Save) {
        // The parts not written yet (a pass stopped early), then the
        // receipt whole with its bindings, in the same transaction, unless
        // the last save stored it so (a pass that ran to its end): that
        // save compared every line again and wrote nothing.
        writeParts(kSliceMs);
        if (batch.written < count)
            return later();
        if (!batch.current)
            saveOpenReceipt();
        batch.step = ItemBatch::Step::Commit;
        if (sliceUsed())
            return later();
    }
    if (batch.step == ItemBatch::Step::Commit) {
        commitItemBatch();
        batch.step = ItemBatch::Step::Finish;
        if (sliceUsed())
            return later();
    }
    finishItemBatch();
}

void EdoController::commitItemBatch() {
    ItemBatch& batch = *batch_;
    edo::LocalDatabase* database = service_->database();
    const bool began = batch.began;
    batch.began = false;
    if (!began || !database || database->exec("COMMIT;"))
        return;
    batch.refusal = database->lastError();
    database->exec("ROLLBACK;");
    batch.kept = false;
    // Nothing of the pass is in the database: the lines are unbound again.
    if (edo::ReconciliationSession* session = service_->openSession.get()) {
        for (int lineNo : batch.bound) {
            if (edo::ReceiptLine* line = session->lineByNo(lineNo)) {
                line->itemRef.clear();
                line->itemName.clear();
                line->unitRatio = 1.0;
            }
        }
    }
}

void EdoController::finishItemBatch() {
    std::unique_ptr<ItemBatch> batch = std::move(batch_);
    batchProgress_.clear();
    if (!batch->kept)
        emit message(QStringLiteral("Карточки не заведены: база программы не приняла запись (%1).")
                         .arg(qs(batch->refusal)));
    emit batchChanged();
    emit busyChanged();
    // A pass that was kept has every bound line's record made already; one
    // rolled back unbound them again.
    if (batch->bindLines && service_->openSession)
        rebuildOpenDocument(std::nullopt, batch->kept);
    if (batch->kept) {
        const size_t left = batch->jobs.size() - std::min(batch->next, batch->jobs.size());
        QString report = batch->stop && left > 0 ? QStringLiteral("Остановлено. ") : QString();
        report += QStringLiteral("Заведено карточек: %1").arg(batch->created);
        if (batch->linked != 0)
            report += QStringLiteral(", привязано к уже заведённым: %1").arg(batch->linked);
        if (!batch->failedLines.empty()) {
            QStringList numbers;
            for (size_t i = 0; i < batch->failedLines.size() && i < 10; ++i)
                numbers << QString::number(batch->failedLines[i]);
            if (batch->failedLines.size() > 10)
                numbers << QStringLiteral("…");
            report += QStringLiteral("; не удалось: %1 (строки %2: %3)")
                          .arg(batch->failedLines.size())
                          .arg(numbers.join(QStringLiteral(", ")), qs(batch->firstFailure));
        }
        if (left > 0)
            report += QStringLiteral("; не обработано строк: %1").arg(left);
        emit message(report);
    }
    // Scans and calls that waited for the pass.
    afterCalls();
}

int EdoController::unmappedCount() {
    Entry entry(*this);
    if (!entry || !service_->openSession)
        return 0;
    return service_->openSession->unmappedCount();
}

bool EdoController::catalogWritable() {
    Entry entry(*this);
    return entry && service_->itemCatalog() && service_->itemCatalog()->writable();
}

} // namespace brevanta::app
