// The document list over 10,000 stored documents of 100 KB XML each, against
// the same query over a copy of the table without the XML column: the stored
// XML must not slow the list down. The copies carry every index the real
// table has, so that the XML column is the only difference. The screen's own
// list (listDocumentEntries) is measured the same way against its statement
// run over the copy.
//
// The database is built once in EDO_BENCH_DIR (default: the system's temporary
// folder) as "bench-list-documents.db" (about 1 GB) and reused by later runs.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "edo/core/dates.h"
#include "edo/core/local_database.h"

namespace {

constexpr int kDocuments = 10000;
constexpr size_t kXmlBytes = 100 * 1024;

std::filesystem::path databaseFile() {
    const char* dir = std::getenv("EDO_BENCH_DIR");
    return std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) /
           "bench-list-documents.db";
}

int indexCount(edo::LocalDatabase& db, const std::string& table) {
    edo::Statement count(db.handle(), "SELECT COUNT(*) FROM pragma_index_list(?1);");
    count.bindText(1, table);
    return count.step() ? static_cast<int>(count.columnInt64(0)) : 0;
}

bool idIsRowid(edo::LocalDatabase& db, const std::string& table) {
    edo::Statement pk(db.handle(), "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name='id' AND pk=1;");
    pk.bindText(1, table);
    return pk.step() && pk.columnInt64(0) == 1;
}

// A copy of the stored documents with the columns named, declared as in the
// real table (its id the rowid, as there, so a look-up by id is the same
// look-up), and every index of the real table (its unique constraint's too)
// over the same columns in the same directions. A copy left by an earlier
// run with other indexes or an id of its own is made again.
void makeCopy(edo::LocalDatabase& db, const std::string& table, const std::string& columns) {
    if (indexCount(db, table) == indexCount(db, "edo_document") && idIsRowid(db, table))
        return;
    std::string declared;
    edo::Statement info(db.handle(), "SELECT name, type, pk FROM pragma_table_info('edo_document') WHERE "
                                     "instr(','||?1||',', ','||name||',') ORDER BY instr(','||?1||',', "
                                     "','||name||',');");
    info.bindText(1, columns);
    while (info.step()) {
        declared += (declared.empty() ? "" : ",") + info.columnText(0) + " " + info.columnText(1) +
                    (info.columnInt64(2) ? " PRIMARY KEY" : "");
    }
    std::string sql = "PRAGMA synchronous=OFF; BEGIN; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " +
                      table + "(" + declared + "); INSERT INTO " + table + " SELECT " + columns +
                      " FROM edo_document;";
    edo::Statement indexes(db.handle(),
                           "SELECT l.name, l.\"unique\", (SELECT group_concat(name, ',') FROM "
                           "(SELECT name || IIF(desc, ' DESC', '') AS name FROM pragma_index_xinfo(l.name) "
                           "WHERE key ORDER BY seqno)) "
                           "FROM pragma_index_list('edo_document') l;");
    while (indexes.step()) {
        sql += std::string(indexes.columnInt64(1) ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + table + "_" +
               indexes.columnText(0) + " ON " + table + "(" + indexes.columnText(2) + ");";
    }
    sql += "COMMIT;";
    db.exec(sql);
}

edo::LocalDatabase& database() {
    static std::unique_ptr<edo::LocalDatabase> db = [] {
        auto opened = std::make_unique<edo::LocalDatabase>(databaseFile().string());
        opened->createSchema();
        if (opened->countDocuments("received") != kDocuments) {
            opened->exec(
                "PRAGMA synchronous=OFF; DELETE FROM edo_document; DROP TABLE IF EXISTS edo_document_copy;"
                "DROP TABLE IF EXISTS edo_document_xml_inside;");
            opened->exec("BEGIN;");
            edo::UpdDocument doc;
            doc.formatVersion = "5.03";
            doc.encoding = "windows-1251";
            doc.lines.resize(3);
            doc.rawXml.assign(kXmlBytes, 'x');
            for (int i = 0; i < kDocuments; ++i) {
                doc.number = "УТ-" + std::to_string(i);
                doc.seller.inn = std::to_string(7700000000LL + i % 50);
                doc.seller.name = "ООО Поставщик " + std::to_string(i % 50);
                doc.rawXml[i % kXmlBytes] = static_cast<uint8_t>('a' + i % 26);
                edo::setClock([i] { return int64_t{1700000000} + (i * 7919) % kDocuments; });
                edo::OpStatus status;
                opened->saveIncomingDocument("op", "doc-" + std::to_string(i), doc, {}, status);
            }
            edo::setClock({});
            opened->exec("COMMIT;");
        }
        // The same rows without the XML column, for comparison.
        makeCopy(*opened, "edo_document_copy",
                 "id,organization_id,operator_id,operator_doc_id,type,direction,number,doc_date,"
                 "counterparty_id,encoding,format_version,line_count,has_marking,status,deadline_at,"
                 "received_at");
        // For comparison only: the same rows with raw_xml between the columns
        // the list reads, where it would sit in declaration order.
        makeCopy(*opened, "edo_document_xml_inside",
                 "id,organization_id,operator_id,operator_doc_id,type,direction,number,doc_date,"
                 "counterparty_id,raw_xml,encoding,format_version,line_count,has_marking,status,deadline_at,"
                 "received_at");
        return opened;
    }();
    return *db;
}

// With a second argument of 1 each run starts from an empty page cache of
// the connection, as the window's reader does after every write to the file
// (a poll that stored something): the list's pages then come from the
// system's file cache, one read a page.
void startRun(benchmark::State& state, edo::LocalDatabase& db) {
    if (state.range(1) == 0)
        return;
    state.PauseTiming();
    sqlite3_db_release_memory(db.handle());
    state.ResumeTiming();
}

void BM_ListDocuments(benchmark::State& state) {
    edo::LocalDatabase& db = database();
    const std::string filter = state.range(0) ? "received" : "";
    size_t rows = 0;
    for (auto _ : state) {
        startRun(state, db);
        std::vector<edo::StoredDocument> list = db.listDocuments(filter);
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The statement the program runs for `run` (the one whose text holds
// `marker`), as SQLite was given it, with every edo_document of it read from
// `table` instead. Captured once per key: the capture runs the list once more.
std::string statementOver(edo::LocalDatabase& db, const std::string& key, const char* marker,
                          const std::function<void()>& run, const std::string& table) {
    static std::map<std::string, std::string> captured;
    auto [known, added] = captured.try_emplace(key);
    std::string& given = known->second;
    if (added) {
        struct Capture {
            const char* marker;
            std::string* text;
        } capture{marker, &given};
        sqlite3_trace_v2(
            db.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* statement, void*) {
                const auto* into = static_cast<Capture*>(context);
                const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                if (text && std::string_view(text).find(into->marker) != std::string_view::npos)
                    *into->text = text;
                return 0;
            },
            &capture);
        run();
        sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    }
    std::string sql = given;
    const std::string real = "edo_document";
    for (size_t at = sql.find(real); at != std::string::npos;) {
        const char next = at + real.size() < sql.size() ? sql[at + real.size()] : ' ';
        if (std::isalnum(static_cast<unsigned char>(next)) || next == '_') {
            at = sql.find(real, at + real.size());
            continue;
        }
        sql.replace(at, real.size(), table);
        at = sql.find(real, at + table.size());
    }
    return sql;
}

// The very statement of listDocuments over another table of the same rows.
void listFrom(benchmark::State& state, const char* table) {
    edo::LocalDatabase& db = database();
    const bool filtered = state.range(0) != 0;
    const std::string filter = filtered ? "received" : "";
    const std::string sql = statementOver(
        db, filtered ? "list received" : "list", "LIMIT 500", [&] { db.listDocuments(filter); }, table);
    if (sql.empty()) {
        state.SkipWithError("the list's statement was not seen");
        return;
    }
    size_t rows = 0;
    for (auto _ : state) {
        startRun(state, db);
        std::vector<edo::StoredDocument> list;
        edo::Statement select(db.handle(), sql);
        if (filtered)
            select.bindText(1, filter);
        while (select.step())
            list.push_back(edo::readListedDocument(select));
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_ListDocumentsWithoutXmlColumn(benchmark::State& state) {
    listFrom(state, "edo_document_copy");
}
void BM_ListDocumentsXmlBeforeListedColumns(benchmark::State& state) {
    listFrom(state, "edo_document_xml_inside");
}

// The screen's list as the window reads it (off its thread): the newest 500
// and every document waiting for an answer, which here is every document.
const char* const kCancelPrefix = "cancel:";
const std::vector<std::string> kSinkPrefixes = {"delivered:1c:"};

std::string screenAccount(const benchmark::State& state) {
    return state.range(0) ? "op" : "";
}

void BM_ScreenList(benchmark::State& state) {
    edo::LocalDatabase& db = database();
    size_t rows = 0;
    for (auto _ : state) {
        startRun(state, db);
        std::vector<edo::DocumentListEntry> list;
        list.reserve(kDocuments);
        db.listDocumentEntries(screenAccount(state), 500, kCancelPrefix, kSinkPrefixes,
                               [&list](edo::DocumentListEntry&& entry) { list.push_back(std::move(entry)); });
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The screen's list read by its own statement from the copy.
void BM_ScreenListWithoutXmlColumn(benchmark::State& state) {
    edo::LocalDatabase& db = database();
    const std::string account = screenAccount(state);
    const std::string sql = statementOver(
        db, "screen " + account, "edo_signature",
        [&] {
            db.listDocumentEntries(account, 1, kCancelPrefix, kSinkPrefixes, [](edo::DocumentListEntry&&) {});
        },
        "edo_document_copy");
    if (sql.empty()) {
        state.SkipWithError("the list's statement was not seen");
        return;
    }
    size_t rows = 0;
    for (auto _ : state) {
        startRun(state, db);
        std::vector<edo::DocumentListEntry> list;
        list.reserve(kDocuments);
        edo::Statement select(db.handle(), sql);
        select.bindText(1, account).bindInt64(2, 500).bindText(3, kCancelPrefix);
        for (size_t i = 0; i < kSinkPrefixes.size(); ++i)
            select.bindText(static_cast<int>(i) + 4, kSinkPrefixes[i]);
        while (select.step())
            list.push_back(edo::readDocumentListEntry(select));
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

} // namespace

// First argument: 0 the whole list, 1 filtered by status (every document is
// "received"); for the screen's list 0 every account, 1 the documents'
// account. Second argument: 1 each run from an empty page cache.
static void listArgs(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ListDocuments)->Apply(listArgs);
BENCHMARK(BM_ListDocumentsWithoutXmlColumn)->Apply(listArgs);
BENCHMARK(BM_ListDocumentsXmlBeforeListedColumns)->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenList)->Apply(listArgs);
BENCHMARK(BM_ScreenListWithoutXmlColumn)->Apply(listArgs);

int main(int argc, char** argv) {
    // A list's vector (hundreds of KB, a few MB for the screen's) is above
    // the C library's threshold for memory of its own: each run mapped and
    // unmapped it again, and the page faults of touching it anew, not the
    // reading, made one benchmark's runs take 0.5 ms in one process and
    // 3-5 ms in another. From the heap it is reused, on both sides alike.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
