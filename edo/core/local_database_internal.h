#pragma once
// Shared by the source files of edo::LocalDatabase only.
#include <sqlite3.h>

#include "edo/core/local_database.h"

namespace edo {

// A write transaction that rolls back unless committed. The outermost one
// takes the write lock at once (BEGIN IMMEDIATE, waiting up to the busy
// time-out); inside another transaction it is a savepoint. A failed COMMIT
// is rolled back, so no transaction stays open for later writes to fall into.
class Transaction {
public:
    explicit Transaction(LocalDatabase& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool begun() const { return begun_; }
    bool commit();
    void rollback();

private:
    LocalDatabase& db_;
    bool nested_ = false;
    bool begun_ = false;
};

// One read transaction over several look-ups: outside one, every statement
// takes and drops the file's read lock on its own. Inside a transaction
// already open, nothing is begun.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db)
        : db_(db), own_(db && sqlite3_get_autocommit(db) != 0 &&
                        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK) {}
    ~ReadTransaction() {
        if (own_)
            sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
    bool own_;
};

} // namespace edo
