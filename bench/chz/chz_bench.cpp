// The marking-system store under a million codes:
// - replacing a product group's codes with as many codes, against the
//   fastest plain SQLite load of the same rows and indexes (a fresh table,
//   one transaction, one prepared INSERT, the indexes built after the rows),
//   in one run: a million codes on a store of that group alone and beside
//   another group of 100,000 codes, and 100,000 codes beside another group
//   of 900,000;
// - a report archive of a million codes read and stored as the codes load
//   does, each code straight into the replacement: time, and the peak RSS
//   it adds;
// - a stock-screen reload of the GUI thread while such a replacement runs,
//   against the same reload on an idle store;
// - the stock page's queries at 100,000 and 1,000,000 codes, and the group
//   list with its counts.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <tuple>

#include "app/stock/catalog_controller.h"
#include "app/stock/organisation_source.h"
#include "app/stock/stock_controller.h"
#include "edo/core/local_database.h"
#include "edo/core/zip.h"
#include "services/chz/chz_load_service.h"
#include "services/chz/chz_report.h"
#include "services/chz/chz_sql.h"
#include "services/chz/chz_store.h"

namespace {

using namespace brevanta::services::chz;
using Clock = std::chrono::steady_clock;

constexpr int kCodesPerGtin = 50;

std::filesystem::path benchFile(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("bench-chz-" + std::to_string(::getpid()) + "-" + name);
}

void removeDatabase(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix);
}

std::string gtinOf(int i, int codesPerGtin = kCodesPerGtin) {
    return std::to_string(4600000000000LL + i / codesPerGtin);
}

// Rows as a report brings them: 50 codes per GTIN unless told otherwise,
// Russian names and producers, dates, a box for every ten codes. Each code
// ends in "abcd".
std::vector<ChzCodeRow>& madeRows(int count, const std::string& salt = "", int codesPerGtin = kCodesPerGtin) {
    static std::map<std::tuple<int, std::string, int>, std::vector<ChzCodeRow>> made;
    auto& list = made[{count, salt, codesPerGtin}];
    if (list.empty()) {
        list.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            ChzCodeRow row;
            row.gtin = gtinOf(i, codesPerGtin);
            row.cis = "01" + std::string(14 - row.gtin.size(), '0') + row.gtin + "21" + salt +
                      std::to_string(1000000000 + i) + "abcd";
            row.package = "UNIT";
            row.parent = "0184600000" + std::to_string(100000 + i / 10);
            row.status = "INTRODUCED";
            row.name = "Молоко пастеризованное 3,2% 930 мл №" + std::to_string(i / codesPerGtin);
            row.owner_inn = "7701234567";
            row.producer = "АО «Молочный комбинат»";
            row.introduced = "2025-01-10T09:00:00.000Z";
            row.expires = "2025-02-10";
            row.kpp = "770101001";
            row.fias = "0c5b2444-70a0-4932-980c-b4dc0d3f02b5";
            list.push_back(std::move(row));
        }
    }
    return list;
}

const std::vector<ChzCodeRow>& rows(int count, const std::string& salt = "",
                                    int codesPerGtin = kCodesPerGtin) {
    return madeRows(count, salt, codesPerGtin);
}

// Gives the given share of the codes (every code whose number ends in a
// number of two digits below it) a new ending, "t" and three digits of the
// turn: a report in which these codes are new and the ones they replace are
// gone. Turn 0 gives every code its first ending back.
void turnOver(std::vector<ChzCodeRow>& list, int percent, int turn) {
    char ending[5];
    std::snprintf(ending, sizeof ending, "t%03d", turn % 1000);
    for (size_t i = 0; i < list.size(); ++i) {
        if (int(i % 100) < percent)
            list[i].cis.replace(list[i].cis.size() - 4, 4, turn == 0 ? "abcd" : ending);
    }
}

// The same rows as the codes report's CSV, in a deflated archive.
std::string reportArchive(int count) {
    std::string csv =
        "\xEF\xBB\xBFrequestedCis,cis,gtin,packageType,parent,status,statusEx,productName,ownerInn,"
        "producerName,introducedDate,expirationDate,kpp,fiasId\n";
    for (const ChzCodeRow& r : rows(count)) {
        csv += r.cis + "," + r.cis + "," + r.gtin + "," + r.package + "," + r.parent + "," + r.status +
               ",,\"" + r.name + "\"," + r.owner_inn + ",\"" + r.producer + "\"," + r.introduced + "," +
               r.expires + "," + r.kpp + "," + r.fias + "\n";
    }
    const auto file = benchFile("report.zip");
    {
        edo::ZipFileWriter zip(file.string());
        zip.add("codes.csv", csv);
        zip.finish();
    }
    std::ifstream in(file, std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    return archive;
}

// The CPU time of this thread, the kernel's work for it included: on a
// loaded machine it tells the two sides apart where the wall time also counts
// the waits for a core.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int64_t statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::string(field).size()));
    }
    return 0;
}

// The fastest plain SQLite load of the same rows and indexes, which the
// store's replacement is measured against: a fresh file with the store's
// pragmas, the codes table without its key, one transaction, one prepared
// INSERT binding the texts without copies, and the key and the three indexes
// of the codes built after the rows. The seconds from BEGIN to the end of
// COMMIT.
double plainLoad(const std::filesystem::path& file, const std::string& pg,
                 const std::vector<ChzCodeRow>& list, const std::string& stamp) {
    removeDatabase(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE chz_codes (cis TEXT, gtin TEXT, "
        "pg TEXT NOT NULL, package TEXT, parent TEXT, status TEXT, status_ex TEXT, name TEXT, owner_inn "
        "TEXT, producer TEXT, introduced TEXT, expires TEXT, kpp TEXT, fias TEXT, loaded_at TEXT NOT NULL)",
        nullptr, nullptr, nullptr);
    const auto started = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO chz_codes (cis, gtin, pg, package, parent, status, status_ex, name, owner_inn, "
        "producer, introduced, expires, kpp, fias, loaded_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        -1, &insert, nullptr);
    auto text = [&](int i, const std::string& value) {
        sqlite3_bind_text(insert, i, value.data(), int(value.size()), SQLITE_STATIC);
    };
    std::string gtin;
    for (const ChzCodeRow& r : list) {
        gtin = padGtin14(r.gtin);
        text(1, r.cis);
        text(2, gtin);
        text(3, pg);
        text(4, r.package);
        text(5, r.parent);
        text(6, r.status);
        text(7, r.status_ex);
        text(8, r.name);
        text(9, r.owner_inn);
        text(10, r.producer);
        text(11, r.introduced);
        text(12, r.expires);
        text(13, r.kpp);
        text(14, r.fias);
        text(15, stamp);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(
        db,
        "CREATE UNIQUE INDEX chz_codes_cis ON chz_codes (cis); CREATE INDEX chz_codes_gtin ON chz_codes "
        "(gtin); CREATE INDEX chz_codes_pg ON chz_codes (pg); CREATE INDEX chz_codes_parent ON chz_codes "
        "(parent); COMMIT",
        nullptr, nullptr, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    sqlite3_close(db);
    removeDatabase(file);
    return seconds;
}

// The codes of a group replaced through the store by as many codes, against
// the plain load of the same rows, in turn in one run; the counters give
// both throughputs and the ratio of their times. First argument: the codes
// replaced; second: the codes another group keeps in the store all along;
// third: the share of the codes, in percent, that each replacement brings
// new in place of as many stored ones (0: the report lists what is stored;
// 100: nothing of it).
void BM_ReplaceGroupCodesAgainstPlainLoad(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int kept = static_cast<int>(state.range(1));
    const int percentNew = static_cast<int>(state.range(2));
    std::vector<ChzCodeRow>& list = madeRows(count);
    const auto ours = benchFile("ours.db");
    const auto plain = benchFile("plain.db");
    removeDatabase(ours);
    auto store = std::make_unique<ChzStore>(ours.string());
    if (kept > 0)
        store->replaceGroupCodes("water", rows(kept, "w"));
    store->replaceGroupCodes("milk", list);
    double oursSeconds = 0;
    double plainSeconds = 0;
    double oursCpu = 0;
    double plainCpu = 0;
    int turn = 0;
    for (auto _ : state) {
        if (percentNew > 0)
            turnOver(list, percentNew, ++turn);
        auto started = Clock::now();
        const double cpuStarted = threadCpuSeconds();
        store->replaceGroupCodes("milk", list);
        const double mine = std::chrono::duration<double>(Clock::now() - started).count();
        oursCpu += threadCpuSeconds() - cpuStarted;
        const double cpuBetween = threadCpuSeconds();
        const double theirs = plainLoad(plain, "milk", list, isoLocalTime(0));
        plainCpu += threadCpuSeconds() - cpuBetween;
        oursSeconds += mine;
        plainSeconds += theirs;
        state.SetIterationTime(mine);
    }
    state.counters["store_rows_per_s"] = double(count) * double(state.iterations()) / oursSeconds;
    state.counters["plain_rows_per_s"] = double(count) * double(state.iterations()) / plainSeconds;
    state.counters["store_to_plain_time"] = oursSeconds / plainSeconds;
    state.counters["store_to_plain_cpu"] = oursCpu / plainCpu;
    state.SetLabel(std::to_string(percentNew) + "% new codes");
    turnOver(list, percentNew, 0);
    store.reset();
    removeDatabase(ours);
}
BENCHMARK(BM_ReplaceGroupCodesAgainstPlainLoad)
    ->ArgsProduct({{1000000}, {0, 100000}, {0, 10, 100}})
    ->ArgsProduct({{100000}, {900000}, {0, 10, 100}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A report archive read and stored, as the codes load does after the
// download; peak RSS counted from the archive already in memory.
void BM_ReportArchiveToStore(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto file = benchFile("zip.db");
    removeDatabase(file);
    const std::string archive = reportArchive(count);
    rows(count); // made before the measurement, not part of it
    ChzStore store(file.string());
    int64_t peakKb = 0;
    int64_t baseKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0); // memory freed before is given back, so the peak counts only what this adds
        { std::ofstream("/proc/self/clear_refs") << "5"; } // resets the peak
        baseKb = statusKb("VmRSS:");
        state.ResumeTiming();
        // As the codes load does: each code goes into the replacement as it
        // is read from the archive.
        ChzGroupReplace replace(store, "milk");
        const ChzCisReport report =
            readCisReport(archive, nullptr, [&](ChzCodeRow&& row) { replace.add(row); });
        const int64_t stored = replace.commit();
        benchmark::DoNotOptimize(stored);
        benchmark::DoNotOptimize(report);
        state.PauseTiming();
        peakKb = std::max(peakKb, statusKb("VmHWM:"));
        state.ResumeTiming();
    }
    state.counters["archive_mb"] = double(archive.size()) / 1048576.0;
    state.counters["rss_before_mb"] = double(baseKb) / 1024.0;
    state.counters["peak_rss_mb"] = double(peakKb) / 1024.0;
    state.counters["added_mb"] = double(peakKb - baseKb) / 1024.0;
    state.counters["codes_per_s"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
    removeDatabase(file);
}
BENCHMARK(BM_ReportArchiveToStore)->Arg(1000000)->Iterations(2)->Unit(benchmark::kSecond);

// What the stock screen reads when it reloads, through the controller, as
// the time this (the GUI) thread spends on it.
class ScreenReload {
public:
    explicit ScreenReload(const std::filesystem::path& file)
        : documents_(benchFile("documents.db").string()), catalog_(&documents_) {
        documents_.createSchema();
        StockEnvironment environment;
        stock_ = std::make_unique<StockController>(QString::fromStdString(file.string()),
                                                   std::move(environment), &catalog_);
    }
    ~ScreenReload() {
        stock_.reset();
        removeDatabase(benchFile("documents.db"));
    }
    void reload() {
        stock_->requestStockRows(QString(), QString(), 0);
        benchmark::DoNotOptimize(stock_->stockGroups());
        benchmark::DoNotOptimize(stock_->loads());
        benchmark::DoNotOptimize(stock_->loading());
        benchmark::DoNotOptimize(stock_->osuSummary());
        benchmark::DoNotOptimize(stock_->tokenInfo());
    }
    ChzStore& store() { return stock_->loadService()->store(); }

private:
    edo::LocalDatabase documents_;
    CatalogController catalog_;
    std::unique_ptr<StockController> stock_;
};

// Arg 0: the store is idle; arg 1: a replacement of a million codes runs on
// another thread for the whole measurement.
void BM_StockScreenReload(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    const auto file = benchFile("screen.db");
    removeDatabase(file);
    ScreenReload screen(file);
    screen.store().replaceGroupCodes("milk", rows(100000));
    const std::vector<ChzCodeRow>& big = rows(1000000, "b");
    screen.store().replaceGroupCodes("beer", big);
    std::atomic<bool> stop{false};
    std::atomic<bool> replacing{false};
    std::thread writer;
    if (busy) {
        writer = std::thread([&] {
            while (!stop) {
                replacing = true;
                screen.store().replaceGroupCodes("beer", big);
            }
        });
        while (!replacing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // well inside the transaction
    }
    for (auto _ : state)
        screen.reload();
    stop = true;
    if (writer.joinable())
        writer.join();
    removeDatabase(file);
}
BENCHMARK(BM_StockScreenReload)->Arg(0)->Arg(1)->MinTime(3.0)->Unit(benchmark::kMillisecond);

// The stock page at 100,000 and 1,000,000 codes: the first page of all
// groups, a search, one group, a page far down and the group list. Third
// argument 0: 50 codes per GTIN, so a million codes bring ten times the goods
// (and a search ten times the matches); 1: the same 2,000 goods, each with
// more codes, so that only the codes grow.
void BM_StockPage(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const bool sameGoods = state.range(2) != 0;
    const int perGtin = sameGoods ? count / 2000 : kCodesPerGtin;
    static std::map<std::pair<int, int>, std::unique_ptr<ChzStore>> stores;
    auto& store = stores[{count, perGtin}];
    if (!store) {
        const auto file = benchFile("page-" + std::to_string(count) + "-" + std::to_string(perGtin) + ".db");
        removeDatabase(file);
        store = std::make_unique<ChzStore>(file.string());
        const std::vector<ChzCodeRow>& all = rows(count, "", perGtin);
        std::vector<ChzCodeRow> milk(all.begin(), all.begin() + count * 9 / 10);
        std::vector<ChzCodeRow> water(all.begin() + count * 9 / 10, all.end());
        store->replaceGroupCodes("milk", milk);
        store->replaceGroupCodes("water", water);
    }
    for (auto _ : state) {
        switch (kind) {
        case 0:
            benchmark::DoNotOptimize(store->stockPage("", "", 0, 100));
            break;
        case 1:
            benchmark::DoNotOptimize(store->stockPage("", "№17", 0, 100));
            break;
        case 2:
            benchmark::DoNotOptimize(store->stockPage("water", "", 0, 100));
            break;
        case 3:
            // A page far down; 2,000 goods make 20 pages in all.
            benchmark::DoNotOptimize(store->stockPage("", "", sameGoods ? 10 : 50, 100));
            break;
        default:
            benchmark::DoNotOptimize(store->groupSummary());
        }
    }
    const char* labels[] = {"first page", "search", "one group", sameGoods ? "page 11" : "page 51",
                            "group list"};
    state.SetLabel(std::string(labels[kind]) + (sameGoods ? ", 2,000 goods" : ", 50 codes a GTIN"));
}
BENCHMARK(BM_StockPage)
    ->ArgsProduct({{100000, 1000000}, {0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().string().rfind("bench-chz-" + std::to_string(::getpid()), 0) == 0)
            std::filesystem::remove(entry.path());
    }
    return 0;
}
