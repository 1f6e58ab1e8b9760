/*
 * Puts the document database behind the general item catalog interface, so that code working with
 * IItemCatalog need not know where items are kept. The object holds nothing but a pointer to the
 * database; items and supplier mappings live there.
 */
#pragma once
// The organisation's own item catalog, kept in the document database.
#include "edo/core/item_catalog.h"

namespace edo {

// Declared, not included: a pointer is all this header needs, and its users are spared the
// database's own header.
class LocalDatabase;

class LocalItemCatalog : public IItemCatalog {
public:
    // The database is not owned and must outlive the catalog.
    explicit LocalItemCatalog(LocalDatabase* db);

    std::vector<ItemCandidate> findCandidates(const ItemQuery& query, OpStatus& status) override;
    std::optional<CatalogItem> getItem(const std::string& ref, OpStatus& status) override;
    std::string createItem(const CatalogItem& item, OpStatus& status) override;
    void updateItem(const CatalogItem& item, OpStatus& status) override;
    void saveMapping(const std::string& supplierInn, const std::string& supplierSku, const std::string& gtin,
                     const std::string& itemRef, double unitRatio, OpStatus& status) override;
    double unitRatio(const std::string& supplierInn, const std::string& supplierSku,
                     const std::string& gtin) override;
    std::vector<SureMatch> sureMatches(const std::vector<ItemQuery>& queries) override;
    std::vector<bool> existingItems(const std::vector<std::string>& refs) override;
    bool writable() override;
    std::string title() override;

private:
    // May be null; the methods that use it check first.
    LocalDatabase* db_ = nullptr;
};

} // namespace edo
