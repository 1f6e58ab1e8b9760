// The outgoing journal of the EDO controller:
// - rebuilding `outgoing` (500 journal rows) over 100 and over 10,000 stored
//   documents;
// - the journal queries one poll cycle runs while three bindings and the
//   refresh read the list (counter "journal_reads", at most one).
#include <benchmark/benchmark.h>

#include "edo/core/local_database.h"
#include "edo/formats/upd_reader.h"
#include "tests/app/edo_controller_test_support.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <cstring>

namespace {

using namespace edoctl_test;

int journalReads = 0;

int countJournal(unsigned, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql && std::strstr(sql, "FROM edo_unformalized_out u UNION ALL"))
        ++journalReads;
    return 0;
}

// `documents` stored documents, 500 journal rows: answers to the newest 250
// documents (signed and refused) and 250 sent files.
std::unique_ptr<EdoController> journalOf(DataFolder& data, int documents) {
    fixClock();
    data.writeConfig(folderConfig(data));
    auto controller = data.make();
    edo::UpdDocument parsed;
    edo::OpStatus status;
    const QByteArray title = plainTitle(QStringLiteral("N"));
    edo::parseUpd(std::vector<uint8_t>(title.begin(), title.end()), parsed, status);
    edo::LocalDatabase& database = *controller->service()->database();
    database.exec("BEGIN;");
    for (int i = 0; i < documents; ++i) {
        testClock() = kMonday + i;
        database.saveIncomingDocument("folder-1", "d-" + std::to_string(i), parsed, {}, status);
    }
    for (int i = 0; i < 250; ++i) {
        const int64_t id = documents - i;
        database.audit("receipt", id, i % 2 ? "signed" : "rejected", "кассир", i % 2 ? "" : "Пересорт");
        edo::UnformalizedSentEntry sent;
        sent.operatorId = "folder-1";
        sent.recipientEdoId = "2BM-" + std::to_string(i);
        sent.fileName = "akt-" + std::to_string(i) + ".pdf";
        sent.status = i % 5 ? "sent" : "failed";
        sent.error = i % 5 ? "" : "Оператор не принял файл";
        database.logUnformalizedSent(sent);
    }
    database.exec("COMMIT;");
    controller->refresh();
    return controller;
}

void BM_RebuildOutgoing(benchmark::State& state) {
    DataFolder data;
    auto controller = journalOf(data, static_cast<int>(state.range(0)));
    qsizetype rows = 0;
    for (auto _ : state) {
        emit controller->outgoingChanged();
        rows = controller->outgoing().size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RebuildOutgoing)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// One poll cycle: the refresh announces the journal, three bindings and the
// chips read it.
void BM_PollCycleJournalReads(benchmark::State& state) {
    DataFolder data;
    auto controller = journalOf(data, 100);
    sqlite3_trace_v2(controller->service()->database()->handle(), SQLITE_TRACE_STMT, countJournal, nullptr);
    int cycles = 0;
    journalReads = 0;
    for (auto _ : state) {
        controller->refresh();
        for (int reader = 0; reader < 3; ++reader)
            benchmark::DoNotOptimize(controller->outgoing().size());
        ++cycles;
    }
    sqlite3_trace_v2(controller->service()->database()->handle(), 0, nullptr, nullptr);
    state.counters["journal_reads"] = cycles ? static_cast<double>(journalReads) / cycles : 0.0;
}
BENCHMARK(BM_PollCycleJournalReads)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
