// The document list over 10,000 stored documents of 100 KB XML each, against
// the same query over a copy of the table without the XML column: the stored
// XML must not slow the list down. The copies carry every index the real
// table has, so that the XML column is the only difference.
//
// The database is built once in EDO_BENCH_DIR (default: the system's temporary
// folder) as "bench-list-documents.db" (about 1 GB) and reused by later runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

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

// A copy of the stored documents with the columns named, and every index of
// the real table (its unique constraint's too) over the same columns. A copy
// left by an earlier run with other indexes is made again.
void makeCopy(edo::LocalDatabase& db, const std::string& table, const std::string& columns) {
    if (indexCount(db, table) == indexCount(db, "edo_document"))
        return;
    std::string sql = "PRAGMA synchronous=OFF; BEGIN; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " +
                      table + " AS SELECT " + columns + " FROM edo_document;";
    edo::Statement indexes(db.handle(), "SELECT l.name, l.\"unique\", (SELECT group_concat(name, ',') FROM "
                                        "(SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) "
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

void BM_ListDocuments(benchmark::State& state) {
    edo::LocalDatabase& db = database();
    const std::string filter = state.range(0) ? "received" : "";
    size_t rows = 0;
    for (auto _ : state) {
        std::vector<edo::StoredDocument> list = db.listDocuments(filter);
        rows = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The very statement of listDocuments over another table of the same rows.
void listFrom(benchmark::State& state, const char* table) {
    edo::LocalDatabase& db = database();
    const bool filtered = state.range(0) != 0;
    std::string sql =
        "SELECT d.id,d.operator_doc_id,d.operator_id,d.type,d.direction,d.number,d.doc_date,d.status,"
        "d.received_at,d.deadline_at,d.line_count,d.has_marking,IFNULL(c.inn,''),IFNULL(c.kpp,''),"
        "IFNULL(c.name,''),IFNULL(c.edo_id,'') FROM ";
    sql += table;
    sql += " d LEFT JOIN counterparty c ON c.id=d.counterparty_id ";
    if (filtered)
        sql += "WHERE d.status=?1 ";
    sql += "ORDER BY d.received_at DESC LIMIT 500;";
    size_t rows = 0;
    for (auto _ : state) {
        std::vector<edo::StoredDocument> list;
        edo::Statement select(db.handle(), sql);
        if (filtered)
            select.bindText(1, "received");
        while (select.step()) {
            edo::StoredDocument doc;
            doc.id = select.columnInt64(0);
            doc.operatorDocId = select.columnText(1);
            doc.operatorId = select.columnText(2);
            doc.type = edo::documentKindFromType(select.columnText(3));
            doc.direction = select.columnText(4) == "in";
            doc.number = select.columnText(5);
            doc.docDate = select.columnInt64(6);
            doc.status = select.columnText(7);
            doc.receivedAt = select.columnInt64(8);
            doc.deadlineAt = select.columnInt64(9);
            doc.lineCount = static_cast<int>(select.columnInt64(10));
            doc.hasMarking = select.columnInt64(11) != 0;
            doc.counterparty.inn = select.columnText(12);
            doc.counterparty.kpp = select.columnText(13);
            doc.counterparty.name = select.columnText(14);
            doc.counterparty.edoId = select.columnText(15);
            list.push_back(std::move(doc));
        }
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

} // namespace

// Argument: 0 the whole list, 1 filtered by status (every document is "received").
BENCHMARK(BM_ListDocuments)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDocumentsWithoutXmlColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDocumentsXmlBeforeListedColumns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
