// Item mapping of the opened document's lines: catalog candidates, search
// by name, binding a line (remembering the supplier's mapping), creating an
// item from a line, and doing that for every unmapped line in one pass.
#include "app/edo_controller.h"
#include "app/edo_controller_internal.h"
#include "edo/core/item_catalog.h"
#include "edo/core/money.h"
#include "edo/service/edo_service.h"
#include "edo/service/reconciliation.h"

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
    // The session binds the first line of that number and remembers its
    // mapping; further lines of the same number are remembered too.
    session->mapLine(lineNo, item, us(name.trimmed()), ratio);
    edo::IItemCatalog* catalog = session->catalog;
    bool first = true;
    for (const edo::ReceiptLine& line : session->lines) {
        if (line.lineNo != lineNo)
            continue;
        if (!first && catalog && catalog->writable()) {
            edo::OpStatus ignored;
            catalog->saveMapping(session->document.seller.inn, line.supplierSku, line.gtin, item, ratio,
                                 ignored);
        }
        first = false;
    }
    service_->saveReceipt();
    rebuildOpenDocument();
    emit message(QStringLiteral("Строка %1 сопоставлена: %2").arg(lineNo).arg(name));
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
    const edo::ReceiptLine* line = nullptr;
    for (const edo::ReceiptLine& candidate : session->lines) {
        if (candidate.lineNo == lineNo)
            line = &candidate;
    }
    if (!line)
        return;
    const edo::UpdLine* source = nullptr;
    for (const edo::UpdLine& candidate : session->document.lines) {
        if (candidate.lineNo == lineNo)
            source = &candidate;
    }
    edo::CatalogItem item;
    item.name = line->supplierName;
    item.sku = line->supplierSku;
    item.gtin = line->gtin;
    item.price = line->price;
    item.vatRate = line->vatRate.empty() ? "20" : line->vatRate;
    if (source) {
        item.fullName = source->fullName;
        item.unitOkei = source->okei.empty() ? "796" : source->okei;
        item.tnved = source->tnved;
        item.countryCode = source->countryCode.empty() ? "643" : source->countryCode;
        item.isMarked = !source->codes.empty() || !source->rawCodes.empty() || !source->packages.empty() ||
                        source->noCodes;
    }
    const QString lineName = qs(line->supplierName);
    edo::OpStatus status;
    const std::string ref = catalog->createItem(item, status);
    if (status.code != 0 || ref.empty()) {
        emit message(QStringLiteral("Карточка не заведена: ") + qs(status.message));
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
    std::vector<std::pair<int, std::string>> unmapped;
    for (const edo::ReceiptLine& line : session->lines) {
        if (!line.service && line.itemRef.empty())
            unmapped.emplace_back(line.lineNo, line.gtin);
    }
    if (unmapped.empty()) {
        emit message(QStringLiteral("Все строки уже сопоставлены."));
        return;
    }
    int created = 0;
    int linked = 0;
    for (const auto& [lineNo, gtin] : unmapped) {
        if (!gtin.empty()) {
            edo::ItemQuery byGtin;
            byGtin.gtin = gtin;
            edo::OpStatus status;
            const std::vector<edo::ItemCandidate> found = catalog->findCandidates(byGtin, status);
            if (!found.empty() && found.front().score >= 1.0) {
                mapLine(lineNo, qs(found.front().item.ref), qs(found.front().item.name), 1.0);
                ++linked;
                continue;
            }
        }
        const int before = unmappedCount();
        createItemForLine(lineNo);
        if (unmappedCount() < before)
            ++created;
    }
    QString report = QStringLiteral("Заведено карточек: %1").arg(created);
    if (linked != 0)
        report += QStringLiteral(", привязано к уже заведённым: %1").arg(linked);
    if (const int left = unmappedCount(); left != 0)
        report += QStringLiteral(". Не удалось: %1 — сопоставьте вручную").arg(left);
    emit message(report);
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
