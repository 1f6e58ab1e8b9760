#pragma once
// "chz.db", the marking-system database: the connection settings with the
// cached access token, the codes on the organisation's balance per product
// group, the warehouse balance by GTIN, product names, and the queue of
// background loads. Failures are thrown as std::runtime_error texts that
// begin "chz sql: " (or "chz: не открыть базу " at opening).
//
// One writing connection serves the load worker, the stock controller's
// operation thread and the GUI thread's writes, serialised by a recursive
// mutex. The stock screen's reads go through a second, read-only connection
// with a lock of its own, so that a long replacement on the worker never
// keeps the GUI thread waiting (the write-ahead log lets readers see the
// last committed state meanwhile).
//
// The stock screen reads a summary kept beside the codes: one row per GTIN
// and product group with its count of codes, and one row per product group,
// both rewritten with every replacement of a group. Its pages, searches and
// group list therefore cost the same at a thousand codes and at a million.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "edo/core/json.h"
#include "services/chz/chz_clock.h"

struct sqlite3;

namespace brevanta::services::chz {

// One row of chz_loads.
struct ChzLoad {
    int64_t id = 0;
    std::string kind;
    std::string pg;
    std::string task;
    std::string result;
    std::string state;
    std::string text;
    int64_t rows = -1; // -1: no count (NULL)
    std::string started_at;
    std::string updated_at;
    int32_t attempts = 0;
    std::string retry_after; // empty: due now (NULL)
};

// One code of a codes report.
struct ChzCodeRow {
    std::string cis;
    std::string gtin;
    std::string package;
    std::string parent;
    std::string status;
    std::string status_ex;
    std::string name;
    std::string owner_inn;
    std::string producer;
    std::string introduced;
    std::string expires;
    std::string kpp;
    std::string fias;
};

// One line of the warehouse balance.
struct ChzOsuRow {
    std::string gtin;
    std::string part;
    double qty = 0;
    double saldo = 0;
    double input = 0;
    double output = 0;
};

struct ChzProductRow {
    std::string gtin;
    std::string name;
    std::string pg;
};

// One GTIN of a product group on the balance, as the exports read it.
struct ChzStockRow {
    std::string gtin;
    std::string pg;
    std::string name;
    int64_t codes = 0;
};

class ChzStore;

// The replacement of one product group's codes, fed a row at a time: the
// rows go straight into the open transaction, so a report of a million codes
// is never held whole (only its first thousand, until they show whether it
// mostly lists codes the group stores: those then keep their rows and only
// what changed moves in the indexes). New codes take the rows of the
// group's codes the report does not list, while other groups keep codes or
// the report mostly lists stored ones. commit() ends it; a replacement that
// ends without commit() (a failure, a report refused halfway) is rolled back
// and the group keeps its previous codes. Holds the store's lock from start
// to end.
class ChzGroupReplace {
public:
    ChzGroupReplace(ChzStore& store, const std::string& pg);
    ~ChzGroupReplace();
    ChzGroupReplace(const ChzGroupReplace&) = delete;
    ChzGroupReplace& operator=(const ChzGroupReplace&) = delete;

    // Stores one code (a row without a code is passed over, uncounted).
    void add(const ChzCodeRow& row);
    // Records product names and the summary, commits; the codes written.
    int64_t commit();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A read-only connection of its own for one thread that answers the stock
// screen: it never waits for the store's locks.
class ChzStockReader {
public:
    // Opens the file read-only; throws "chz: не открыть базу " + path.
    explicit ChzStockReader(const std::string& path);
    ~ChzStockReader();
    ChzStockReader(const ChzStockReader&) = delete;
    ChzStockReader& operator=(const ChzStockReader&) = delete;

    edo::JsonValue groupSummary();
    edo::JsonValue stockPage(const std::string& pg, const std::string& search, int32_t page, int32_t size);
    edo::JsonValue gtinCodes(const std::string& gtin);
    edo::JsonValue osuTotals();
    bool hasActiveLoads();
    std::vector<ChzLoad> recentLoads(int32_t limit);

    // The connection: watched by the thread that asks, and by tests that
    // look at what it runs.
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class ChzStore {
public:
    // Opens or creates the database at the UTF-8 path; throws on failure.
    explicit ChzStore(const std::string& path, std::shared_ptr<ChzClock> clock = systemClock());
    ~ChzStore();
    ChzStore(const ChzStore&) = delete;
    ChzStore& operator=(const ChzStore&) = delete;

    const std::string& path() const { return path_; }
    ChzClock& clock() const { return *clock_; }

    // Settings.
    std::string setting(const std::string& key, const std::string& fallback);
    void setSetting(const std::string& key, const std::string& value);

    // The load queue.
    std::vector<int64_t> enqueueLoads(const std::vector<std::string>& groups, bool withOsu);
    void cancelActiveLoad(int64_t id);
    bool hasActiveLoads();
    std::vector<ChzLoad> recentLoads(int32_t limit);
    bool nextDueLoad(ChzLoad& load);
    // The row of that id; false with the record untouched when there is none.
    bool loadById(int64_t id, ChzLoad& load);
    void updateLoad(const ChzLoad& load);
    bool isLoadCanceled(int64_t id);
    int64_t loadAgeSeconds(int64_t id);
    int64_t secondsToNextRetry();

    // Codes, balance and products.
    int64_t replaceGroupCodes(const std::string& pg, const std::vector<ChzCodeRow>& rows);
    void replaceOsu(const std::vector<ChzOsuRow>& rows);
    void upsertProducts(const std::vector<ChzProductRow>& rows);
    std::vector<std::string> gtinsWithoutName();

    // The stock screen's queries (read-only connection).
    edo::JsonValue groupSummary();
    edo::JsonValue stockPage(const std::string& pg, const std::string& search, int32_t page, int32_t size);
    edo::JsonValue gtinCodes(const std::string& gtin);
    edo::JsonValue osuBalance(const std::string& search);
    edo::JsonValue osuTotals();

    // The exports' reads: every row, without the screen's limits, handed to
    // the callback one at a time (false from it stops the reading).
    // Every GTIN of a group (all groups for an empty one), most codes first.
    void forEachStockRow(const std::string& pg, const std::function<bool(const ChzStockRow&)>& row);
    // Every code of one GTIN within one group, by code; the members are
    // those of gtinCodes.
    void forEachCode(const std::string& gtin, const std::string& pg,
                     const std::function<bool(const edo::JsonValue&)>& code);
    // Every balance line, largest quantity first; the members of osuBalance.
    void forEachOsu(const std::function<bool(const edo::JsonValue&)>& line);

private:
    friend class ChzGroupReplace;
    void open();
    std::string now() const;

    std::string path_;
    std::shared_ptr<ChzClock> clock_;
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
    sqlite3* reader_ = nullptr;
    std::recursive_mutex readerMutex_;
};

} // namespace brevanta::services::chz
