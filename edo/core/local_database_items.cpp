// Counterparties, the local item catalog and supplier mappings.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "edo/core/dates.h"
#include "edo/core/json.h"
#include "edo/core/local_database.h"
#include "edo/core/local_database_internal.h"

namespace edo {

namespace {

// The item's columns as readItem reads them.
const char* const kItemColumns =
    "id,name,IFNULL(full_name,''),IFNULL(sku,''),IFNULL(unit_okei,'796'),IFNULL(vat_rate,'20'),"
    "IFNULL(gtin,''),IFNULL(ean13,''),IFNULL(tnved,''),IFNULL(country_code,'643'),is_marked,"
    "IFNULL(marking_group,''),price";
const std::string kItemHead = std::string("SELECT ") + kItemColumns + " FROM item ";

// The items of a GTIN.
const char* const kByGtin = "WHERE gtin=?1 LIMIT 5;";

// A document's lines matched at once, each statement walking the same
// indexes for every line inside one run instead of one run a line. ?1 is a
// JSON array of the lines' GTINs: the items of each, by line.
// Only the item's key and name are read: a match carries no more.
const char* const kItemsByGtins =
    "SELECT item.id,item.name,q.line FROM (SELECT key AS line,value AS wanted FROM json_each(?1)) AS q "
    "CROSS JOIN item WHERE q.wanted<>'' AND item.gtin=q.wanted;";
// The rows of the unit ratios remembered for the seller ?1, ?2 a JSON array
// of articles and ?3 one of GTINs, by line: each line's rows of its article
// and of its GTIN, each found by their index (one condition over both made
// SQLite read every row the seller has, for every line, and a document whose
// every line is mapped, as «Завести все» leaves it, took the square of its
// lines to open), with what orders them (NULL first).
const char* const kUnitRatios =
    "SELECT q.key,c.kpp IS NOT NULL,IFNULL(c.kpp,''),c.id,"
    "m.supplier_sku IS NOT NULL,IFNULL(m.supplier_sku,''),"
    "m.id,m.unit_ratio FROM json_each(?2) AS q CROSS JOIN counterparty c CROSS JOIN supplier_item_map m "
    "WHERE q.value<>'' AND c.inn=?1 AND m.counterparty_id=c.id AND m.supplier_sku=q.value "
    "UNION ALL "
    "SELECT q.key,c.kpp IS NOT NULL,IFNULL(c.kpp,''),c.id,"
    "m.supplier_sku IS NOT NULL,IFNULL(m.supplier_sku,''),"
    "m.id,m.unit_ratio FROM json_each(?3) AS q CROSS JOIN supplier_item_map m CROSS JOIN counterparty c "
    "WHERE q.value<>'' AND m.gtin=q.value AND c.id=m.counterparty_id AND c.inn=?1;";

// A JSON array of the texts text(0) … text(count - 1), written straight
// out rather than built as a tree first: it holds a document's every line,
// at every opening.
template <typename Text> std::string jsonTexts(size_t count, const Text& text) {
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        out += quoteJson(text(i));
    }
    out += ']';
    return out;
}

CatalogItem readItem(const Statement& row) {
    CatalogItem item;
    item.ref = std::to_string(row.columnInt64(0));
    item.name = row.columnText(1);
    item.fullName = row.columnText(2);
    item.sku = row.columnText(3);
    item.unitOkei = row.columnText(4);
    item.vatRate = row.columnText(5);
    item.gtin = row.columnText(6);
    item.ean13 = row.columnText(7);
    item.tnved = row.columnText(8);
    item.countryCode = row.columnText(9);
    item.isMarked = row.columnInt64(10) != 0;
    item.markingGroup = row.columnText(11);
    item.price = row.columnInt64(12);
    return item;
}

// The unit ratio remembered for each of `asked` (lines of seller `inn`):
// that of the first row of its article or its GTIN (neither when empty), the
// rows taken by the seller's KPP, then by article, oldest first; none
// without a row.
std::vector<std::optional<double>> rememberedRatios(sqlite3* db, const std::string& inn,
                                                    const std::vector<const ItemQuery*>& asked) {
    std::vector<std::optional<double>> ratios(asked.size());
    // A seller none of whose goods were ever mapped (known goods from a new
    // seller) remembers no ratio: the statement over every line is not run.
    Statement remembers(db, "SELECT EXISTS(SELECT 1 FROM counterparty c JOIN supplier_item_map m ON "
                            "m.counterparty_id=c.id WHERE c.inn=?1);");
    remembers.bindText(1, inn);
    if (remembers.step() && remembers.columnInt64(0) == 0)
        return ratios;
    using Order = std::tuple<int64_t, std::string, int64_t, int64_t, std::string, int64_t>;
    std::vector<std::optional<std::pair<Order, double>>> first(asked.size());
    Statement rows(db, kUnitRatios);
    rows.bindText(1, inn)
        .bindText(2, jsonTexts(asked.size(), [&](size_t i) -> const std::string& { return asked[i]->sku; }))
        .bindText(3, jsonTexts(asked.size(), [&](size_t i) -> const std::string& { return asked[i]->gtin; }));
    while (rows.step()) {
        const auto at = static_cast<size_t>(rows.columnInt64(0));
        if (at >= first.size())
            continue;
        Order order{rows.columnInt64(1), rows.columnText(2), rows.columnInt64(3),
                    rows.columnInt64(4), rows.columnText(5), rows.columnInt64(6)};
        if (!first[at] || order < first[at]->first)
            first[at].emplace(std::move(order), rows.columnDouble(7));
    }
    for (size_t at = 0; at < asked.size(); ++at) {
        if (first[at])
            ratios[at] = first[at]->second;
    }
    return ratios;
}

// ASCII letters only, byte by byte, as SQLite's lower() and LIKE fold them.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A text matched literally by LIKE ... ESCAPE '\'.
std::string escapeLike(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void bindItemCard(Statement& statement, int first, const CatalogItem& item) {
    statement.bindText(first, item.name).bindText(first + 1, item.fullName).bindText(first + 2, item.sku);
    statement.bindText(first + 3, item.unitOkei)
        .bindText(first + 4, item.vatRate)
        .bindText(first + 5, item.gtin);
    statement.bindText(first + 6, item.ean13)
        .bindText(first + 7, item.tnved)
        .bindText(first + 8, item.countryCode);
    statement.bindInt64(first + 9, item.isMarked ? 1 : 0).bindText(first + 10, item.markingGroup);
    statement.bindInt64(first + 11, item.price);
}

} // namespace

std::vector<CatalogItem> LocalDatabase::searchItems(const std::string& query, int limit) {
    std::vector<CatalogItem> items;
    Statement select(db_,
                     std::string(kItemHead) +
                         "WHERE ?1='' OR lower(name) LIKE ?2 OR sku LIKE ?2 OR gtin LIKE ?2 OR ean13 LIKE ?2 "
                         "ORDER BY name LIMIT ?3;");
    select.bindText(1, query).bindText(2, "%" + asciiLower(query) + "%").bindInt64(3, limit);
    while (select.step())
        items.push_back(readItem(select));
    return items;
}

std::vector<ItemCandidate> LocalDatabase::findItems(const ItemQuery& query) {
    std::vector<ItemCandidate> candidates;
    auto collect = [&](Statement& select, double score, const char* reason) {
        while (select.step()) {
            CatalogItem item = readItem(select);
            const bool known = std::any_of(candidates.begin(), candidates.end(),
                                           [&](const ItemCandidate& c) { return c.item.ref == item.ref; });
            if (!known)
                candidates.push_back({std::move(item), score, reason});
        }
    };
    if (!query.gtin.empty()) {
        Statement select(db_, kItemHead + kByGtin);
        select.bindText(1, query.gtin);
        collect(select, 1.0, "по GTIN");
    }
    if (!query.supplierInn.empty() && (!query.sku.empty() || !query.gtin.empty())) {
        // An empty article or GTIN matches nothing: a mapping saved without
        // an article must not catch every line of the supplier without one.
        Statement select(db_,
                         std::string(kItemHead) +
                             "WHERE id IN (SELECT CAST(m.item_ref AS INTEGER) FROM supplier_item_map m JOIN "
                             "counterparty c ON c.id=m.counterparty_id WHERE c.inn=?1 AND "
                             "((?2<>'' AND m.supplier_sku=?2) OR (?3<>'' AND m.gtin=?3))) LIMIT 5;");
        select.bindText(1, query.supplierInn).bindText(2, query.sku).bindText(3, query.gtin);
        collect(select, 0.95, "по сохранённому соответствию");
    }
    if (!query.ean13.empty()) {
        Statement select(db_, kItemHead + "WHERE ean13=?1 LIMIT 5;");
        select.bindText(1, query.ean13);
        collect(select, 0.9, "по штрихкоду");
    }
    if (!query.sku.empty()) {
        Statement select(db_, kItemHead + "WHERE sku=?1 LIMIT 5;");
        select.bindText(1, query.sku);
        collect(select, 0.7, "по артикулу");
    }
    if (!query.name.empty()) {
        // The seller's name is looked for as written: its '%' and '_' are no wildcards.
        Statement select(db_, kItemHead + "WHERE lower(name) LIKE ?1 ESCAPE '\\' LIMIT 8;");
        select.bindText(1, "%" + escapeLike(asciiLower(query.name)) + "%");
        collect(select, 0.4, "по наименованию");
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ItemCandidate& a, const ItemCandidate& b) { return a.score > b.score; });
    return candidates;
}

std::vector<SureMatch> LocalDatabase::sureItems(const std::vector<ItemQuery>& queries) {
    std::vector<SureMatch> matches;
    if (!db_ || queries.empty())
        return matches;
    const ReadTransaction reading(db_);
    // Only a GTIN finds a sure candidate (the others score below it), and
    // the first item of the GTIN is the first of findItems: the lowest id.
    // Each line's match is made as its rows come, and made again only for a
    // lower id: a place made ready beforehand for every line's whole item
    // (two megabytes for 5,000 lines) cost as much as the statement itself
    // while that memory was fresh.
    matches.reserve(queries.size());
    std::vector<size_t> matchOf(queries.size(), SIZE_MAX); // each line's place among the matches
    std::vector<int64_t> idOf;                             // each match's item id
    idOf.reserve(queries.size());
    Statement items(db_, kItemsByGtins);
    items.bindText(
        1, jsonTexts(queries.size(), [&](size_t i) -> const std::string& { return queries[i].gtin; }));
    while (items.step()) {
        const auto line = static_cast<size_t>(items.columnInt64(2));
        const int64_t id = items.columnInt64(0);
        if (line >= queries.size())
            continue;
        SureMatch* match = nullptr;
        if (matchOf[line] == SIZE_MAX) {
            matchOf[line] = matches.size();
            idOf.push_back(id);
            match = &matches.emplace_back();
            match->query = line;
        } else if (id < idOf[matchOf[line]]) {
            idOf[matchOf[line]] = id;
            match = &matches[matchOf[line]];
        }
        if (match) {
            match->itemRef = std::to_string(id);
            match->itemName = items.columnText(1);
        }
    }
    // In the queries' order, as the rows come when each line's GTIN is
    // looked up in turn.
    const auto byQuery = [](const SureMatch& a, const SureMatch& b) { return a.query < b.query; };
    if (!std::is_sorted(matches.begin(), matches.end(), byQuery))
        std::sort(matches.begin(), matches.end(), byQuery);
    // The ratio remembered for the lines matched: one statement for each
    // seller (a document has one).
    std::map<std::string, std::vector<SureMatch*>> bySeller;
    for (SureMatch& match : matches)
        bySeller[queries[match.query].supplierInn].push_back(&match);
    for (const auto& [inn, sellers] : bySeller) {
        std::vector<const ItemQuery*> asked;
        asked.reserve(sellers.size());
        for (const SureMatch* match : sellers)
            asked.push_back(&queries[match->query]);
        const std::vector<std::optional<double>> found = rememberedRatios(db_, inn, asked);
        for (size_t at = 0; at < sellers.size(); ++at)
            sellers[at]->unitRatio = found[at].value_or(1.0);
    }
    return matches;
}

std::vector<bool> LocalDatabase::existingItems(const std::vector<std::string>& refs) {
    std::vector<bool> found(refs.size(), false);
    if (refs.empty())
        return found;
    // One statement for all refs: each is compared with the item's key as
    // item() compares it, and named by its place among them.
    Statement select(db_, "SELECT ref.key FROM json_each(?1) AS ref "
                          "WHERE EXISTS (SELECT 1 FROM item WHERE item.id=ref.value);");
    select.bindText(1, jsonTexts(refs.size(), [&](size_t i) -> const std::string& { return refs[i]; }));
    while (select.step()) {
        const int64_t at = select.columnInt64(0);
        if (at >= 0 && static_cast<size_t>(at) < found.size())
            found[static_cast<size_t>(at)] = true;
    }
    return found;
}

std::optional<CatalogItem> LocalDatabase::item(const std::string& ref) {
    Statement select(db_, kItemHead + "WHERE id=?1;");
    select.bindText(1, ref);
    if (!select.step())
        return std::nullopt;
    return readItem(select);
}

std::string LocalDatabase::insertItem(const CatalogItem& item) {
    Statement insert(db_,
                     "INSERT INTO item(name,full_name,sku,unit_okei,vat_rate,gtin,ean13,tnved,country_code,"
                     "is_marked,marking_group,price,created_from,created_at) "
                     "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,'upd',?13);");
    bindItemCard(insert, 1, item);
    insert.bindInt64(13, now());
    if (!run(insert))
        return {};
    return std::to_string(sqlite3_last_insert_rowid(db_));
}

bool LocalDatabase::updateItem(const CatalogItem& item) {
    if (item.ref.empty())
        return false;
    Statement update(db_,
                     "UPDATE item SET name=?2,full_name=?3,sku=?4,unit_okei=?5,vat_rate=?6,gtin=?7,ean13=?8,"
                     "tnved=?9,country_code=?10,is_marked=?11,marking_group=?12,price=?13 WHERE id=?1;");
    update.bindText(1, item.ref);
    bindItemCard(update, 2, item);
    return run(update);
}

bool LocalDatabase::deleteItem(const std::string& ref) {
    if (ref.empty())
        return false;
    Statement maps(db_, "DELETE FROM supplier_item_map WHERE item_ref=?1;");
    maps.bindText(1, ref);
    if (!run(maps))
        return false;
    Statement remove(db_, "DELETE FROM item WHERE id=?1;");
    remove.bindText(1, ref);
    return run(remove);
}

int64_t LocalDatabase::upsertCounterparty(const PartyInfo& party) {
    if (party.inn.empty() && party.name.empty())
        return 0;
    Statement upsert(db_, "INSERT INTO counterparty(inn,kpp,name,edo_id,address_gar,created_at) "
                          "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(inn,kpp) DO UPDATE SET name=excluded.name, "
                          "edo_id=excluded.edo_id;");
    upsert.bindText(1, party.inn).bindText(2, party.kpp).bindText(3, party.name).bindText(4, party.edoId);
    upsert.bindText(5, party.address).bindInt64(6, now());
    if (!run(upsert))
        return 0;
    Statement select(db_, "SELECT id FROM counterparty WHERE inn=?1 AND IFNULL(kpp,'')=?2;");
    select.bindText(1, party.inn).bindText(2, party.kpp);
    return select.step() ? select.columnInt64(0) : 0;
}

int LocalDatabase::checkModeFor(const PartyInfo& party) {
    Statement select(db_, "SELECT default_check_mode FROM counterparty WHERE inn=?1 AND IFNULL(kpp,'')=?2;");
    select.bindText(1, party.inn).bindText(2, party.kpp);
    if (select.step())
        return parseCheckMode(select.columnText(0));
    return parseCheckMode(setting("default_check_mode", "sampling"));
}

bool LocalDatabase::setCheckMode(const PartyInfo& party, int mode) {
    if (upsertCounterparty(party) == 0)
        return false;
    Statement update(db_,
                     "UPDATE counterparty SET default_check_mode=?3 WHERE inn=?1 AND IFNULL(kpp,'')=?2;");
    update.bindText(1, party.inn).bindText(2, party.kpp).bindText(3, checkModeName(mode));
    return run(update);
}

bool LocalDatabase::saveSupplierMapping(const std::string& supplierInn, const std::string& supplierSku,
                                        const std::string& gtin, const std::string& itemRef,
                                        double unitRatio) {
    if (supplierInn.empty())
        return false;
    int64_t counterpartyId = 0;
    {
        Statement select(db_, "SELECT id FROM counterparty WHERE inn=?1 AND IFNULL(kpp,'')='';");
        select.bindText(1, supplierInn);
        if (select.step())
            counterpartyId = select.columnInt64(0);
    }
    if (counterpartyId == 0) {
        Statement insert(db_, "INSERT INTO counterparty(inn,kpp,name,edo_id,address_gar,created_at) "
                              "VALUES(?1,'',?1,'','',?2);");
        insert.bindText(1, supplierInn).bindInt64(2, now());
        if (!run(insert))
            return false;
        counterpartyId = sqlite3_last_insert_rowid(db_);
    }
    // The row of the same article and GTIN goes: the index of the pair finds
    // it, a document's every line having a row of its own.
    Statement remove(db_, "DELETE FROM supplier_item_map WHERE counterparty_id=?1 AND "
                          "IFNULL(supplier_sku,'')=?2 AND IFNULL(gtin,'')=?3;");
    remove.bindInt64(1, counterpartyId).bindText(2, supplierSku).bindText(3, gtin);
    if (!run(remove))
        return false;
    Statement insert(db_,
                     "INSERT INTO supplier_item_map(counterparty_id,supplier_sku,gtin,item_ref,unit_ratio,"
                     "created_at) VALUES(?1,?2,?3,?4,?5,?6);");
    insert.bindInt64(1, counterpartyId).bindText(2, supplierSku).bindText(3, gtin).bindText(4, itemRef);
    insert.bindDouble(5, unitRatio).bindInt64(6, now());
    return run(insert);
}

double LocalDatabase::unitRatio(const std::string& supplierInn, const std::string& supplierSku,
                                const std::string& gtin) {
    if (!db_)
        return 1.0;
    ItemQuery query;
    query.sku = supplierSku;
    query.gtin = gtin;
    return rememberedRatios(db_, supplierInn, {&query}).front().value_or(1.0);
}

} // namespace edo
