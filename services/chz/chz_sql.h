#pragma once
// The store's own SQL helpers, shared by its source files and its tests:
// one prepared statement, one write transaction, scripts, rows as JSON, the
// time stamp form and the 14-digit GTIN.
#include <cstdint>
#include <string>
#include <vector>

#include "edo/core/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brevanta::services::chz {

// One statement prepared from a whole SQL text; finalized when the holder
// ends. Texts are bound as copies, unless bound as views.
class ChzStatement {
public:
    ChzStatement(sqlite3* db, const std::string& sql);
    ~ChzStatement();
    ChzStatement(const ChzStatement&) = delete;
    ChzStatement& operator=(const ChzStatement&) = delete;

    ChzStatement& bind(int index, const std::string& text);
    // The text itself, not a copy, for a statement run for many rows: it
    // must stay as it is until the statement is reset.
    ChzStatement& bindView(int index, const std::string& text);
    ChzStatement& bind(int index, int64_t value);
    ChzStatement& bind(int index, double value);
    ChzStatement& bindNull(int index);
    // True for a row, false at the end; throws on any other result.
    bool step();
    // Ready for the next row: reset and bindings cleared.
    void reset();

    std::string text(int column) const;
    // Whether the column holds that text (NULL holds none), read in place.
    bool holds(int column, const std::string& text) const;
    int64_t integer(int column) const;
    bool isNull(int column) const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE when made; ROLLBACK when it ends without commit().
class ChzTransaction {
public:
    explicit ChzTransaction(sqlite3* db);
    ~ChzTransaction();
    ChzTransaction(const ChzTransaction&) = delete;
    ChzTransaction& operator=(const ChzTransaction&) = delete;
    void commit();

private:
    sqlite3* db_ = nullptr;
    bool committed_ = false;
};

// Runs a script of one or more statements; throws "chz sql: " + message.
void chzExec(sqlite3* db, const std::string& sql);

// The indexes of chz_codes beside its key (GTIN, product group, parent
// box), as the schema makes them: a replacement of many codes drops them and
// makes them again once, at its end and in its transaction.
void createCodeIndexes(sqlite3* db);
void dropCodeIndexes(sqlite3* db);

// The current row as an object: one member per column, named as the
// statement names it; integers and reals as numbers, NULL as null, text and
// blobs as strings.
edo::JsonValue rowToJson(const ChzStatement& statement);

// "YYYY-MM-DDTHH:MM:SS+HH:MM": the local time of the Unix moment with its
// offset from UTC.
std::string isoLocalTimeAt(int64_t unixSeconds);
// The local time of now plus the offset, in the same form.
std::string isoLocalTime(int64_t offsetSeconds);

// Shorter texts get "0" in front up to 14 characters; others stay.
std::string padGtin14(const std::string& gtin);

struct ChzLoad;

// The stock summary's tables, indexes and triggers, made when missing; the
// summary is made anew from the codes when its counts per product group do
// not agree with them (a file from before the summary, or written by a
// program that does not keep it).
void prepareStockSummary(sqlite3* db);

// The load list's reads on any connection.
bool activeLoadsOn(sqlite3* db);
std::vector<ChzLoad> recentLoadsOn(sqlite3* db, int32_t limit);

} // namespace brevanta::services::chz
