#pragma once
// The exchange core's view of the organisation's item catalog: matching a
// document line to catalog items, reading and creating items, and the
// remembered supplier mappings with their unit ratios.
#include <optional>
#include <string>
#include <vector>

#include "edo/core/op_status.h"
#include "edo/core/records.h"

namespace edo {

// What a document line offers for matching; each text may be empty.
struct ItemQuery {
    std::string gtin;
    std::string ean13;
    std::string sku; // the supplier's article
    std::string supplierInn;
    std::string name; // the supplier's goods name
};

// One catalog item that may stand for a document line.
struct ItemCandidate {
    CatalogItem item;
    double score = 0.0; // 0 to 1
    std::string reason; // how it was found, for the user
};

// The item a line is mapped to without asking anyone: the best candidate
// when it is a sure one, with the remembered unit ratio for the line. A line
// keeps only the item's key and name, and a document's thousands of matches
// carry no more.
struct SureMatch {
    size_t query = 0;    // the place of its query among those asked
    std::string itemRef; // the item's key
    std::string itemName;
    double unitRatio = 1.0;
};

// Candidates from this score on are sure.
inline constexpr double kSureScore = 0.999;

class IItemCatalog {
public:
    virtual ~IItemCatalog() = default;
    virtual std::vector<ItemCandidate> findCandidates(const ItemQuery& query, OpStatus& status) = 0;
    virtual std::optional<CatalogItem> getItem(const std::string& ref, OpStatus& status) = 0;
    virtual std::string createItem(const CatalogItem& item, OpStatus& status) = 0;
    virtual void updateItem(const CatalogItem& item, OpStatus& status) = 0;
    virtual void saveMapping(const std::string& supplierInn, const std::string& supplierSku,
                             const std::string& gtin, const std::string& itemRef, double unitRatio,
                             OpStatus& status) = 0;
    virtual double unitRatio(const std::string& supplierInn, const std::string& supplierSku,
                             const std::string& gtin) = 0;
    virtual bool writable() = 0;
    virtual std::string title() = 0;

    // The sure matches of the queries, in the queries' order, each naming
    // its query; a query whose best candidate is not sure has none. A
    // document's lines are matched in one call: a catalog that can answer
    // many queries at once does so.
    virtual std::vector<SureMatch> sureMatches(const std::vector<ItemQuery>& queries) {
        std::vector<SureMatch> matches;
        for (size_t i = 0; i < queries.size(); ++i) {
            const ItemQuery& query = queries[i];
            OpStatus ignored;
            std::vector<ItemCandidate> found = findCandidates(query, ignored);
            if (found.empty() || found.front().score < kSureScore)
                continue;
            SureMatch& match = matches.emplace_back();
            match.query = i;
            match.itemRef = std::move(found.front().item.ref);
            match.itemName = std::move(found.front().item.name);
            match.unitRatio = unitRatio(query.supplierInn, query.sku, query.gtin);
        }
        return matches;
    }

    // Whether each of refs names an item of the catalog, as getItem finds
    // it, in the order of refs. A catalog that can look many up at once
    // does so.
    virtual std::vector<bool> existingItems(const std::vector<std::string>& refs) {
        std::vector<bool> found(refs.size(), false);
        for (size_t i = 0; i < refs.size(); ++i) {
            OpStatus ignored;
            found[i] = getItem(refs[i], ignored).has_value();
        }
        return found;
    }
};

} // namespace edo
