#pragma once
// Helpers of the marking-system tests: a raw SQLite connection to look into
// and tamper with chz.db, ZIP reports made in code, and a log that keeps
// every line.
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "edo/core/zip.h"

namespace edo::testing {

// A second connection to a database file, for the test's own statements.
class RawDb {
public:
    explicit RawDb(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDb() { sqlite3_close(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs a script; the error text, empty on success.
    std::string exec(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        std::string error = rc == SQLITE_OK ? "" : (message ? message : "error");
        sqlite3_free(message);
        return error;
    }
    // The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return {"prepare failed: " + std::string(sqlite3_errmsg(db_))};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            values.push_back(text ? text : "NULL");
        }
        sqlite3_finalize(stmt);
        return values;
    }
    std::string value(const std::string& sql) {
        const std::vector<std::string> values = column(sql);
        return values.empty() ? "" : values.front();
    }

private:
    sqlite3* db_ = nullptr;
};

// A report archive: entries of name and text.
inline std::string zipOf(std::vector<std::pair<std::string, std::string>> files) {
    std::vector<ZipEntry> entries;
    for (auto& [name, data] : files)
        entries.push_back({std::move(name), std::move(data)});
    return writeZip(entries);
}

// The lines a log callback received, with their levels.
struct LogLines {
    mutable std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;

    auto callback() {
        return [this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(level, text);
        };
    }
    bool contains(const std::string& part, int level = -1) const {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [l, text] : lines) {
            if ((level < 0 || l == level) && text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const auto& [l, text] : lines)
            out += std::to_string(l) + " " + text + "\n";
        return out;
    }
};

} // namespace edo::testing
