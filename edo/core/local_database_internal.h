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

} // namespace edo
