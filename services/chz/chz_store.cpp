/*
 * Opens the store's SQLite file and gives the rest of the store a thin layer over the C API, in
 * which a failed prepare, step or script becomes a std::runtime_error. The constructor runs
 * open(): the file is made private, its tables are compared with this program's over a read-only
 * connection, and only then does the writing connection set the journal mode, the tables, a
 * one-time clean-up and the stock summary. The read-only reader_ comes last. From then on settings
 * are read through reader_ and written through db_, each connection under its own mutex.
 */
#include "services/chz/chz_store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "edo/core/dates.h"
#include "edo/core/private_files.h"
#include "services/chz/chz_sql.h"

namespace brevanta::services::chz {

namespace {

// Takes the connection's latest message, so call it before any other call on that connection
// replaces it. A null connection gives "chz sql: ?".
std::string sqlError(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return std::string("chz sql: ") + (message && *message ? message : "?");
}

// The indexes of the codes beside their key: the schema makes them, and a
// replacement of many codes makes them again at its end.
const char kCodeIndexes[] = R"sql(
CREATE INDEX IF NOT EXISTS chz_codes_gtin ON chz_codes (gtin);
CREATE INDEX IF NOT EXISTS chz_codes_pg ON chz_codes (pg);
CREATE INDEX IF NOT EXISTS chz_codes_parent ON chz_codes (parent);
)sql";

// Run at every opening, so each statement has to do nothing when its object exists. IF NOT EXISTS
// does not alter an existing table: a column added here alone would make foreignSchema refuse the
// files already written, since it compares the column lists.
const std::string kSchema = std::string(R"sql(
CREATE TABLE IF NOT EXISTS chz_settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS chz_codes (cis TEXT PRIMARY KEY, gtin TEXT, pg TEXT NOT NULL, package TEXT,
  parent TEXT, status TEXT, status_ex TEXT, name TEXT, owner_inn TEXT, producer TEXT, introduced TEXT,
  expires TEXT, kpp TEXT, fias TEXT, loaded_at TEXT NOT NULL);)sql") +
                            kCodeIndexes + R"sql(
CREATE TABLE IF NOT EXISTS chz_osu (gtin TEXT NOT NULL, part TEXT NOT NULL DEFAULT '', qty REAL NOT NULL,
  saldo REAL, input REAL, output REAL, loaded_at TEXT NOT NULL, PRIMARY KEY (gtin, part));
CREATE TABLE IF NOT EXISTS chz_products (gtin TEXT PRIMARY KEY, name TEXT, pg TEXT);
CREATE TABLE IF NOT EXISTS chz_loads (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, pg TEXT,
  task TEXT, result TEXT, state TEXT NOT NULL, text TEXT, rows INTEGER, started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, retry_after TEXT);
CREATE TABLE IF NOT EXISTS chz_inventories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  created_at TEXT NOT NULL, closed_at TEXT, state TEXT NOT NULL DEFAULT 'открыта',
  groups TEXT NOT NULL DEFAULT '', kpp TEXT NOT NULL DEFAULT '', fias TEXT NOT NULL DEFAULT '',
  with_osu INTEGER NOT NULL DEFAULT 1, snapshot_at TEXT);
CREATE TABLE IF NOT EXISTS chz_expected (inv INTEGER NOT NULL, cis TEXT NOT NULL, gtin TEXT, pg TEXT,
  package TEXT, parent TEXT, PRIMARY KEY (inv, cis)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS chz_expected_gtin ON chz_expected (inv, gtin);
CREATE INDEX IF NOT EXISTS chz_expected_parent ON chz_expected (inv, parent);
CREATE TABLE IF NOT EXISTS chz_expected_osu (inv INTEGER NOT NULL, gtin TEXT NOT NULL, qty REAL NOT NULL,
  PRIMARY KEY (inv, gtin)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS chz_scans (id INTEGER PRIMARY KEY AUTOINCREMENT, inv INTEGER NOT NULL,
  client_id TEXT NOT NULL, raw TEXT NOT NULL, cis TEXT, gtin TEXT, kind TEXT, result TEXT NOT NULL,
  qty REAL NOT NULL DEFAULT 1, device TEXT, zone TEXT, scanned_at TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0, chz_status TEXT, chz_owner TEXT, chz_name TEXT,
  UNIQUE (inv, client_id));
CREATE INDEX IF NOT EXISTS chz_scans_cis ON chz_scans (inv, cis);
CREATE TABLE IF NOT EXISTS chz_devices (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  token_sha TEXT UNIQUE NOT NULL, created_at TEXT NOT NULL, last_seen TEXT, address TEXT,
  disabled INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS chz_pair_codes (code_sha TEXT PRIMARY KEY, valid_till TEXT NOT NULL);
)sql";

// The column names of each table in the database, in order. Run over a
// database in memory that the store's own scripts made, it gives the tables
// of this program.
std::vector<std::pair<std::string, std::vector<std::string>>> columnsOf(sqlite3* db) {
    std::vector<std::pair<std::string, std::vector<std::string>>> tables;
    // The underscore is a wildcard in LIKE, hence the escape. SQLite's own tables are left out:
    // sqlite_stat1, which ANALYZE makes, would otherwise count as a table this program does not
    // know.
    ChzStatement list(db, "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
                          "'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    while (list.step())
        tables.emplace_back(list.text(0), std::vector<std::string>{});
    for (auto& [name, columns] : tables) {
        ChzStatement info(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
        info.bind(1, name);
        while (info.step())
            columns.push_back(info.text(0));
    }
    return tables;
}

// Why the file at the path is not a marking-system database that this
// program may change, read without changing anything; empty when it is one
// (or holds no table yet). A file that is not a database fails here with
// SQLite's own reason.
std::string foreignSchema(const std::string& path) {
    sqlite3* memory = nullptr;
    sqlite3* file = nullptr;
    // Closing a null handle does nothing, so this serves whichever step failed. The statements of
    // columnsOf are finalized by then, as sqlite3_close needs.
    const auto closeBoth = [&] {
        sqlite3_close(file);
        sqlite3_close(memory);
    };
    try {
        if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlError(memory));
        // Both scripts are needed here: without the second, the summary's own tables in an
        // existing file would be taken for another program's.
        chzExec(memory, kSchema);
        prepareStockSummary(memory);
        const auto ours = columnsOf(memory);
        if (sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("chz: не открыть базу " + path);
        sqlite3_busy_timeout(file, 30000);
        // SQLite opens a file lazily and reads its header only for the first statement, so this
        // query is what makes a file that is no database fail.
        chzExec(file, "SELECT count(*) FROM sqlite_master");
        std::string why;
        // Only the tables the file has are checked, not those it lacks. An empty file, or one from
        // before the summary, therefore passes, and open() adds what is missing.
        for (const auto& [name, columns] : columnsOf(file)) {
            // The init-capture gives the lambda a plain reference, because C++17 does not let it
            // capture a structured binding.
            const auto known = std::find_if(ours.begin(), ours.end(),
                                            [&table = name](const auto& t) { return t.first == table; });
            if (known == ours.end())
                why = "в ней таблица " + name + ", которой нет в базе остатков";
            else if (known->second != columns)
                why = "таблица " + name + " в ней другого вида";
            if (!why.empty())
                break;
        }
        closeBoth();
        return why;
    } catch (...) {
        closeBoth();
        throw;
    }
}

// Rows that hold the word "errors" or a numbered line of an error list where
// a code belongs, and no GTIN: left by an older reader of error reports.
const char kErrorRows[] = "(gtin IS NULL OR gtin='') AND (cis='errors' OR cis GLOB '[0-9]*: *')";

} // namespace

// Compiles the first statement of the text only; scripts go through chzExec. A constructor that
// throws gets no destructor call, so the handle is let go here.
ChzStatement::ChzStatement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        const std::string error = sqlError(db) + " в: " + sql;
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw std::runtime_error(error);
    }
}

// Has to run before the connection is closed: sqlite3_close refuses while a statement is still
// there.
ChzStatement::~ChzStatement() {
    sqlite3_finalize(stmt_);
}

// Parameters count from 1, while the columns of the reading methods count from 0. An empty text is
// stored as '', not as NULL; bindNull is for that. A statement already stepped must be reset
// before it is bound again.
ChzStatement& ChzStatement::bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

// SQLite reads the caller's bytes during step(), so a temporary string passed here would be gone
// by then.
ChzStatement& ChzStatement::bindView(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
}

ChzStatement& ChzStatement::bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

ChzStatement& ChzStatement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

ChzStatement& ChzStatement::bindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool ChzStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw std::runtime_error(sqlError(db_));
}

// The result of sqlite3_reset only repeats the failure that step() has already thrown, so it is
// not looked at. After this, a parameter that is not bound again is NULL.
void ChzStatement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string ChzStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The length is asked for after the text, because sqlite3_column_text may convert the value
    // first. NULL and '' both come back empty; isNull tells them apart.
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

bool ChzStatement::holds(int column, const std::string& text) const {
    const void* data = sqlite3_column_text(stmt_, column);
    return data && size_t(sqlite3_column_bytes(stmt_, column)) == text.size() &&
           std::memcmp(data, text.data(), text.size()) == 0;
}

int64_t ChzStatement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

// Ask before text() on the same column: once SQLite has converted a value, the type it reports is
// undefined.
bool ChzStatement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// IMMEDIATE takes the write lock at once, so the wait for another writer happens here and not
// halfway through the changes. SQLite does not nest transactions: a second one on the same
// connection throws.
ChzTransaction::ChzTransaction(sqlite3* db) : db_(db) {
    chzExec(db_, "BEGIN IMMEDIATE");
}

ChzTransaction::~ChzTransaction() {
    // The result is ignored: after some errors SQLite has already rolled back by itself, and a
    // destructor must not throw.
    if (!committed_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void ChzTransaction::commit() {
    // The flag is set only after COMMIT succeeds, so a COMMIT that throws still ends in a
    // ROLLBACK.
    chzExec(db_, "COMMIT");
    committed_ = true;
}

void chzExec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    // Execution stops at the first statement that fails. Those before it stay in effect unless the
    // caller holds a transaction.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string error =
            std::string("chz sql: ") + (message && *message ? message : (db ? sqlite3_errmsg(db) : "?"));
        sqlite3_free(message);
        throw std::runtime_error(error);
    }
}

void createCodeIndexes(sqlite3* db) {
    chzExec(db, kCodeIndexes);
}

void dropCodeIndexes(sqlite3* db) {
    // The names have to match kCodeIndexes: an index added only there would still be kept in order
    // row by row during a large replacement. A missing index makes this throw.
    chzExec(db, "DROP INDEX chz_codes_gtin; DROP INDEX chz_codes_pg; DROP INDEX chz_codes_parent;");
}

edo::JsonValue rowToJson(const ChzStatement& statement) {
    sqlite3_stmt* stmt = statement.handle();
    edo::JsonValue row = edo::JsonValue::object();
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            // A double holds whole numbers exactly up to 2^53; larger ones would be rounded.
            row.set(name, edo::JsonValue(static_cast<double>(sqlite3_column_int64(stmt, i))));
            break;
        case SQLITE_FLOAT:
            row.set(name, edo::JsonValue(sqlite3_column_double(stmt, i)));
            break;
        case SQLITE_NULL:
            row.set(name, edo::JsonValue());
            break;
        default:
            row.set(name, edo::JsonValue(statement.text(i)));
        }
    }
    return row;
}

std::string isoLocalTimeAt(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    localtime_r(&t, &local);
    // The sign is printed apart from the size. An offset of -12600 seconds gives -210 minutes,
    // then '-', 210 / 60 = 3 and 210 % 60 = 30: "-03:30". Dividing the negative number would put a
    // second minus before the minutes.
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

std::string isoLocalTime(int64_t offsetSeconds) {
    return isoLocalTimeAt(edo::now() + offsetSeconds);
}

// A text of 13 characters gets one zero. An empty one becomes 14 zeros, so a caller for whom empty
// means "no GTIN" has to test for that first.
std::string padGtin14(const std::string& gtin) {
    if (gtin.size() >= 14)
        return gtin;
    return std::string(14 - gtin.size(), '0') + gtin;
}

ChzStore::ChzStore(const std::string& path, std::shared_ptr<ChzClock> clock)
    : path_(path), clock_(clock ? std::move(clock) : systemClock()) {
    try {
        open();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so whatever open() had opened
        // is closed here.
        sqlite3_close(reader_);
        sqlite3_close(db_);
        reader_ = nullptr;
        db_ = nullptr;
        throw;
    }
}

ChzStore::~ChzStore() {
    // The reader goes first, so that the writing connection is the last of the two: the last one
    // to close folds the write-ahead log into the file, which a read-only connection cannot do.
    sqlite3_close(reader_);
    sqlite3_close(db_);
}

std::string ChzStore::now() const {
    return isoLocalTimeAt(clock_->wallSeconds());
}

void ChzStore::open() {
    // Only the owner reads the stock and the sealed token: a new file is
    // made 0600 whatever the umask, and an existing one with its journals is
    // narrowed; SQLite gives the journals it makes the mode of the file.
    const int fd =
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, edo::kPrivateFileMode);
    if (fd >= 0) {
        // A pipe or a device at the name is no database: SQLite's read-only
        // open of it would wait for a writer, holding the start.
        struct stat info {};
        // The descriptor is closed before SQLite opens the file below: on POSIX systems, closing
        // any descriptor of a file drops the locks the process holds on it.
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular)
            throw std::runtime_error("chz: база " + path_ + " — не обычный файл");
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        edo::makeFilePrivate(path_ + suffix);
    // A database of another program is left exactly as it is: its schema is
    // read before anything (the journal mode included) is changed.
    if (fd >= 0) {
        // A file just created has no tables, so its reason is empty and the opening goes on.
        const std::string why = foreignSchema(path_);
        if (!why.empty())
            throw std::runtime_error("chz: база " + path_ + " не похожа на базу остатков: " + why);
    }
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK)
        throw std::runtime_error("chz: не открыть базу " + path_);
    // Set before the first statement, since the change of journal mode may itself have to wait for
    // a lock, here up to 30 seconds.
    sqlite3_busy_timeout(db_, 30000);
    chzExec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    chzExec(db_, kSchema);
    // Done once per file. The flag is written in the same transaction as the deletions, so a
    // failure undoes both and the next opening tries again. It needs the tables made just above.
    if (setting("cleaned_errors", "").empty()) {
        ChzTransaction transaction(db_);
        chzExec(db_, std::string("DELETE FROM chz_codes WHERE ") + kErrorRows);
        chzExec(db_, std::string("DELETE FROM chz_expected WHERE ") + kErrorRows);
        setSetting("cleaned_errors", "1");
        transaction.commit();
    }
    // Comes after the clean-up, because it compares the summary's counts with the codes: groups
    // that lost rows above are summed up again here.
    prepareStockSummary(db_);
    // The screen's connection: it never writes, so it never waits for the
    // worker's transaction.
    if (sqlite3_open_v2(path_.c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("chz: не открыть базу " + path_);
    sqlite3_busy_timeout(reader_, 30000);
}

namespace {

std::string selectSetting(sqlite3* db, const std::string& key, const std::string& fallback) {
    ChzStatement select(db, "SELECT value FROM chz_settings WHERE key=?");
    select.bind(1, key);
    // A key stored with NULL gives an empty text; the fallback is only for a key that has no row.
    return select.step() ? select.text(0) : fallback;
}

} // namespace

std::string ChzStore::setting(const std::string& key, const std::string& fallback) {
    // While opening, before the reader exists, the writing connection answers.
    if (!reader_) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return selectSetting(db_, key, fallback);
    }
    // The reader sees committed data only: a value set inside a transaction still open on db_
    // shows here after its commit.
    std::lock_guard<std::recursive_mutex> lock(readerMutex_);
    return selectSetting(reader_, key, fallback);
}

// Commits by itself, unless a transaction is open on db_: then the value is kept or rolled back
// with it, as the clean-up in open() relies on.
void ChzStore::setSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ChzStatement upsert(db_, "INSERT INTO chz_settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO "
                             "UPDATE SET value = excluded.value");
    upsert.bind(1, key).bind(2, value);
    upsert.step();
}

} // namespace brevanta::services::chz
