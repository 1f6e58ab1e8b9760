#pragma once
// A fresh "edo-tolvex.db" in a folder of its own, a fixed clock, and a second
// connection for looking at (or locking) the file from outside.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "edo/core/dates.h"
#include "edo/core/local_database.h"

namespace edo::testing {

// 15.03.2024 was a Friday; the clock stands at 15:00 UTC unless a test moves it.
inline int64_t friday1500() {
    return edo::parseDate("15.03.2024") + 15 * 3600;
}

class Clock {
public:
    explicit Clock(int64_t start) : now_(std::make_shared<std::atomic<int64_t>>(start)) {
        auto value = now_;
        edo::setClock([value] { return value->load(); });
    }
    ~Clock() { edo::setClock({}); }
    void set(int64_t moment) { now_->store(moment); }

private:
    std::shared_ptr<std::atomic<int64_t>> now_;
};

class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("edo-db-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A plain SQLite connection to the same file.
class Peer {
public:
    explicit Peer(const std::filesystem::path& file) {
        sqlite3_open(file.string().c_str(), &db_);
        sqlite3_busy_timeout(db_, 2000);
    }
    ~Peer() { sqlite3_close_v2(db_); }
    bool exec(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // First column of the first row as text ("" when there is none).
    std::string text(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            if (const unsigned char* value = sqlite3_column_text(stmt, 0))
                result = reinterpret_cast<const char*>(value);
        }
        sqlite3_finalize(stmt);
        return result;
    }
    int64_t number(const std::string& sql) {
        const std::string value = text(sql);
        return value.empty() ? 0 : std::stoll(value);
    }
    // Every row as "a|b|c" lines, for comparing table contents.
    std::string rows(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return "<prepare failed>";
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* value = sqlite3_column_text(stmt, i);
                result += (i ? "|" : "") + std::string(value ? reinterpret_cast<const char*>(value) : "NULL");
            }
            result += "\n";
        }
        sqlite3_finalize(stmt);
        return result;
    }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A database with its schema, over a fixed clock.
class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest() : clock(friday1500()) {
        file = folder.path() / "edo-tolvex.db";
        db = std::make_unique<edo::LocalDatabase>(file.string());
        withoutSync();
        db->createSchema();
    }

    // The tests check what is stored, not how durably: no waiting for the disk
    // after every commit keeps them quick on a busy machine.
    void withoutSync() { db->exec("PRAGMA synchronous=OFF;"); }

    TempFolder folder;
    Clock clock;
    std::filesystem::path file;
    std::unique_ptr<edo::LocalDatabase> db;
};

} // namespace edo::testing
