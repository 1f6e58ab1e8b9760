#include "edo/core/local_database.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "edo/core/dates.h"
#include "edo/core/local_database_internal.h"
#include "edo/core/private_files.h"
#include "edo/core/status_words.h"

namespace edo {

namespace {

// How long a statement waits for a lock held by another connection before it
// fails with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

// The file format of the document database. raw_xml is the last column of
// edo_document: SQLite reads a row's columns in order and would otherwise walk
// the XML's overflow pages to reach the columns the document list needs.
const char* const kSchema = R"SQL(PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS organization (
  id INTEGER PRIMARY KEY,
  inn TEXT NOT NULL,
  kpp TEXT,
  name TEXT NOT NULL,
  edo_id TEXT,
  operator_id TEXT NOT NULL,
  cert_thumbprint TEXT,
  is_default INTEGER NOT NULL DEFAULT 0,
  UNIQUE (inn, kpp)
);
CREATE TABLE IF NOT EXISTS counterparty (
  id INTEGER PRIMARY KEY,
  inn TEXT NOT NULL,
  kpp TEXT,
  name TEXT NOT NULL,
  edo_id TEXT,
  address_gar TEXT,
  default_check_mode TEXT NOT NULL DEFAULT 'sampling',
  note TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE (inn, kpp)
);
CREATE TABLE IF NOT EXISTS item (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  full_name TEXT,
  sku TEXT,
  unit_okei TEXT,
  vat_rate TEXT,
  gtin TEXT,
  ean13 TEXT,
  tnved TEXT,
  country_code TEXT,
  is_marked INTEGER NOT NULL DEFAULT 0,
  marking_group TEXT,
  price INTEGER NOT NULL DEFAULT 0,
  created_from TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_item_gtin ON item(gtin);
CREATE INDEX IF NOT EXISTS idx_item_ean ON item(ean13);
CREATE INDEX IF NOT EXISTS idx_item_sku ON item(sku);
CREATE TABLE IF NOT EXISTS item_1c_map (
  id INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL REFERENCES item(id) ON DELETE CASCADE,
  base_1c TEXT NOT NULL,
  ref_1c TEXT NOT NULL,
  code_1c TEXT,
  synced_at INTEGER NOT NULL,
  UNIQUE (item_id, base_1c)
);
CREATE TABLE IF NOT EXISTS supplier_item_map (
  id INTEGER PRIMARY KEY,
  counterparty_id INTEGER NOT NULL REFERENCES counterparty(id) ON DELETE CASCADE,
  supplier_sku TEXT,
  gtin TEXT,
  item_ref TEXT NOT NULL,
  unit_ratio REAL NOT NULL DEFAULT 1.0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_supplier_map_lookup ON supplier_item_map(counterparty_id, supplier_sku);
CREATE INDEX IF NOT EXISTS idx_supplier_map_gtin ON supplier_item_map(gtin);
-- A mapping is saved again by its supplier, article and GTIN (missing as
-- empty): found at once, not by reading every row the supplier has.
CREATE INDEX IF NOT EXISTS idx_supplier_map_pair ON supplier_item_map(counterparty_id, IFNULL(supplier_sku,''),
  IFNULL(gtin,''));
CREATE TABLE IF NOT EXISTS edo_document (
  id INTEGER PRIMARY KEY,
  organization_id INTEGER,
  operator_id TEXT NOT NULL,
  operator_doc_id TEXT NOT NULL,
  type TEXT NOT NULL,
  direction TEXT NOT NULL,
  number TEXT,
  doc_date INTEGER,
  counterparty_id INTEGER REFERENCES counterparty(id),
  encoding TEXT NOT NULL DEFAULT 'windows-1251',
  format_version TEXT,
  line_count INTEGER NOT NULL DEFAULT 0,
  has_marking INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  deadline_at INTEGER,
  received_at INTEGER NOT NULL,
  raw_xml BLOB NOT NULL,
  UNIQUE (operator_id, operator_doc_id)
);
CREATE INDEX IF NOT EXISTS idx_doc_status ON edo_document(status);
CREATE INDEX IF NOT EXISTS idx_doc_received ON edo_document(received_at);
CREATE INDEX IF NOT EXISTS idx_doc_operator_received ON edo_document(operator_id, received_at);
CREATE INDEX IF NOT EXISTS idx_doc_waiting ON edo_document(status, operator_id, deadline_at);
-- The document lists are read from these two alone, never from the table,
-- where each row shares its page with the start of its XML: each holds every
-- column the lists show, the first in the order of the whole list (newest
-- first, read backwards), the second by status in the order of a status's
-- list (id descending, so that documents of one second stay oldest first).
CREATE INDEX IF NOT EXISTS idx_doc_list ON edo_document(received_at, id, status, operator_id,
  operator_doc_id, type, direction, number, doc_date, deadline_at, line_count, has_marking, counterparty_id);
CREATE INDEX IF NOT EXISTS idx_doc_status_list ON edo_document(status, received_at, id DESC, operator_id,
  operator_doc_id, type, direction, number, doc_date, deadline_at, line_count, has_marking, counterparty_id);
CREATE TABLE IF NOT EXISTS power_of_attorney (
  id INTEGER PRIMARY KEY,
  number TEXT NOT NULL,
  principal_inn TEXT NOT NULL,
  agent_snils TEXT NOT NULL,
  valid_from INTEGER NOT NULL,
  valid_to INTEGER NOT NULL,
  xml BLOB NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS edo_outgoing_title (
  id INTEGER PRIMARY KEY,
  doc_id INTEGER NOT NULL REFERENCES edo_document(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  xml BLOB NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS edo_signature (
  id INTEGER PRIMARY KEY,
  doc_id INTEGER NOT NULL REFERENCES edo_document(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  cms BLOB NOT NULL,
  cert_thumbprint TEXT NOT NULL,
  cert_subject TEXT,
  poa_id INTEGER REFERENCES power_of_attorney(id),
  signed_at INTEGER NOT NULL,
  verified INTEGER NOT NULL DEFAULT 0,
  verify_note TEXT
);
CREATE INDEX IF NOT EXISTS idx_signature_doc ON edo_signature(doc_id, role);
CREATE TABLE IF NOT EXISTS receipt (
  id INTEGER PRIMARY KEY,
  doc_id INTEGER NOT NULL UNIQUE REFERENCES edo_document(id),
  counterparty_id INTEGER,
  check_mode TEXT NOT NULL DEFAULT 'sampling',
  state TEXT NOT NULL,
  resolution TEXT,
  total INTEGER NOT NULL DEFAULT 0,
  deadline_at INTEGER,
  created_at INTEGER NOT NULL,
  signed_at INTEGER
);
CREATE TABLE IF NOT EXISTS receipt_line (
  id INTEGER PRIMARY KEY,
  receipt_id INTEGER NOT NULL REFERENCES receipt(id) ON DELETE CASCADE,
  line_no INTEGER NOT NULL,
  item_ref TEXT,
  item_name TEXT,
  supplier_name TEXT,
  supplier_sku TEXT,
  gtin TEXT,
  qty_doc INTEGER NOT NULL,
  qty_fact INTEGER,
  price INTEGER,
  vat_rate TEXT,
  unit_ratio REAL NOT NULL DEFAULT 1.0,
  volume_sort INTEGER NOT NULL DEFAULT 0,
  UNIQUE (receipt_id, line_no)
);
CREATE TABLE IF NOT EXISTS marking_code (
  id INTEGER PRIMARY KEY,
  line_id INTEGER NOT NULL REFERENCES receipt_line(id) ON DELETE CASCADE,
  gtin TEXT NOT NULL,
  serial TEXT NOT NULL,
  source TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  raw TEXT,
  scanned_at INTEGER,
  UNIQUE (line_id, gtin, serial)
);
CREATE TABLE IF NOT EXISTS discrepancy (
  id INTEGER PRIMARY KEY,
  receipt_id INTEGER NOT NULL REFERENCES receipt(id) ON DELETE CASCADE,
  line_no INTEGER,
  kind TEXT NOT NULL,
  delta INTEGER,
  summary TEXT,
  resolution TEXT,
  reason TEXT,
  user TEXT,
  decided_at INTEGER
);
-- A receipt's discrepancies are read and replaced by its id, at every
-- opening and at every save that changes them: without this, each of those
-- read the discrepancies of every receipt ever kept.
CREATE INDEX IF NOT EXISTS idx_discrepancy_receipt ON discrepancy(receipt_id);
CREATE TABLE IF NOT EXISTS export_log (
  id INTEGER PRIMARY KEY,
  receipt_id INTEGER,
  target TEXT NOT NULL,
  base_1c TEXT,
  payload_hash TEXT,
  status TEXT NOT NULL,
  ack_json TEXT,
  error TEXT,
  exported_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_export_hash ON export_log(target, payload_hash);
CREATE TABLE IF NOT EXISTS audit_log (
  id INTEGER PRIMARY KEY,
  entity TEXT NOT NULL,
  entity_id INTEGER,
  action TEXT NOT NULL,
  user TEXT,
  payload TEXT,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_entity ON audit_log(entity, entity_id);
CREATE TABLE IF NOT EXISTS setting (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS edo_unformalized_out (
  id INTEGER PRIMARY KEY,
  operator_id TEXT NOT NULL,
  operator_doc_id TEXT,
  recipient_edo_id TEXT,
  recipient_name TEXT,
  file_name TEXT NOT NULL,
  mime_type TEXT,
  topic TEXT,
  number TEXT,
  doc_date INTEGER,
  signed INTEGER NOT NULL DEFAULT 0,
  cert_thumbprint TEXT,
  status TEXT NOT NULL,
  error TEXT,
  sent_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_unformalized_sent ON edo_unformalized_out(sent_at);
CREATE TABLE IF NOT EXISTS edo_file_in (
  id INTEGER PRIMARY KEY,
  operator_id TEXT NOT NULL,
  operator_doc_id TEXT NOT NULL,
  sender_name TEXT,
  sender_inn TEXT,
  sender_edo_id TEXT,
  title TEXT,
  file_name TEXT,
  number TEXT,
  doc_date INTEGER,
  sign_requested INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  content BLOB,
  UNIQUE (operator_id, operator_doc_id)
);
)SQL";

} // namespace

// ---- Statement -------------------------------------------------------------

namespace {

// Statements of the connections of LocalDatabase are kept prepared when
// their Statement ends, by SQL text: a poll that stores a thousand documents
// runs the same few statements thousands of times, and parsing them again
// each time cost more than running them. A kept statement is reset and its
// bindings cleared; SQLite prepares it again by itself after a schema change.
// Statements on other connections are finalized as before.
class StatementCache {
public:
    static StatementCache& instance() {
        static StatementCache* cache = new StatementCache;
        return *cache;
    }

    void add(sqlite3* db) {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_[db];
    }

    void remove(sqlite3* db) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = kept_.find(db);
        if (found == kept_.end())
            return;
        for (auto& [sql, stmt] : found->second)
            sqlite3_finalize(stmt);
        kept_.erase(found);
    }

    // A kept statement of this text, or null; `known` says whether the
    // connection keeps its statements at all.
    sqlite3_stmt* take(sqlite3* db, const std::string& sql, bool& known) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = kept_.find(db);
        known = found != kept_.end();
        if (!known)
            return nullptr;
        const auto it = found->second.find(sql);
        if (it == found->second.end())
            return nullptr;
        sqlite3_stmt* stmt = it->second;
        found->second.erase(it);
        return stmt;
    }

    // Keeps the statement, or finalizes it when its connection is gone or
    // already keeps enough.
    void give(sqlite3* db, std::string&& sql, sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = kept_.find(db);
            if (found != kept_.end() && found->second.size() < kMaxKept &&
                found->second.count(sql) < kMaxKeptPerText) {
                found->second.emplace(std::move(sql), stmt);
                return;
            }
        }
        sqlite3_finalize(stmt);
    }

private:
    static constexpr size_t kMaxKept = 256;
    static constexpr size_t kMaxKeptPerText = 4;
    std::mutex mutex_;
    std::unordered_map<sqlite3*, std::unordered_multimap<std::string, sqlite3_stmt*>> kept_;
};

} // namespace

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (!db_)
        return;
    bool keep = false;
    stmt_ = StatementCache::instance().take(db_, sql, keep);
    if (stmt_) {
        sql_ = sql;
        return;
    }
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        return;
    }
    if (keep)
        sql_ = sql;
}

Statement::~Statement() {
    if (!stmt_)
        return;
    if (sql_.empty())
        sqlite3_finalize(stmt_);
    else
        StatementCache::instance().give(db_, std::move(sql_), stmt_);
}

Statement& Statement::bindText(int index, const std::string& value) {
    if (stmt_)
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindInt64(int index, int64_t value) {
    if (stmt_)
        sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bindDouble(int index, double value) {
    if (stmt_)
        sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::bindBlob(int index, const std::vector<uint8_t>& value) {
    if (!stmt_)
        return *this;
    if (value.empty())
        sqlite3_bind_zeroblob(stmt_, index, 0);
    else
        sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (stmt_)
        sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::step() {
    return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW;
}

bool Statement::run() {
    if (!stmt_)
        return false;
    int rc = sqlite3_step(stmt_);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt_);
    return rc == SQLITE_DONE;
}

void Statement::reset() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

std::string Statement::columnText(int index) const {
    if (!stmt_)
        return {};
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (!text)
        return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

int64_t Statement::columnInt64(int index) const {
    return stmt_ ? sqlite3_column_int64(stmt_, index) : 0;
}

double Statement::columnDouble(int index) const {
    return stmt_ ? sqlite3_column_double(stmt_, index) : 0.0;
}

std::vector<uint8_t> Statement::columnBlob(int index) const {
    if (!stmt_)
        return {};
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    if (!data || size <= 0)
        return {};
    return std::vector<uint8_t>(data, data + size);
}

// ---- Transaction -----------------------------------------------------------

Transaction::Transaction(LocalDatabase& db) : db_(db) {
    if (!db_.isOpen())
        return;
    nested_ = sqlite3_get_autocommit(db_.handle()) == 0;
    if (nested_) {
        // Taken for every document of a batch: through a kept statement,
        // not parsed again each time.
        Statement savepoint(db_.handle(), "SAVEPOINT edo_write;");
        begun_ = db_.run(savepoint);
    } else {
        begun_ = db_.exec("BEGIN IMMEDIATE;");
    }
}

Transaction::~Transaction() {
    rollback();
}

bool Transaction::commit() {
    if (!begun_)
        return false;
    bool done = false;
    if (nested_) {
        Statement release(db_.handle(), "RELEASE edo_write;");
        done = db_.run(release);
    } else {
        done = db_.exec("COMMIT;");
    }
    if (done) {
        begun_ = false;
        return true;
    }
    rollback();
    return false;
}

void Transaction::rollback() {
    if (!begun_)
        return;
    begun_ = false;
    // The error that made the write fail stays in lastError.
    if (nested_) {
        sqlite3_exec(db_.handle(), "ROLLBACK TO edo_write; RELEASE edo_write;", nullptr, nullptr, nullptr);
    } else if (sqlite3_get_autocommit(db_.handle()) == 0) {
        sqlite3_exec(db_.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
    }
}

WriteBatch::WriteBatch(LocalDatabase& db) : db_(db), transaction_(std::make_unique<Transaction>(db)) {}

WriteBatch::~WriteBatch() = default;

bool WriteBatch::begun() const {
    return transaction_->begun();
}

bool WriteBatch::open() const {
    return transaction_->begun() && db_.isOpen() && sqlite3_get_autocommit(db_.handle()) == 0;
}

bool WriteBatch::commit() {
    // A transaction SQLite already rolled back is not committed: the COMMIT
    // would fail, and a write made after it would have run on its own.
    if (!open()) {
        transaction_->rollback();
        return false;
    }
    return transaction_->commit();
}

// ---- Words -----------------------------------------------------------------

const std::vector<std::string>& unansweredStatuses() {
    static const std::vector<std::string> statuses{kStatusReceived, kStatusToAccept, kStatusDiscrepancy};
    return statuses;
}

int documentKindFromType(const std::string& type) {
    if (type == "upd_corrected")
        return 1;
    if (type == "ukd")
        return 2;
    return 0;
}

std::string documentTypeWord(int kind) {
    if (kind == 1)
        return "upd_corrected";
    if (kind == 2)
        return "ukd";
    return "upd";
}

namespace {
const char* const kDiscrepancyWords[] = {"shortage",         "surplus",           "mismatch",
                                         "damaged",          "mark_unreadable",   "mark_missing_goods",
                                         "mark_extra_goods", "mark_foreign_owner"};
}

std::string discrepancyKindName(int kind) {
    if (kind >= 1 && kind <= 8)
        return kDiscrepancyWords[kind - 1];
    return "none";
}

int parseDiscrepancyKind(const std::string& word) {
    for (int kind = 1; kind <= 8; ++kind) {
        if (word == kDiscrepancyWords[kind - 1])
            return kind;
    }
    return 0;
}

// ---- Connection ------------------------------------------------------------

namespace {

// SQLite's own default: a commit copies the log into the file once it holds
// this many pages.
constexpr int kLogPagesBeforeCheckpoint = 1000;

uint64_t nextConnectionNumber() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

} // namespace

LocalDatabase::LocalDatabase(const std::string& path)
    : LocalDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {}

std::unique_ptr<LocalDatabase> LocalDatabase::openForOneThread(const std::string& path) {
    return std::unique_ptr<LocalDatabase>(
        new LocalDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
}

LocalDatabase::LocalDatabase(const std::string& path, int openFlags) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, openFlags, nullptr) != SQLITE_OK) {
        const char* message = db ? sqlite3_errmsg(db) : nullptr;
        lastError_ = message && *message ? message : "open failed";
        sqlite3_close(db);
        return;
    }
    db_ = db;
    connectionNumber_ = nextConnectionNumber();
    // Only the owner reads the documents: the file and its journals are
    // narrowed before anything is read or written (SQLite gives journals it
    // creates later the mode of the database file).
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        makeFilePrivate(path + suffix);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // SQLite opens any file and only finds out on the first read that it is
    // not a database: such a file is left exactly as it is, and the
    // connection stays closed, so nothing reports it as open or writes to it.
    if (!readable()) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return;
    }
    exec("PRAGMA journal_mode=WAL;");
    exec("PRAGMA foreign_keys=ON;");
    // Sorting and merging lists (the document list) in memory, not in
    // temporary files; a page cache that holds the rows of the list, which
    // share their pages with the documents' XML (16 MiB instead of 2).
    exec("PRAGMA temp_store=MEMORY;");
    exec("PRAGMA cache_size=-16384;");
    StatementCache::instance().add(db_);
    unsigned char random[8];
    sqlite3_randomness(sizeof random, random);
    static const char kHex[] = "0123456789abcdef";
    for (const unsigned char byte : random) {
        claimOwner_ += kHex[byte >> 4];
        claimOwner_ += kHex[byte & 15];
    }
}

std::unique_ptr<LocalDatabase> LocalDatabase::openReader(const std::string& path) {
    return std::unique_ptr<LocalDatabase>(new LocalDatabase(path, ReaderTag{}));
}

LocalDatabase::LocalDatabase(const std::string& path, ReaderTag) {
    sqlite3* db = nullptr;
    // Used by one thread only: SQLite need not lock it for every call.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const char* message = db ? sqlite3_errmsg(db) : nullptr;
        lastError_ = message && *message ? message : "open failed";
        sqlite3_close(db);
        return;
    }
    db_ = db;
    connectionNumber_ = nextConnectionNumber();
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (!readable()) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return;
    }
    exec("PRAGMA temp_store=MEMORY;");
    exec("PRAGMA cache_size=-16384;");
    StatementCache::instance().add(db_);
}

LocalDatabase::ContentMark LocalDatabase::contentMark() {
    ContentMark mark;
    // Inside a transaction the connection sees rows it may still roll back,
    // and its commit moves nothing: no mark.
    if (!db_ || sqlite3_get_autocommit(db_) == 0)
        return mark;
    // data_version moves only with other connections' commits; this
    // connection's own writes are counted by SQLite apart (rows changed,
    // rolled back or not: a mark that moves for nothing only costs a read).
    Statement version(db_, "PRAGMA data_version;");
    if (!version.step())
        return mark;
    mark.committedElsewhere = version.columnInt64(0);
    mark.changedHere = sqlite3_total_changes64(db_);
    mark.connection = connectionNumber_;
    return mark;
}

void LocalDatabase::setCommitsWaitForDisk(bool wait) {
    if (!db_)
        return;
    // In write-ahead mode NORMAL syncs at checkpoints only; FULL is SQLite's
    // default, a sync at every commit.
    exec(wait ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;");
    sqlite3_wal_autocheckpoint(db_, wait ? kLogPagesBeforeCheckpoint : 0);
}

bool LocalDatabase::checkpoint() {
    return db_ && sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK;
}

bool LocalDatabase::readable() {
    Statement probe(db_, "SELECT count(*) FROM sqlite_master;");
    if (probe.prepared() && probe.step())
        return true;
    noteError("not a database");
    return false;
}

LocalDatabase::~LocalDatabase() {
    if (!db_)
        return;
    StatementCache::instance().remove(db_);
    sqlite3_close_v2(db_);
}

bool LocalDatabase::exec(const std::string& sql) {
    if (!db_)
        return false; // lastError keeps the reason the open failed
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        lastError_ = message && *message ? message : "exec failed";
        sqlite3_free(message);
        return false;
    }
    sqlite3_free(message);
    return true;
}

void LocalDatabase::noteError(const char* fallback) {
    if (!db_)
        return; // lastError keeps the reason the open failed
    const char* message = sqlite3_errmsg(db_);
    lastError_ = message && *message ? message : fallback;
}

bool LocalDatabase::run(Statement& statement) {
    if (!statement.prepared()) {
        noteError("prepare failed");
        return false;
    }
    if (!statement.run()) {
        noteError("step failed");
        return false;
    }
    return true;
}

void LocalDatabase::createSchema() {
    if (!db_)
        return;
    const auto create = [this] {
        exec(kSchema);
        if (setting("schema_version", "").empty())
            setSetting("schema_version", "1");
    };
    // A new file's tables and indexes in one transaction, written and synced
    // to disk once instead of once each. Deferred: a file that has them all
    // already is only read, and waits for no other program's write.
    const bool begun = sqlite3_get_autocommit(db_) != 0 && exec("BEGIN;");
    create();
    if (begun && !exec("COMMIT;")) {
        // Not taken as one: each statement again on its own, as before.
        exec("ROLLBACK;");
        create();
    }
}

std::string LocalDatabase::setting(const std::string& key, const std::string& fallback) {
    Statement select(db_, "SELECT value FROM setting WHERE key=?1;");
    select.bindText(1, key);
    if (!select.step())
        return fallback;
    return select.columnText(0);
}

bool LocalDatabase::setSetting(const std::string& key, const std::string& value) {
    Statement upsert(db_, "INSERT INTO setting(key,value) VALUES(?1,?2) "
                          "ON CONFLICT(key) DO UPDATE SET value=excluded.value;");
    upsert.bindText(1, key).bindText(2, value);
    return run(upsert);
}

bool LocalDatabase::audit(const std::string& entity, int64_t entityId, const std::string& action,
                          const std::string& user, const std::string& payload) {
    Statement insert(db_, "INSERT INTO audit_log(entity,entity_id,action,user,payload,at) "
                          "VALUES(?1,?2,?3,?4,?5,?6);");
    insert.bindText(1, entity)
        .bindInt64(2, entityId)
        .bindText(3, action)
        .bindText(4, user)
        .bindText(5, payload);
    insert.bindInt64(6, now());
    return run(insert);
}

int LocalDatabase::repairStatuses() {
    if (!db_)
        return 0;
    std::vector<std::pair<int64_t, std::string>> repairs;
    {
        Statement select(db_, "SELECT d.id,(SELECT a.action FROM audit_log a WHERE a.entity='document' "
                              "AND a.entity_id=d.id AND a.action IN "
                              "('status:signed','status:completed','status:rejected') "
                              "ORDER BY a.at DESC, a.id DESC LIMIT 1) FROM edo_document d "
                              "WHERE d.status IN ('to_accept','discrepancy');");
        while (select.step()) {
            const std::string action = select.columnText(1);
            if (action.size() <= 7)
                continue;
            repairs.emplace_back(select.columnInt64(0), action.substr(7));
        }
    }
    for (const auto& [id, word] : repairs) {
        // Another program on the same data folder may have moved it meanwhile.
        Statement update(db_, "UPDATE edo_document SET status=?2 WHERE id=?1 AND status IN "
                              "('to_accept','discrepancy');");
        update.bindInt64(1, id).bindText(2, word);
        if (!run(update) || sqlite3_changes(db_) == 0)
            continue;
        audit("document", id, "status-repaired:" + word, "", "");
        if (word != kStatusRejected) {
            Statement receipt(db_,
                              "UPDATE receipt SET state='signed' WHERE doc_id=?1 AND signed_at IS NOT NULL;");
            receipt.bindInt64(1, id);
            run(receipt);
        }
    }
    Statement receipts(db_,
                       "UPDATE receipt SET state='signed' WHERE signed_at IS NOT NULL AND state<>'signed' "
                       "AND doc_id IN (SELECT id FROM edo_document WHERE status IN ('signed','completed'));");
    run(receipts);
    return static_cast<int>(repairs.size());
}

} // namespace edo
