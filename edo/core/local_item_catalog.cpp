/*
 * Serves catalog lookups and changes by passing them to the document database, which does the
 * matching and storing. Methods that take a status clear it first, so a message from an earlier
 * call does not linger. Without a database the lookups give neutral answers: nothing found, or a
 * ratio of 1.
 */
#include "edo/core/local_item_catalog.h"

#include "edo/core/local_database.h"

namespace edo {

LocalItemCatalog::LocalItemCatalog(LocalDatabase* db) : db_(db) {}

std::vector<ItemCandidate> LocalItemCatalog::findCandidates(const ItemQuery& query, OpStatus& status) {
    status.clear();
    return db_ ? db_->findItems(query) : std::vector<ItemCandidate>{};
}

std::optional<CatalogItem> LocalItemCatalog::getItem(const std::string& ref, OpStatus& status) {
    status.clear();
    if (ref.empty() || !db_)
        return std::nullopt;
    return db_->item(ref);
}

std::vector<bool> LocalItemCatalog::existingItems(const std::vector<std::string>& refs) {
    // One answer per ref, in both cases, so callers can index the result like refs.
    return db_ ? db_->existingItems(refs) : std::vector<bool>(refs.size(), false);
}

std::string LocalItemCatalog::createItem(const CatalogItem& item, OpStatus& status) {
    status.clear();
    std::string ref = db_ ? db_->insertItem(item) : std::string();
    // An empty ref is the sign of failure; the database's last error goes along as the detail.
    if (ref.empty())
        setStatus(status, CodeNotPossible, "Позиция не создана.", db_ ? db_->lastError() : std::string());
    return ref;
}

void LocalItemCatalog::updateItem(const CatalogItem& item, OpStatus& status) {
    status.clear();
    if (db_)
        db_->updateItem(item);
}

void LocalItemCatalog::saveMapping(const std::string& supplierInn, const std::string& supplierSku,
                                   const std::string& gtin, const std::string& itemRef, double unitRatio,
                                   OpStatus& status) {
    status.clear();
    if (db_)
        db_->saveSupplierMapping(supplierInn, supplierSku, gtin, itemRef, unitRatio);
}

double LocalItemCatalog::unitRatio(const std::string& supplierInn, const std::string& supplierSku,
                                   const std::string& gtin) {
    // 1.0 leaves quantities unchanged when multiplied.
    return db_ ? db_->unitRatio(supplierInn, supplierSku, gtin) : 1.0;
}

std::vector<SureMatch> LocalItemCatalog::sureMatches(const std::vector<ItemQuery>& queries) {
    return db_ ? db_->sureItems(queries) : std::vector<SureMatch>();
}

bool LocalItemCatalog::writable() {
    return true;
}

std::string LocalItemCatalog::title() {
    return "Свой справочник";
}

} // namespace edo
