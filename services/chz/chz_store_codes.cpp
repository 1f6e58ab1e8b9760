// Codes, balance and product names in chz.db, and the stock screen's reads.
#include <map>

#include "services/chz/chz_sql.h"
#include "services/chz/chz_store.h"

namespace brevanta::services::chz {

namespace {

const char kProductUpsert[] =
    "INSERT INTO chz_products (gtin, name, pg) VALUES (?, ?, ?) ON CONFLICT (gtin) DO "
    "UPDATE SET name=excluded.name, pg=excluded.pg";

const char kCodeColumns[] = "cis, package, parent, status, status_ex AS statusEx, introduced, expires, kpp, "
                            "fias AS fiasId";

const char kOsuColumns[] =
    "o.gtin AS gtin, o.part AS part, p.name AS name, p.pg AS pg, o.qty AS qty, o.saldo "
    "AS saldo, o.input AS input, o.output AS output, o.loaded_at AS loadedAt FROM chz_osu "
    "o LEFT JOIN chz_products p ON p.gtin=o.gtin";

// The grouped selection of the stock page: ?1 the group (all for ''), ?2
// the search pattern. A chosen group is compared plainly so that its index
// serves the filter.
std::string stockSelection(const std::string& pg) {
    return std::string("FROM chz_codes c LEFT JOIN chz_products p ON p.gtin=c.gtin WHERE ") +
           (pg.empty() ? "?1=''" : "c.pg=?1") +
           " AND (?2='%%' OR c.gtin LIKE ?2 OR p.name LIKE ?2 OR c.cis LIKE ?2) GROUP BY c.gtin, c.pg";
}

void upsertProduct(ChzStatement& upsert, const std::string& gtin, const std::string& name,
                   const std::string& pg) {
    upsert.reset();
    upsert.bind(1, gtin).bind(2, name).bind(3, pg);
    upsert.step();
}

} // namespace

int64_t ChzStore::replaceGroupCodes(const std::string& pg, const std::vector<ChzCodeRow>& rows) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string stamp = now();
    ChzTransaction transaction(db_);
    ChzStatement remove(db_, "DELETE FROM chz_codes WHERE pg=?");
    remove.bind(1, pg);
    remove.step();
    ChzStatement insert(
        db_, "INSERT OR REPLACE INTO chz_codes (cis, gtin, pg, package, parent, status, status_ex, "
             "name, owner_inn, producer, introduced, expires, kpp, fias, loaded_at) VALUES "
             "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    ChzStatement upsert(db_, kProductUpsert);
    std::map<std::string, std::string> names;
    int64_t count = 0;
    for (const ChzCodeRow& row : rows) {
        if (row.cis.empty())
            continue;
        const std::string gtin = row.gtin.empty() ? std::string() : padGtin14(row.gtin);
        insert.reset();
        insert.bind(1, row.cis).bind(2, gtin).bind(3, pg).bind(4, row.package).bind(5, row.parent);
        insert.bind(6, row.status).bind(7, row.status_ex).bind(8, row.name).bind(9, row.owner_inn);
        insert.bind(10, row.producer).bind(11, row.introduced).bind(12, row.expires).bind(13, row.kpp);
        insert.bind(14, row.fias).bind(15, stamp);
        insert.step();
        ++count;
        if (!gtin.empty() && !row.name.empty())
            names[gtin] = row.name;
    }
    for (const auto& [gtin, name] : names)
        upsertProduct(upsert, gtin, name, pg);
    transaction.commit();
    return count;
}

void ChzStore::replaceOsu(const std::vector<ChzOsuRow>& rows) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string stamp = now();
    ChzTransaction transaction(db_);
    chzExec(db_, "DELETE FROM chz_osu");
    ChzStatement insert(db_,
                        "INSERT OR REPLACE INTO chz_osu (gtin, part, qty, saldo, input, output, loaded_at) "
                        "VALUES (?,?,?,?,?,?,?)");
    for (const ChzOsuRow& row : rows) {
        if (row.gtin.empty())
            continue;
        insert.reset();
        insert.bind(1, padGtin14(row.gtin)).bind(2, row.part).bind(3, row.qty).bind(4, row.saldo);
        insert.bind(5, row.input).bind(6, row.output).bind(7, stamp);
        insert.step();
    }
    transaction.commit();
}

void ChzStore::upsertProducts(const std::vector<ChzProductRow>& rows) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement upsert(db_, kProductUpsert);
    for (const ChzProductRow& row : rows) {
        if (!row.gtin.empty())
            upsertProduct(upsert, padGtin14(row.gtin), row.name, row.pg);
    }
}

std::vector<std::string> ChzStore::gtinsWithoutName() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement select(db_,
                        "SELECT DISTINCT o.gtin FROM chz_osu o LEFT JOIN chz_products p ON p.gtin=o.gtin "
                        "WHERE p.name IS NULL OR p.name=''");
    std::vector<std::string> gtins;
    while (select.step())
        gtins.push_back(select.text(0));
    return gtins;
}

edo::JsonValue ChzStore::groupSummary() {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(reader_,
                        "SELECT pg, COUNT(*) AS codes, COUNT(DISTINCT gtin) AS gtins, MAX(loaded_at) AS "
                        "loadedAt FROM chz_codes GROUP BY pg ORDER BY codes DESC");
    edo::JsonValue rows = edo::JsonValue::array();
    while (select.step())
        rows.push(rowToJson(select));
    return rows;
}

edo::JsonValue ChzStore::stockPage(const std::string& pg, const std::string& search, int32_t page,
                                   int32_t size) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    const std::string selection = stockSelection(pg);
    const std::string pattern = "%" + search + "%";
    ChzStatement count(reader_, "SELECT COUNT(*) FROM (SELECT 1 " + selection + ")");
    count.bind(1, pg).bind(2, pattern);
    const int64_t total = count.step() ? count.integer(0) : 0;

    ChzStatement select(reader_, "SELECT c.gtin AS gtin, c.pg AS pg, COALESCE(p.name, MAX(c.name)) AS name, "
                                 "COUNT(*) AS codes " +
                                     selection + " ORDER BY codes DESC LIMIT ?3 OFFSET ?4");
    select.bind(1, pg).bind(2, pattern).bind(3, int64_t(size)).bind(4, int64_t(size) * int64_t(page));
    edo::JsonValue rows = edo::JsonValue::array();
    while (select.step())
        rows.push(rowToJson(select));

    edo::JsonValue result = edo::JsonValue::object();
    result.set("total", edo::JsonValue(static_cast<double>(total)));
    result.set("page", edo::JsonValue(page));
    result.set("size", edo::JsonValue(size));
    result.set("rows", std::move(rows));
    return result;
}

edo::JsonValue ChzStore::gtinCodes(const std::string& gtin) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(reader_, std::string("SELECT ") + kCodeColumns +
                                     " FROM chz_codes WHERE gtin=? ORDER BY cis LIMIT 5000");
    select.bind(1, gtin);
    edo::JsonValue codes = edo::JsonValue::array();
    while (select.step())
        codes.push(rowToJson(select));
    return codes;
}

edo::JsonValue ChzStore::osuBalance(const std::string& search) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(reader_,
                        std::string("SELECT ") + kOsuColumns +
                            " WHERE o.gtin LIKE ?1 OR p.name LIKE ?1 ORDER BY o.qty DESC LIMIT 2000");
    select.bind(1, "%" + search + "%");
    edo::JsonValue lines = edo::JsonValue::array();
    while (select.step())
        lines.push(rowToJson(select));
    return lines;
}

edo::JsonValue ChzStore::osuTotals() {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(
        reader_,
        "SELECT COUNT(*) AS gtins, COALESCE(SUM(qty),0) AS qty, MAX(loaded_at) AS loadedAt FROM chz_osu");
    return select.step() ? rowToJson(select) : edo::JsonValue::object();
}

void ChzStore::forEachStockRow(const std::string& pg, const std::function<bool(const ChzStockRow&)>& row) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(reader_, "SELECT c.gtin, c.pg, COALESCE(p.name, MAX(c.name)), COUNT(*) AS codes " +
                                     stockSelection(pg) + " ORDER BY codes DESC");
    select.bind(1, pg).bind(2, std::string("%%"));
    while (select.step()) {
        if (!row({select.text(0), select.text(1), select.text(2), select.integer(3)}))
            return;
    }
}

void ChzStore::forEachCode(const std::string& gtin, const std::string& pg,
                           const std::function<bool(const edo::JsonValue&)>& code) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(reader_, std::string("SELECT ") + kCodeColumns +
                                     " FROM chz_codes WHERE gtin=? AND pg=? ORDER BY cis");
    select.bind(1, gtin).bind(2, pg);
    while (select.step()) {
        if (!code(rowToJson(select)))
            return;
    }
}

void ChzStore::forEachOsu(const std::function<bool(const edo::JsonValue&)>& line) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(reader_, std::string("SELECT ") + kOsuColumns + " ORDER BY o.qty DESC");
    while (select.step()) {
        if (!line(rowToJson(select)))
            return;
    }
}

} // namespace brevanta::services::chz
