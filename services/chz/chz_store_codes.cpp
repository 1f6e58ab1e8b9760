// Codes, balance and product names in chz.db, the stock summary, and the
// stock screen's reads.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/chz/chz_sql.h"
#include "services/chz/chz_store.h"

namespace brevanta::services::chz {

namespace {

// A product stored as it is stays untouched: its triggers would write the
// summary rows of its GTIN for nothing.
const char kProductUpsert[] =
    "INSERT INTO chz_products (gtin, name, pg) VALUES (?, ?, ?) ON CONFLICT (gtin) DO "
    "UPDATE SET name=excluded.name, pg=excluded.pg WHERE name IS NOT excluded.name OR pg IS NOT excluded.pg";

const char kCodeColumns[] = "cis, package, parent, status, status_ex AS statusEx, introduced, expires, kpp, "
                            "fias AS fiasId";

const char kOsuColumns[] =
    "o.gtin AS gtin, o.part AS part, p.name AS name, p.pg AS pg, o.qty AS qty, o.saldo "
    "AS saldo, o.input AS input, o.output AS output, o.loaded_at AS loadedAt FROM chz_osu "
    "o LEFT JOIN chz_products p ON p.gtin=o.gtin";

// The summary of the codes: per GTIN and product group its count of codes,
// the greatest of its codes' names and its product's name (kept by the
// triggers whoever writes the products); per product group its counts and
// the time of its last replacement.
const char kSummarySchema[] = R"sql(
CREATE TABLE IF NOT EXISTS chz_stock (pg TEXT NOT NULL, gtin TEXT, codes INTEGER NOT NULL, code_name TEXT,
  product_name TEXT, PRIMARY KEY (pg, gtin));
CREATE INDEX IF NOT EXISTS chz_stock_codes ON chz_stock (codes DESC);
CREATE INDEX IF NOT EXISTS chz_stock_pg_codes ON chz_stock (pg, codes DESC);
CREATE INDEX IF NOT EXISTS chz_stock_gtin ON chz_stock (gtin);
CREATE TABLE IF NOT EXISTS chz_stock_groups (pg TEXT PRIMARY KEY, codes INTEGER NOT NULL,
  gtins INTEGER NOT NULL, entries INTEGER NOT NULL, loaded_at TEXT);
CREATE TRIGGER IF NOT EXISTS chz_products_named AFTER INSERT ON chz_products BEGIN
  UPDATE chz_stock SET product_name=NEW.name WHERE gtin=NEW.gtin; END;
CREATE TRIGGER IF NOT EXISTS chz_products_renamed AFTER UPDATE ON chz_products BEGIN
  UPDATE chz_stock SET product_name=NULL WHERE gtin=OLD.gtin;
  UPDATE chz_stock SET product_name=NEW.name WHERE gtin=NEW.gtin; END;
CREATE TRIGGER IF NOT EXISTS chz_products_removed AFTER DELETE ON chz_products BEGIN
  UPDATE chz_stock SET product_name=NULL WHERE gtin=OLD.gtin; END;
)sql";

// Rewrites the summary of one product group (every group when pg is null)
// from its codes.
void rebuildSummary(sqlite3* db, const std::string* pg) {
    const std::string where = pg ? " WHERE pg=?1" : "";
    const std::string statements[] = {
        "DELETE FROM chz_stock" + where,
        "INSERT INTO chz_stock (pg, gtin, codes, code_name, product_name) SELECT pg, gtin, COUNT(*), "
        "MAX(name), "
        "(SELECT p.name FROM chz_products p WHERE p.gtin=c.gtin) FROM chz_codes c" +
            where + " GROUP BY pg, gtin",
        "DELETE FROM chz_stock_groups" + where,
        "INSERT INTO chz_stock_groups (pg, codes, gtins, entries, loaded_at) SELECT s.pg, SUM(s.codes), "
        "COUNT(s.gtin), COUNT(*), (SELECT MAX(loaded_at) FROM chz_codes c WHERE c.pg=s.pg) FROM chz_stock s" +
            where + " GROUP BY s.pg",
    };
    for (const std::string& sql : statements) {
        ChzStatement statement(db, sql);
        if (pg)
            statement.bind(1, *pg);
        statement.step();
    }
}

// The grouped selection of a search: the summary rows whose GTIN or product
// name holds the text (?2, a LIKE pattern), and the groups of the codes that
// begin with it (?3 to ?4, a range of the codes' own index), each group once
// with the greater count. ?1 the product group, none for ''.
std::string searchSelection(const std::string& pg) {
    const std::string summaryGroup = pg.empty() ? "" : "pg=?1 AND ";
    const std::string codesGroup = pg.empty() ? "" : " AND pg=?1";
    return "WITH hits(pg, gtin, codes) AS (SELECT pg, gtin, codes FROM chz_stock WHERE " + summaryGroup +
           "(gtin LIKE ?2 OR product_name LIKE ?2) UNION ALL SELECT pg, gtin, COUNT(*) FROM chz_codes WHERE "
           "cis>=?3 AND cis<?4" +
           codesGroup +
           " GROUP BY pg, gtin), matched(pg, gtin, codes) AS (SELECT pg, gtin, MAX(codes) FROM hits GROUP BY "
           "pg, "
           "gtin) ";
}

// Every text that begins with the prefix sorts from the prefix itself up to
// the prefix followed by a byte no UTF-8 text holds.
std::string prefixEnd(const std::string& prefix) {
    return prefix + "\xFF";
}

edo::JsonValue readRows(ChzStatement& select) {
    edo::JsonValue rows = edo::JsonValue::array();
    while (select.step())
        rows.push(rowToJson(select));
    return rows;
}

edo::JsonValue groupSummaryOn(sqlite3* db) {
    ChzStatement select(db, "SELECT pg, codes, gtins, loaded_at AS loadedAt FROM chz_stock_groups ORDER BY "
                            "codes DESC");
    return readRows(select);
}

edo::JsonValue stockPageOn(sqlite3* db, const std::string& pg, const std::string& search, int32_t page,
                           int32_t size) {
    int64_t total = 0;
    edo::JsonValue rows;
    const int64_t limit = size;
    const int64_t offset = int64_t(size) * int64_t(page);
    if (search.empty()) {
        ChzStatement count(db, std::string("SELECT COALESCE(SUM(entries), 0) FROM chz_stock_groups") +
                                   (pg.empty() ? "" : " WHERE pg=?1"));
        if (!pg.empty())
            count.bind(1, pg);
        total = count.step() ? count.integer(0) : 0;
        ChzStatement select(
            db, std::string("SELECT gtin, pg, COALESCE(product_name, code_name) AS name, codes "
                            "FROM chz_stock ") +
                    (pg.empty() ? "" : "WHERE pg=?1 ") + "ORDER BY codes DESC LIMIT ?3 OFFSET ?4");
        if (!pg.empty())
            select.bind(1, pg);
        select.bind(3, limit).bind(4, offset);
        rows = readRows(select);
    } else {
        const std::string selection = searchSelection(pg);
        const std::string pattern = "%" + search + "%";
        ChzStatement count(db, selection + "SELECT COUNT(*) FROM matched");
        ChzStatement select(
            db, selection + "SELECT m.gtin AS gtin, m.pg AS pg, COALESCE(s.product_name, s.code_name) "
                            "AS name, m.codes AS codes FROM matched m JOIN chz_stock s ON s.pg=m.pg AND "
                            "s.gtin IS m.gtin ORDER BY m.codes DESC LIMIT ?5 OFFSET ?6");
        for (ChzStatement* statement : {&count, &select}) {
            if (!pg.empty())
                statement->bind(1, pg);
            statement->bind(2, pattern).bind(3, search).bind(4, prefixEnd(search));
        }
        total = count.step() ? count.integer(0) : 0;
        select.bind(5, limit).bind(6, offset);
        rows = readRows(select);
    }
    edo::JsonValue result = edo::JsonValue::object();
    result.set("total", edo::JsonValue(static_cast<double>(total)));
    result.set("page", edo::JsonValue(page));
    result.set("size", edo::JsonValue(size));
    result.set("rows", std::move(rows));
    return result;
}

edo::JsonValue gtinCodesOn(sqlite3* db, const std::string& gtin) {
    ChzStatement select(db, std::string("SELECT ") + kCodeColumns +
                                " FROM chz_codes WHERE gtin=? ORDER BY cis LIMIT 5000");
    select.bind(1, gtin);
    return readRows(select);
}

edo::JsonValue osuTotalsOn(sqlite3* db) {
    ChzStatement select(
        db, "SELECT COUNT(*) AS gtins, COALESCE(SUM(qty),0) AS qty, MAX(loaded_at) AS loadedAt FROM chz_osu");
    return select.step() ? rowToJson(select) : edo::JsonValue::object();
}

void upsertProduct(ChzStatement& upsert, const std::string& gtin, const std::string& name,
                   const std::string& pg) {
    upsert.reset();
    upsert.bind(1, gtin).bind(2, name).bind(3, pg);
    upsert.step();
}

} // namespace

void prepareStockSummary(sqlite3* db) {
    chzExec(db, kSummarySchema);
    // A file written without the summary, or by a program that does not keep
    // it, is summed up again: the counts per group must agree.
    std::map<std::string, int64_t> codes;
    {
        ChzStatement select(db, "SELECT pg, COUNT(*) FROM chz_codes GROUP BY pg");
        while (select.step())
            codes[select.text(0)] = select.integer(1);
    }
    std::map<std::string, int64_t> summed;
    {
        ChzStatement select(db, "SELECT pg, codes FROM chz_stock_groups");
        while (select.step())
            summed[select.text(0)] = select.integer(1);
    }
    if (codes == summed)
        return;
    ChzTransaction transaction(db);
    rebuildSummary(db, nullptr);
    transaction.commit();
}

namespace {

const char kInsertCode[] = "INSERT INTO chz_codes (cis, gtin, pg, package, parent, status, status_ex, name, "
                           "owner_inn, producer, introduced, expires, kpp, fias, loaded_at) VALUES "
                           "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (cis) DO NOTHING";
const char kReplaceCode[] =
    "INSERT OR REPLACE INTO chz_codes (cis, gtin, pg, package, parent, status, "
    "status_ex, name, owner_inn, producer, introduced, expires, kpp, fias, loaded_at) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
const char kFindCode[] = "SELECT rowid, pg, gtin, parent FROM chz_codes WHERE cis=?1";
// A code the group stored before, with the same GTIN and box, listed for the
// first time in the report: every column but those the indexes hold (the
// code, its group, GTIN and box) is written over it, and its entries in the
// indexes stay as they are. Nothing is written for any other code.
const char kRewriteCode[] =
    "UPDATE chz_codes SET package=?4, status=?5, status_ex=?6, name=?7, owner_inn=?8, producer=?9, "
    "introduced=?10, expires=?11, kpp=?12, fias=?13, loaded_at=?14 WHERE cis=?1 AND CASE WHEN pg=?15 AND "
    "gtin=?2 AND parent=?3 THEN chz_first_listing(rowid) ELSE 0 END";

// A code the group did not store, written over the row of a code it stored
// that the report has not listed (?15 the rowid): in the first statement a
// row of the same GTIN and box, so that of the indexes only the code's own
// moves; in the second any row of the group. Nothing is written when the
// code is stored in another row.
const char kReuseRowInPlace[] =
    "UPDATE OR IGNORE chz_codes SET cis=?1, package=?4, status=?5, status_ex=?6, name=?7, owner_inn=?8, "
    "producer=?9, introduced=?10, expires=?11, kpp=?12, fias=?13, loaded_at=?14 WHERE rowid=?15 AND gtin IS "
    "?2 AND parent IS ?3";
const char kReuseRow[] = "UPDATE OR IGNORE chz_codes SET cis=?1, gtin=?2, parent=?3, package=?4, status=?5, "
                         "status_ex=?6, name=?7, owner_inn=?8, producer=?9, introduced=?10, expires=?11, "
                         "kpp=?12, fias=?13, loaded_at=?14 WHERE rowid=?15";

// The codes of a report held back until the way of its replacement is
// chosen: a report that mostly lists codes the group stores shows it in
// its first thousand.
constexpr size_t kSampleCodes = 1000;

// A replacement that has written this many codes, and at least as many as
// the other groups keep, lets the indexes of the codes go and makes them
// again at its end: sorting every entry once costs less than keeping each
// index in order row by row. Fewer codes are indexed as they come.
constexpr int64_t kBulkCodes = 10000;

// For as long as it lives, the pages a replacement frees are not overwritten
// with zeros: SQLite built to delete securely would write every page of the
// codes it deletes once more, and the codes written after take those pages
// again. What is deleted is still overwritten where that costs no write of
// its own. The connection's mode is put back at the end.
class FreedPagesReused {
public:
    explicit FreedPagesReused(sqlite3* db) : db_(db) {
        ChzStatement mode(db, "PRAGMA secure_delete");
        mode_ = mode.step() ? mode.integer(0) : 0;
        chzExec(db, "PRAGMA secure_delete=FAST");
    }
    ~FreedPagesReused() {
        sqlite3_exec(db_, ("PRAGMA secure_delete=" + std::to_string(mode_)).c_str(), nullptr, nullptr,
                     nullptr);
    }
    FreedPagesReused(const FreedPagesReused&) = delete;
    FreedPagesReused& operator=(const FreedPagesReused&) = delete;

private:
    sqlite3* db_;
    int64_t mode_ = 0;
};

// A code's GTIN as the store keeps it: 14 digits, or empty.
std::string storedGtin(const ChzCodeRow& row) {
    return row.gtin.empty() ? std::string() : padGtin14(row.gtin);
}

// The place of a code among the group's stored codes: its GTIN as stored and
// its box, hashed. Codes of one place fill each other's rows without moving
// any index entry but the code's own.
uint64_t placeOf(std::string_view gtin, std::string_view parent) {
    const uint64_t a = std::hash<std::string_view>{}(gtin);
    const uint64_t b = std::hash<std::string_view>{}(parent);
    return a * 0x9E3779B97F4A7C15ull ^ (b + 0x7F4A7C159E3779B9ull + (a << 6) + (a >> 2));
}

// The greatest index below a bound not yet let go, over a range whose
// indexes are let go one by one: each step over indexes let go is taken
// once.
class SkipDown {
public:
    void resize(size_t size) {
        up_.resize(size + 1);
        for (size_t i = 0; i <= size; ++i)
            up_[i] = uint32_t(i);
    }
    // -1 when every index below the bound is let go.
    ptrdiff_t below(size_t bound) {
        size_t root = bound;
        while (up_[root] != root)
            root = up_[root];
        while (up_[bound] != bound) {
            const size_t next = up_[bound];
            up_[bound] = uint32_t(root);
            bound = next;
        }
        return ptrdiff_t(root) - 1;
    }
    void letGo(size_t i) { up_[i + 1] = uint32_t(i); }

private:
    std::vector<uint32_t> up_; // up_[b] == b: index b - 1 is there
};

// The codes a group stored when its refresh began, by rowid, and which of
// them the report has listed so far. A row whose code the report has not
// listed may be taken for a code the group does not store: it counts as
// listed from then on, and its code is gone. Rows are handed out from the
// last one back: a report that lists the stored codes in their order reaches
// those last, so a code whose row was taken seldom comes before the rows
// left free run out.
class ListedRows {
public:
    void reserve(size_t rows) {
        rowids_.reserve(rows);
        listed_.reserve(rows);
        places_.reserve(rows);
    }
    void add(int64_t rowid, uint64_t place) {
        rowids_.push_back(rowid);
        listed_.push_back(false);
        places_.emplace_back(place, uint32_t(places_.size()));
    }
    // Ready to hand out rows once every stored code is added.
    void close() {
        std::sort(places_.begin(), places_.end());
        byPlace_.resize(places_.size());
        inOrder_.resize(rowids_.size());
    }
    // Marks the code listed: true when it is one the group stored before and
    // the report did not list yet.
    bool list(int64_t rowid) {
        const auto at = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
        if (at == rowids_.end() || *at != rowid)
            return false;
        const size_t i = size_t(at - rowids_.begin());
        if (listed_[i])
            return false;
        listed_[i] = true;
        return true;
    }
    // A row not listed yet: the last one of the place when the group has one
    // there, else (when any is true) the last one of all. Stays free until
    // take().
    std::optional<size_t> free(uint64_t place, bool any) {
        const auto end = std::upper_bound(places_.begin(), places_.end(),
                                          std::pair<uint64_t, uint32_t>{place, UINT32_MAX});
        for (ptrdiff_t i = byPlace_.below(size_t(end - places_.begin())); i >= 0 && places_[i].first == place;
             i = byPlace_.below(size_t(i))) {
            if (!listed_[places_[i].second])
                return places_[i].second;
            byPlace_.letGo(size_t(i));
        }
        if (!any)
            return std::nullopt;
        for (ptrdiff_t i = inOrder_.below(rowids_.size()); i >= 0; i = inOrder_.below(size_t(i))) {
            if (!listed_[i])
                return size_t(i);
            inOrder_.letGo(size_t(i));
        }
        return std::nullopt;
    }
    int64_t rowid(size_t at) const { return rowids_[at]; }
    void take(size_t at) { listed_[at] = true; }
    int64_t unlisted() const { return std::count(listed_.begin(), listed_.end(), false); }
    template <typename Fn> void forEachUnlisted(Fn fn) const {
        for (size_t i = 0; i < rowids_.size(); ++i) {
            if (!listed_[i])
                fn(rowids_[i]);
        }
    }

private:
    std::vector<int64_t> rowids_; // ascending
    std::vector<bool> listed_;
    std::vector<std::pair<uint64_t, uint32_t>> places_; // place, index in rowids_
    SkipDown byPlace_;                                  // over places_
    SkipDown inOrder_;                                  // over rowids_
};

// chz_first_listing(rowid): ListedRows::list for the statements of one
// refresh, as 1 or 0.
void firstListing(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* rows = static_cast<ListedRows*>(sqlite3_user_data(context));
    sqlite3_result_int(context, rows->list(sqlite3_value_int64(arguments[0])) ? 1 : 0);
}

} // namespace

struct ChzGroupReplace::State {
    struct Goods {
        int64_t codes = 0;
        std::string name; // the greatest name of its codes, as MAX() compares
    };

    // How the group's stored codes give way to the report's. Chosen once the
    // first codes of the report are known; both ways store the same rows.
    enum class Way {
        Undecided, // the first codes are held back
        Replace,   // the group's codes are deleted first, the report's written after
        Refresh,   // codes stored as listed are rewritten in place, new codes take the rows of
                   // codes not listed, the rest are deleted at the end
    };

    State(sqlite3* connection, std::recursive_mutex& mutex, const std::string& group,
          const std::function<std::string()>& now)
        : db(connection), lock(mutex), pg(group), stamp(now()), freedPages(connection),
          transaction(connection) {
        {
            ChzStatement others(db, "SELECT COALESCE(SUM(codes), 0) FROM chz_stock_groups WHERE pg<>?1");
            others.bind(1, pg);
            kept = others.step() ? others.integer(0) : 0;
        }
        stored = storedCodes();
        bulkAt = std::max(kBulkCodes, kept);
        if (stored == 0)
            beginReplace();
    }

    // The codes the group holds now, as its summary counts them.
    int64_t storedCodes() {
        ChzStatement group(db, "SELECT codes FROM chz_stock_groups WHERE pg=?1");
        group.bind(1, pg);
        return group.step() ? group.integer(0) : 0;
    }

    bool othersHaveCodes() {
        ChzStatement others(db,
                            "SELECT EXISTS (SELECT 1 FROM chz_codes WHERE pg<?1) OR EXISTS (SELECT 1 FROM "
                            "chz_codes WHERE pg>?1)");
        others.bind(1, pg);
        return others.step() && others.integer(0) != 0;
    }

    // Stores one code of the report the way chosen for it; gtin is its GTIN
    // as stored.
    void take(const ChzCodeRow& row, const std::string& gtin) {
        switch (way) {
        case Way::Undecided:
            sample.push_back(row);
            if (sample.size() >= kSampleCodes)
                decide();
            return;
        case Way::Replace:
            if (!write(*insert, row, gtin))
                replaceStored(row, gtin);
            if (!bulk && count >= bulkAt)
                letIndexesGo();
            return;
        case Way::Refresh:
            refresh(row, gtin);
            return;
        }
    }

    // The codes held back decide the way: when at least half of them are
    // stored in this group as listed, the group is refreshed, its new codes
    // taking only rows of their own GTIN and box. Else, while other groups
    // keep codes, it is refreshed with any of its rows free for the new
    // codes: deleting its codes first would move every entry of every index
    // twice. A group alone is replaced. Then the codes held back are stored
    // as the codes after them will be.
    void decide() {
        size_t same = 0;
        {
            ChzStatement find(db, "SELECT 1 FROM chz_codes WHERE cis=?1 AND pg=?2 AND gtin=?3 AND parent=?4");
            for (const ChzCodeRow& row : sample) {
                find.reset();
                find.bind(1, row.cis).bind(2, pg).bind(3, storedGtin(row)).bind(4, row.parent);
                same += find.step() ? 1 : 0;
            }
        }
        if (!sample.empty() && same * 2 >= sample.size())
            beginRefresh(false);
        else if (othersHaveCodes())
            beginRefresh(true);
        else
            beginReplace();
        std::vector<ChzCodeRow> held;
        held.swap(sample);
        for (const ChzCodeRow& row : held)
            take(row, storedGtin(row));
    }

    void beginReplace() {
        way = Way::Replace;
        // When no other group has codes, the table is emptied whole: SQLite
        // then frees its pages instead of deleting the codes one by one.
        if (!othersHaveCodes()) {
            chzExec(db, "DELETE FROM chz_codes");
        } else {
            // Only a group that stored nothing comes here while others keep
            // codes (see decide()).
            ChzStatement remove(db, "DELETE FROM chz_codes WHERE pg=?");
            remove.bind(1, pg);
            remove.step();
        }
        insert.emplace(db, kInsertCode);
    }

    void beginRefresh(bool anyRow) {
        way = Way::Refresh;
        reuseAnyRow = anyRow;
        // The indexes go only once as many codes change as the table keeps
        // besides: up to then each change moves a few entries of each index.
        bulkAt = std::max(kBulkCodes, (kept + stored) / 2);
        {
            // A group that holds most of the codes is read in one pass over
            // the table, not code by code through its index.
            ChzStatement select(db, std::string("SELECT rowid, gtin, parent FROM chz_codes ") +
                                        (stored > kept ? "NOT INDEXED " : "") + "WHERE pg=?1 ORDER BY rowid");
            select.bind(1, pg);
            before.reserve(size_t(stored));
            sqlite3_stmt* row = select.handle();
            const auto column = [row](int i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
                return text ? std::string_view(text, size_t(sqlite3_column_bytes(row, i)))
                            : std::string_view();
            };
            while (select.step())
                before.add(select.integer(0), placeOf(column(1), column(2)));
            before.close();
        }
        if (sqlite3_create_function_v2(db, "chz_first_listing", 1, SQLITE_UTF8, &before, firstListing,
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("chz sql: ") + sqlite3_errmsg(db));
        listing = true;
        find.emplace(db, kFindCode);
        rewrite.emplace(db, kRewriteCode);
        reuseInPlace.emplace(db, kReuseRowInPlace);
        reuse.emplace(db, kReuseRow);
        insert.emplace(db, kInsertCode);
    }

    ~State() {
        // The statements that call it are gone by now.
        letStatementsGo();
        if (listing)
            sqlite3_create_function_v2(db, "chz_first_listing", 1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
    }

    // Writes one code; false when its key is taken. The texts are bound as
    // they are, for this one step.
    bool write(ChzStatement& statement, const ChzCodeRow& row, const std::string& gtin) {
        struct Reset {
            ChzStatement& statement;
            ~Reset() { statement.reset(); }
        } reset{statement};
        statement.bindView(1, row.cis).bindView(2, gtin).bindView(3, pg).bindView(4, row.package);
        statement.bindView(5, row.parent).bindView(6, row.status).bindView(7, row.status_ex);
        statement.bindView(8, row.name).bindView(9, row.owner_inn).bindView(10, row.producer);
        statement.bindView(11, row.introduced).bindView(12, row.expires).bindView(13, row.kpp);
        statement.bindView(14, row.fias).bindView(15, stamp);
        statement.step();
        return sqlite3_changes(db) > 0;
    }

    // A code stored already: listed twice in this report, or kept under
    // another group. It is replaced, as INSERT OR REPLACE does, and the group
    // it came from is summed up again from its codes at the end.
    void replaceStored(const ChzCodeRow& row, const std::string& gtin) {
        ChzStatement owner(db, "SELECT pg FROM chz_codes WHERE cis=?");
        owner.bind(1, row.cis);
        if (owner.step())
            resum.insert(owner.text(0));
        if (!replace)
            replace.emplace(db, kReplaceCode);
        write(*replace, row, gtin);
    }

    // One code of a group being refreshed. A code the group stored before,
    // with the same GTIN and box, keeps its row and its index entries: its
    // other texts and its time are written over. A code the store does not
    // hold takes the row of a code the report has not listed, when there is
    // one it may take. Any other is written as a replacement writes it.
    void refresh(const ChzCodeRow& row, const std::string& gtin) {
        // Reports list stored codes and new ones in runs: a code after a
        // stored one is looked for among the stored first, a code after a new
        // one is given a free row first.
        const bool afterStored = lastStored;
        lastStored = false;
        if (afterStored && rewriteStored(row, gtin)) {
            lastStored = true;
            return;
        }
        if (reuseUnlisted(row, gtin))
            return;
        if (!afterStored && rewriteStored(row, gtin)) {
            lastStored = true;
            return;
        }
        // Most codes the rewrite passes over are new: written at once, they
        // are looked up once more only when their key is taken.
        if (write(*insert, row, gtin)) {
            ++added;
            if (!bulk && added + moved >= bulkAt)
                letIndexesGo();
            return;
        }
        find->bindView(1, row.cis);
        if (!find->step())
            throw std::runtime_error("chz sql: a code neither stored nor written: " + row.cis);
        if (!find->holds(1, pg))
            resum.insert(find->text(1));
        else if (!before.list(find->integer(0)))
            resum.insert(pg); // listed twice in this report
        // else a code the group stored in another box or under another GTIN
        find->reset();
        if (!replace)
            replace.emplace(db, kReplaceCode);
        write(*replace, row, gtin);
    }

    // A code not stored in the group as listed, written over the row of a
    // code the group stored and the report has not listed yet (of its GTIN
    // and box, or any when the way allows); false when it wrote nothing:
    // no such row, or the code stored already.
    bool reuseUnlisted(const ChzCodeRow& row, const std::string& gtin) {
        const uint64_t place = placeOf(gtin, row.parent);
        std::optional<size_t> at = before.free(place, false);
        if (at) {
            // Nothing written over a free row of its place: the code is
            // stored already (or another place has the same hash).
            if (!overwrite(*reuseInPlace, row, gtin, before.rowid(*at)))
                return false;
            before.take(*at);
            return true;
        }
        if (!reuseAnyRow)
            return false;
        at = before.free(place, true);
        if (!at || !overwrite(*reuse, row, gtin, before.rowid(*at)))
            return false;
        before.take(*at);
        ++moved;
        if (!bulk && added + moved >= bulkAt)
            letIndexesGo();
        return true;
    }

    // One code's columns bound as the writing statements number them (1 to
    // 14), the 15th bound by `last`; stepped once and reset; false when it
    // wrote nothing.
    template <typename Last>
    bool writeCode(ChzStatement& statement, const ChzCodeRow& row, const std::string& gtin, const Last& last) {
        struct Reset {
            ChzStatement& statement;
            ~Reset() { statement.reset(); }
        } reset{statement};
        statement.bindView(1, row.cis).bindView(2, gtin).bindView(3, row.parent).bindView(4, row.package);
        statement.bindView(5, row.status).bindView(6, row.status_ex).bindView(7, row.name);
        statement.bindView(8, row.owner_inn).bindView(9, row.producer).bindView(10, row.introduced);
        statement.bindView(11, row.expires).bindView(12, row.kpp).bindView(13, row.fias).bindView(14, stamp);
        last(statement);
        statement.step();
        return sqlite3_changes(db) > 0;
    }

    // One of the kReuseRow statements for one code over one row.
    bool overwrite(ChzStatement& statement, const ChzCodeRow& row, const std::string& gtin, int64_t rowid) {
        return writeCode(statement, row, gtin, [rowid](ChzStatement& s) { s.bind(15, rowid); });
    }

    // kRewriteCode for one code; false when it wrote nothing.
    bool rewriteStored(const ChzCodeRow& row, const std::string& gtin) {
        return writeCode(*rewrite, row, gtin, [this](ChzStatement& s) { s.bindView(15, pg); });
    }

    // The end of a refresh: the codes the group stored that the report no
    // longer lists are deleted, with the indexes let go when they are many.
    void deleteUnlisted() {
        const int64_t unlisted = before.unlisted();
        if (unlisted == 0)
            return;
        if (!bulk && added + moved + unlisted >= bulkAt)
            letIndexesGo();
        ChzStatement remove(db, "DELETE FROM chz_codes WHERE rowid=?1");
        before.forEachUnlisted([&](int64_t rowid) {
            remove.reset();
            remove.bind(1, rowid);
            remove.step();
        });
    }

    // Every statement over the codes' table, finalized.
    void letStatementsGo() {
        insert.reset();
        replace.reset();
        find.reset();
        rewrite.reset();
        reuseInPlace.reset();
        reuse.reset();
    }

    bool analysed() {
        ChzStatement table(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='sqlite_stat1'");
        return table.step();
    }

    // From here on the codes go into the table alone; their indexes are made
    // again at the end, with the statistics an ANALYZE may have left for them.
    void letIndexesGo() {
        if (analysed()) {
            ChzStatement select(db, "SELECT idx, stat FROM sqlite_stat1 WHERE tbl='chz_codes'");
            while (select.step())
                statistics.emplace_back(select.text(0), select.text(1));
        }
        const bool inserting = insert.has_value();
        const bool finding = find.has_value();
        letStatementsGo();
        dropCodeIndexes(db);
        if (inserting)
            insert.emplace(db, kInsertCode);
        if (finding) {
            find.emplace(db, kFindCode);
            rewrite.emplace(db, kRewriteCode);
            reuseInPlace.emplace(db, kReuseRowInPlace);
            reuse.emplace(db, kReuseRow);
        }
        bulk = true;
    }

    void makeIndexesAgain() {
        createCodeIndexes(db);
        if (statistics.empty())
            return;
        ChzStatement restore(db,
                             "INSERT INTO sqlite_stat1 (tbl, idx, stat) SELECT 'chz_codes', ?1, ?2 WHERE NOT "
                             "EXISTS (SELECT 1 FROM sqlite_stat1 WHERE tbl='chz_codes' AND idx=?1)");
        for (const auto& [index, stat] : statistics) {
            restore.reset();
            restore.bind(1, index).bind(2, stat);
            restore.step();
        }
    }

    sqlite3* db;
    std::unique_lock<std::recursive_mutex> lock;
    std::string pg;
    std::string stamp;
    FreedPagesReused freedPages; // before the transaction, after its end
    ChzTransaction transaction;
    Way way = Way::Undecided;
    int64_t kept = 0;   // codes of the other groups
    int64_t stored = 0; // codes of this group before
    std::vector<ChzCodeRow> sample;
    std::optional<ChzStatement> insert;
    std::optional<ChzStatement> replace;
    // A refresh: the group's codes before and which of them the report
    // lists or takes, whether chz_first_listing answers for them, whether
    // any of their rows may be taken, the codes it adds and those written
    // over a row of another GTIN or box.
    ListedRows before;
    bool listing = false;
    bool reuseAnyRow = false;
    bool lastStored = true; // the code before was rewritten in its row
    int64_t added = 0;
    int64_t moved = 0;
    std::optional<ChzStatement> find;
    std::optional<ChzStatement> rewrite;
    std::optional<ChzStatement> reuseInPlace;
    std::optional<ChzStatement> reuse;
    std::map<std::string, std::string> names;
    std::unordered_map<std::string, Goods> goods;
    std::set<std::string> resum;
    int64_t count = 0;
    int64_t bulkAt = kBulkCodes;
    bool bulk = false;
    std::vector<std::pair<std::string, std::string>> statistics;
    bool committed = false;
};

ChzGroupReplace::ChzGroupReplace(ChzStore& store, const std::string& pg)
    : state_(std::make_unique<State>(store.db_, store.mutex_, pg, [&store] { return store.now(); })) {}

ChzGroupReplace::~ChzGroupReplace() = default;

void ChzGroupReplace::add(const ChzCodeRow& row) {
    State& s = *state_;
    if (s.committed)
        throw std::logic_error("chz: replacement already committed");
    if (row.cis.empty())
        return;
    const std::string gtin = storedGtin(row);
    ++s.count;
    s.take(row, gtin);
    State::Goods& goods = s.goods[gtin];
    ++goods.codes;
    if (goods.codes == 1 || row.name > goods.name)
        goods.name = row.name;
    if (!gtin.empty() && !row.name.empty())
        s.names[gtin] = row.name;
}

int64_t ChzGroupReplace::commit() {
    State& s = *state_;
    if (s.way == State::Way::Undecided)
        s.decide();
    if (s.way == State::Way::Refresh)
        s.deleteUnlisted();
    s.insert.reset();
    s.replace.reset();
    s.find.reset();
    s.rewrite.reset();
    s.reuseInPlace.reset();
    s.reuse.reset();
    if (s.bulk)
        s.makeIndexesAgain();
    ChzStatement upsert(s.db, kProductUpsert);
    for (const auto& [gtin, name] : s.names)
        upsertProduct(upsert, gtin, name, s.pg);

    if (s.resum.count(s.pg)) {
        // A code listed twice: the counts come from what was stored.
        rebuildSummary(s.db, &s.pg);
    } else {
        ChzStatement clear(s.db, "DELETE FROM chz_stock WHERE pg=?");
        clear.bind(1, s.pg);
        clear.step();
        ChzStatement add(s.db, "INSERT INTO chz_stock (pg, gtin, codes, code_name, product_name) VALUES "
                               "(?1, ?2, ?3, ?4, (SELECT name FROM chz_products WHERE gtin=?2))");
        int64_t codes = 0;
        for (const auto& [gtin, goods] : s.goods) {
            add.reset();
            add.bind(1, s.pg).bind(2, gtin).bind(3, goods.codes).bind(4, goods.name);
            add.step();
            codes += goods.codes;
        }
        ChzStatement group(
            s.db, s.goods.empty() ? std::string("DELETE FROM chz_stock_groups WHERE pg=?1")
                                  : std::string("INSERT INTO chz_stock_groups (pg, codes, gtins, entries, "
                                                "loaded_at) VALUES (?1, ?2, ?3, ?3, ?4) ON CONFLICT (pg) DO "
                                                "UPDATE SET codes=excluded.codes, gtins=excluded.gtins, "
                                                "entries=excluded.entries, loaded_at=excluded.loaded_at"));
        group.bind(1, s.pg);
        if (!s.goods.empty())
            group.bind(2, codes).bind(3, int64_t(s.goods.size())).bind(4, s.stamp);
        group.step();
    }
    for (const std::string& other : s.resum) {
        if (other != s.pg)
            rebuildSummary(s.db, &other);
    }
    s.transaction.commit();
    s.committed = true;
    return s.count;
}

int64_t ChzStore::replaceGroupCodes(const std::string& pg, const std::vector<ChzCodeRow>& rows) {
    ChzGroupReplace replace(*this, pg);
    for (const ChzCodeRow& row : rows)
        replace.add(row);
    return replace.commit();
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
    return groupSummaryOn(reader_);
}

edo::JsonValue ChzStore::stockPage(const std::string& pg, const std::string& search, int32_t page,
                                   int32_t size) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    return stockPageOn(reader_, pg, search, page, size);
}

edo::JsonValue ChzStore::gtinCodes(const std::string& gtin) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    return gtinCodesOn(reader_, gtin);
}

edo::JsonValue ChzStore::osuBalance(const std::string& search) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(reader_,
                        std::string("SELECT ") + kOsuColumns +
                            " WHERE o.gtin LIKE ?1 OR p.name LIKE ?1 ORDER BY o.qty DESC LIMIT 2000");
    select.bind(1, "%" + search + "%");
    return readRows(select);
}

edo::JsonValue ChzStore::osuTotals() {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    return osuTotalsOn(reader_);
}

// The exports read the codes themselves, not their summary: what is written
// out is what is stored.
void ChzStore::forEachStockRow(const std::string& pg, const std::function<bool(const ChzStockRow&)>& row) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    ChzStatement select(
        reader_, std::string("SELECT c.gtin, c.pg, COALESCE(p.name, MAX(c.name)), COUNT(*) AS "
                             "codes FROM chz_codes c LEFT JOIN chz_products p ON p.gtin=c.gtin ") +
                     (pg.empty() ? "" : "WHERE c.pg=?1 ") + "GROUP BY c.gtin, c.pg ORDER BY codes DESC");
    if (!pg.empty())
        select.bind(1, pg);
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

ChzStockReader::ChzStockReader(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("chz: не открыть базу " + path);
    }
    sqlite3_busy_timeout(db_, 30000);
}

ChzStockReader::~ChzStockReader() {
    sqlite3_close(db_);
}

edo::JsonValue ChzStockReader::groupSummary() {
    return groupSummaryOn(db_);
}

edo::JsonValue ChzStockReader::stockPage(const std::string& pg, const std::string& search, int32_t page,
                                         int32_t size) {
    return stockPageOn(db_, pg, search, page, size);
}

edo::JsonValue ChzStockReader::gtinCodes(const std::string& gtin) {
    return gtinCodesOn(db_, gtin);
}

edo::JsonValue ChzStockReader::osuTotals() {
    return osuTotalsOn(db_);
}

bool ChzStockReader::hasActiveLoads() {
    return activeLoadsOn(db_);
}

std::vector<ChzLoad> ChzStockReader::recentLoads(int32_t limit) {
    return recentLoadsOn(db_, limit);
}

} // namespace brevanta::services::chz
