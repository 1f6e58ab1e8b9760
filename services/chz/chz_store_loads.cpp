// The queue of background loads in chz_loads.
#include <sqlite3.h>

#include "services/chz/chz_sql.h"
#include "services/chz/chz_store.h"

namespace brevanta::services::chz {

namespace {

// The states of a load that is not finished, as a list ready to stand after IN. Every query that
// asks for active loads splices it in, so a new unfinished state must be added here, or
// nextDueLoad will pass such loads over and enqueueLoads will queue duplicates of them.
const std::string kActive = "('queued','created','preparing','downloading')";
// readLoad reads these columns by position, 0 for id to 11 for retry_after, so a change of order
// here needs the same change there.
const std::string kLoadColumns =
    "id, kind, pg, task, result, state, text, rows, started_at, updated_at, attempts, retry_after";

ChzLoad readLoad(const ChzStatement& row) {
    ChzLoad load;
    load.id = row.integer(0);
    load.kind = row.text(1);
    load.pg = row.text(2);
    load.task = row.text(3);
    load.result = row.text(4);
    load.state = row.text(5);
    load.text = row.text(6);
    // NULL becomes -1, which keeps an unknown count apart from a load of 0 rows; updateLoad turns
    // a negative count back into NULL.
    load.rows = row.isNull(7) ? -1 : row.integer(7);
    load.started_at = row.text(8);
    load.updated_at = row.text(9);
    load.attempts = static_cast<int32_t>(row.integer(10));
    load.retry_after = row.text(11);
    return load;
}

} // namespace

// Only loads added by this call are returned, so the list can be shorter than the request. A group
// named twice is queued once, because the second check already sees the first row: groups {"a",
// "a"} with withOsu, and nothing active, give two ids.
std::vector<int64_t> ChzStore::enqueueLoads(const std::vector<std::string>& groups, bool withOsu) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<int64_t> ids;
    ChzStatement active(db_,
                        "SELECT 1 FROM chz_loads WHERE kind=? AND COALESCE(pg,'')=? AND state IN " + kActive);
    ChzStatement insert(db_, "INSERT INTO chz_loads (kind, pg, state, started_at, updated_at) VALUES (?, ?, "
                             "'queued', ?, ?)");
    auto enqueue = [&](const std::string& kind, const std::string* pg) {
        active.reset();
        // A load without a group is looked up as an empty string to match the COALESCE, since in
        // SQL a comparison with NULL is never true.
        active.bind(1, kind).bind(2, pg ? *pg : std::string());
        if (active.step())
            return;
        const std::string stamp = now();
        insert.reset();
        insert.bind(1, kind);
        if (pg)
            insert.bind(2, *pg);
        else
            insert.bindNull(2);
        insert.bind(3, stamp).bind(4, stamp);
        insert.step();
        ids.push_back(sqlite3_last_insert_rowid(db_));
    };
    for (const std::string& pg : groups)
        enqueue("codes", &pg);
    if (withOsu)
        enqueue("osu", nullptr);
    return ids;
}

// The state condition leaves a finished load as it is. Once set, 'canceled' holds against
// updateLoad, which skips such rows.
void ChzStore::cancelActiveLoad(int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement update(db_,
                        "UPDATE chz_loads SET state='canceled', text='Отменено', updated_at=? WHERE id=? AND "
                        "state IN " +
                            kActive);
    update.bind(1, now()).bind(2, id);
    update.step();
}

// Takes no lock itself; hasActiveLoads holds the mutex that belongs to the connection it passes.
bool activeLoadsOn(sqlite3* db) {
    ChzStatement count(db, "SELECT COUNT(*) FROM chz_loads WHERE state IN " + kActive);
    return count.step() && count.integer(0) > 0;
}

// Newest first by id. SQLite reads a negative limit as no limit at all.
std::vector<ChzLoad> recentLoadsOn(sqlite3* db, int32_t limit) {
    ChzStatement select(db, "SELECT " + kLoadColumns + " FROM chz_loads ORDER BY id DESC LIMIT ?");
    select.bind(1, int64_t(limit));
    std::vector<ChzLoad> loads;
    while (select.step())
        loads.push_back(readLoad(select));
    return loads;
}

// Reads through reader_ under its own mutex, so it does not wait for the methods that hold mutex_.
bool ChzStore::hasActiveLoads() {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    return activeLoadsOn(reader_);
}

std::vector<ChzLoad> ChzStore::recentLoads(int32_t limit) {
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    return recentLoadsOn(reader_, limit);
}

// Times are compared as moments (julianday), not as texts, so that loads
// stamped before a change of the UTC offset still come due in order.
bool ChzStore::nextDueLoad(ChzLoad& load) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The load is not claimed: its state stays, and the next call returns the same one until
    // updateLoad or a cancel changes it. NULL sorts first in SQLite, so loads without a retry time
    // go before retries that have come due, each group by id when times are equal.
    ChzStatement select(db_,
                        "SELECT " + kLoadColumns + " FROM chz_loads WHERE state IN " + kActive +
                            " AND (retry_after IS NULL OR julianday(retry_after) <= julianday(?)) ORDER BY "
                            "julianday(retry_after), id LIMIT 1");
    select.bind(1, now());
    if (!select.step())
        return false;
    load = readLoad(select);
    return true;
}

bool ChzStore::loadById(int64_t id, ChzLoad& load) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement select(db_, "SELECT " + kLoadColumns + " FROM chz_loads WHERE id=?");
    select.bind(1, id);
    if (!select.step())
        return false;
    load = readLoad(select);
    return true;
}

void ChzStore::updateLoad(const ChzLoad& load) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A worker may still hold a copy read before the cancel; the state condition keeps that copy
    // from reviving the load. The skipped write is not reported, so isLoadCanceled is the way to
    // learn of it.
    ChzStatement update(db_, "UPDATE chz_loads SET task=?, result=?, state=?, text=?, rows=?, updated_at=?, "
                             "attempts=?, retry_after=? WHERE id=? AND state<>'canceled'");
    update.bind(1, load.task).bind(2, load.result).bind(3, load.state).bind(4, load.text);
    if (load.rows < 0)
        update.bindNull(5);
    else
        update.bind(5, load.rows);
    update.bind(6, now()).bind(7, int64_t(load.attempts));
    // An empty string must not reach the column: julianday('') is NULL, so nextDueLoad would never
    // find the load due. NULL means due at once.
    if (load.retry_after.empty())
        update.bindNull(8);
    else
        update.bind(8, load.retry_after);
    update.bind(9, load.id);
    update.step();
}

bool ChzStore::isLoadCanceled(int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement select(db_, "SELECT state FROM chz_loads WHERE id=?");
    select.bind(1, id);
    return select.step() && select.text(0) == "canceled";
}

// julianday counts days, so the difference times 86400 gives seconds: half a day is 43200. An
// unknown id or an unreadable start time gives 0.
int64_t ChzStore::loadAgeSeconds(int64_t id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement select(
        db_,
        "SELECT CAST((julianday(?) - julianday(started_at)) * 86400 AS INTEGER) FROM chz_loads WHERE id=?");
    select.bind(1, now()).bind(2, id);
    if (!select.step() || select.isNull(0))
        return 0;
    const int64_t age = select.integer(0);
    // The clock may have been set back since the start, which would make the age negative.
    return age < 0 ? 0 : age;
}

// Returns -1 when no active load has a retry time and 0 when one is already due. Loads without a
// retry time are not counted, so -1 does not mean an empty queue.
int64_t ChzStore::secondsToNextRetry() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement select(db_,
                        "SELECT CAST((MIN(julianday(retry_after)) - julianday(?)) * 86400 AS INTEGER) FROM "
                        "chz_loads WHERE retry_after IS NOT NULL AND state IN " +
                            kActive);
    select.bind(1, now());
    // MIN over no rows still yields one row, holding NULL, hence the second test.
    if (!select.step() || select.isNull(0))
        return -1;
    const int64_t seconds = select.integer(0);
    return seconds < 0 ? 0 : seconds;
}

} // namespace brevanta::services::chz
