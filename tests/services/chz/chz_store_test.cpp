// chz.db over a real SQLite file: schema and one-time cleanup, settings,
// time stamps, the load queue, replacements with their rollback, the stock
// screen's queries and the read-only connection that never waits for the
// worker's writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "chz_test_support.h"
#include "services/chz/chz_sql.h"
#include "services/chz/chz_store.h"
#include "tests/edo/crypto/crypto_test_support.h"
#include "tests/fakes/planted_pipe.h"
#include "tests/fakes/virtual_clock.h"

namespace {

using namespace brevanta::services::chz;
using edo::testing::RawDb;
using edo::testing::TempDir;
using edo::testing::VirtualClock;

class ChzStoreTest : public ::testing::Test {
protected:
    std::string path() const { return dir / "chz.db"; }
    std::unique_ptr<ChzStore> open() { return std::make_unique<ChzStore>(path(), clock); }

    TempDir dir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

ChzCodeRow code(const std::string& cis, const std::string& gtin, const std::string& name = "") {
    ChzCodeRow row;
    row.cis = cis;
    row.gtin = gtin;
    row.name = name;
    row.status = "INTRODUCED";
    return row;
}

// Runs fn with TZ set to zone, then restores the test's own zone.
template <typename Fn> void inZone(const char* zone, Fn fn) {
    setenv("TZ", zone, 1);
    tzset();
    fn();
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(ChzStoreTest, NewFileHasTheSchemaAndTheCleanupMark) {
    auto store = open();
    RawDb raw(path());
    EXPECT_EQ(
        raw.column("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'chz_%' ORDER BY name"),
        (std::vector<std::string>{"chz_codes", "chz_devices", "chz_expected", "chz_expected_osu",
                                  "chz_inventories", "chz_loads", "chz_osu", "chz_pair_codes", "chz_products",
                                  "chz_scans", "chz_settings", "chz_stock", "chz_stock_groups"}));
    EXPECT_EQ(
        raw.column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'chz_%' ORDER BY name"),
        (std::vector<std::string>{"chz_codes_gtin", "chz_codes_parent", "chz_codes_pg", "chz_expected_gtin",
                                  "chz_expected_parent", "chz_scans_cis", "chz_stock_codes", "chz_stock_gtin",
                                  "chz_stock_pg_codes"}));
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(store->setting("cleaned_errors", ""), "1");
}

TEST_F(ChzStoreTest, CleanupRemovesErrorRowsWithoutGtinOnce) {
    open().reset();
    {
        RawDb raw(path());
        ASSERT_EQ(
            raw.exec(
                "DELETE FROM chz_settings WHERE key='cleaned_errors';"
                "INSERT INTO chz_codes (cis, gtin, pg, loaded_at) VALUES "
                "('errors', NULL, 'milk', 'x'), ('1: нет кодов', '', 'milk', 'x'),"
                "('2 без двоеточия', NULL, 'milk', 'x'),"
                "('3: с GTIN', '04600000000024', 'milk', 'x');"
                "INSERT INTO chz_expected (inv, cis, gtin) VALUES (1, 'errors', NULL), (1, 'keep', NULL);"),
            "");
    }
    open().reset();
    RawDb raw(path());
    EXPECT_EQ(raw.column("SELECT cis FROM chz_codes ORDER BY cis"),
              (std::vector<std::string>{"2 без двоеточия", "3: с GTIN"}));
    EXPECT_EQ(raw.column("SELECT cis FROM chz_expected"), (std::vector<std::string>{"keep"}));
    // The mark keeps the cleanup from running again.
    ASSERT_EQ(
        raw.exec("INSERT INTO chz_codes (cis, gtin, pg, loaded_at) VALUES ('errors', NULL, 'milk', 'x')"),
        "");
    open().reset();
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_codes WHERE cis='errors' AND gtin IS NULL"), "1");
}

TEST_F(ChzStoreTest, SettingsReadFallbacksAndReplaceInPlace) {
    auto store = open();
    EXPECT_EQ(store->setting("groups", ""), "");
    EXPECT_EQ(store->setting("contour", "бой"), "бой");
    store->setSetting("groups", "milk,water");
    EXPECT_EQ(store->setting("groups", ""), "milk,water");
    store->setSetting("groups", "beer");
    EXPECT_EQ(store->setting("groups", ""), "beer");
    RawDb raw(path());
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_settings WHERE key='groups'"), "1");
    ASSERT_EQ(raw.exec("INSERT INTO chz_settings VALUES ('token', NULL)"), "");
    EXPECT_EQ(store->setting("token", "fallback"), "");
}

TEST_F(ChzStoreTest, OpeningFailuresNameTheFileAndLeaveItAlone) {
    const std::string missing = dir / "no-such-folder/chz.db";
    try {
        ChzStore store(missing);
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "chz: не открыть базу " + missing);
    }

    const std::string garbage = dir / "garbage.db";
    const std::string bytes = std::string(4096, 'x') + "not a database";
    {
        std::ofstream out(garbage, std::ios::binary);
        out << bytes;
    }
    try {
        ChzStore store(garbage);
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "chz sql: file is not a database");
    }
    EXPECT_EQ(edo::testing::readText(garbage), bytes);
}

TEST_F(ChzStoreTest, ADatabaseOfAnotherProgramIsLeftByteForByte) {
    struct Case {
        const char* what;
        const char* sql;
        const char* reason;
    };
    int made = 0;
    for (const Case& c : {
             Case{"tables of its own",
                  "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                  "INSERT INTO notes (text) VALUES ('keep me');",
                  "в ней таблица notes, которой нет в базе остатков"},
             Case{"a table of the same name and another shape",
                  "CREATE TABLE chz_settings (k TEXT, v TEXT, extra INTEGER);"
                  "INSERT INTO chz_settings VALUES ('a', 'b', 1);",
                  "таблица chz_settings в ней другого вида"},
             Case{"a view among the tables",
                  "CREATE TABLE chz_products (gtin TEXT PRIMARY KEY, name TEXT, pg TEXT);"
                  "CREATE VIEW goods AS SELECT * FROM chz_products;",
                  "в ней таблица goods, которой нет в базе остатков"},
         }) {
        SCOPED_TRACE(c.what);
        const std::string foreign = dir / ("foreign-" + std::to_string(++made) + ".db");
        {
            RawDb raw(foreign);
            ASSERT_EQ(raw.exec(std::string("PRAGMA journal_mode=DELETE;") + c.sql), "");
        }
        const std::string before = edo::testing::readText(foreign);
        try {
            ChzStore store(foreign, clock);
            FAIL() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "chz: база " + foreign + " не похожа на базу остатков: " + c.reason);
        }
        EXPECT_EQ(edo::testing::readText(foreign), before) << "the header's journal mode too";
        EXPECT_FALSE(std::filesystem::exists(foreign + "-wal"));
    }
    // A database of this program's own, with its rows, opens as before.
    {
        auto store = open();
        store->setSetting("groups", "milk");
    }
    EXPECT_EQ(open()->setting("groups", ""), "milk");
}

// A pipe at the database's name, with or without a writer that keeps it
// open, is no database: it is refused at once with its reason (the stock
// is then switched off with it), stays as it was, and what a writer put in
// it is not taken.
TEST_F(ChzStoreTest, APipeAtTheDatabasesNameIsRefusedWithoutWaiting) {
    for (const bool writer : {true, false}) {
        SCOPED_TRACE(writer ? "a writer keeps it open" : "no writer");
        const edo::testing::PlantedPipe pipe(dir / (writer ? "held.db" : "pipe.db"),
                                             writer ? std::optional<std::string>("SQLite format 3")
                                                    : std::nullopt);
        ASSERT_TRUE(pipe.planted());
        try {
            ChzStore store(pipe.path(), clock);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "chz: база " + pipe.path() + " — не обычный файл");
        }
        EXPECT_TRUE(pipe.stillThere());
        EXPECT_EQ(pipe.leftInIt(), pipe.held());
        EXPECT_FALSE(std::filesystem::exists(pipe.path() + "-wal"));
    }
}

TEST_F(ChzStoreTest, TheFileAndItsJournalsAreTheOwnersOnly) {
    const mode_t previous = ::umask(022);
    {
        auto store = open();
        store->setSetting("groups", "milk"); // a write: the journals exist now
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            ASSERT_EQ(::stat((path() + suffix).c_str(), &info), 0) << suffix;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
        }
    }
    // A file an older version left readable by everyone is narrowed at the next start.
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
    { auto store = open(); }
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::umask(previous);
}

TEST(ChzTimes, LocalTimeCarriesItsOffset) {
    // 2025-01-15T12:00:00Z and 2025-07-15T12:00:00Z.
    const int64_t winter = 1736942400;
    const int64_t summer = 1752580800;
    inZone("Asia/Kolkata", [&] {
        EXPECT_EQ(isoLocalTimeAt(winter), "2025-01-15T17:30:00+05:30");
        EXPECT_EQ(isoLocalTimeAt(summer), "2025-07-15T17:30:00+05:30");
    });
    inZone("America/New_York", [&] {
        EXPECT_EQ(isoLocalTimeAt(winter), "2025-01-15T07:00:00-05:00");
        EXPECT_EQ(isoLocalTimeAt(summer), "2025-07-15T08:00:00-04:00");
    });
    inZone("Europe/Moscow", [&] { EXPECT_EQ(isoLocalTimeAt(winter), "2025-01-15T15:00:00+03:00"); });
    EXPECT_EQ(isoLocalTimeAt(winter), "2025-01-15T12:00:00+00:00");
}

TEST(ChzTimes, GtinsArePaddedToFourteen) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4600000000017", "04600000000017"},
        {"46000017", "00000046000017"},
        {"04600000000017", "04600000000017"},
        {"123456789012345", "123456789012345"},
        {"", "00000000000000"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(padGtin14(in), out) << in;
}

TEST_F(ChzStoreTest, QueueKeepsOneActiveLoadPerKindAndGroup) {
    auto store = open();
    const std::vector<int64_t> first = store->enqueueLoads({"milk", "milk"}, true);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(store->enqueueLoads({"milk"}, true).empty());

    ChzLoad milk;
    ASSERT_TRUE(store->loadById(first[0], milk));
    EXPECT_EQ(milk.kind, "codes");
    EXPECT_EQ(milk.pg, "milk");
    EXPECT_EQ(milk.state, "queued");
    EXPECT_EQ(milk.rows, -1);
    EXPECT_EQ(milk.started_at, milk.updated_at);
    ChzLoad osu;
    ASSERT_TRUE(store->loadById(first[1], osu));
    EXPECT_EQ(osu.kind, "osu");
    RawDb raw(path());
    EXPECT_EQ(raw.value("SELECT pg IS NULL FROM chz_loads WHERE kind='osu'"), "1");

    milk.state = "downloading";
    store->updateLoad(milk);
    EXPECT_TRUE(store->enqueueLoads({"milk"}, false).empty());
    store->cancelActiveLoad(milk.id);
    EXPECT_TRUE(store->isLoadCanceled(milk.id));
    EXPECT_EQ(store->enqueueLoads({"milk"}, false).size(), 1u);
    EXPECT_TRUE(store->hasActiveLoads());
}

TEST_F(ChzStoreTest, CanceledAndFinishedLoadsStayAsTheyAre) {
    auto store = open();
    const int64_t id = store->enqueueLoads({"water"}, false).at(0);
    ChzLoad load;
    ASSERT_TRUE(store->loadById(id, load));
    load.state = "done";
    load.text = "Загружено кодов: 3";
    store->updateLoad(load);
    store->cancelActiveLoad(id);
    ASSERT_TRUE(store->loadById(id, load));
    EXPECT_EQ(load.state, "done");
    EXPECT_FALSE(store->hasActiveLoads());

    const int64_t other = store->enqueueLoads({"water"}, false).at(0);
    store->cancelActiveLoad(other);
    ChzLoad canceled;
    ASSERT_TRUE(store->loadById(other, canceled));
    EXPECT_EQ(canceled.text, "Отменено");
    canceled.state = "done";
    canceled.text = "поздний итог";
    store->updateLoad(canceled);
    ASSERT_TRUE(store->loadById(other, canceled));
    EXPECT_EQ(canceled.state, "canceled");
    EXPECT_EQ(canceled.text, "Отменено");
    EXPECT_FALSE(store->isLoadCanceled(9999));
}

TEST_F(ChzStoreTest, LoadFieldsRoundTripWithNulls) {
    auto store = open();
    const int64_t id = store->enqueueLoads({"beer"}, false).at(0);
    ChzLoad load;
    ASSERT_TRUE(store->loadById(id, load));
    load.task = "task-1";
    load.rows = 17;
    load.attempts = 3;
    load.retry_after = isoLocalTime(60);
    store->updateLoad(load);
    load.rows = -1;
    load.retry_after.clear();
    store->updateLoad(load);
    RawDb raw(path());
    EXPECT_EQ(raw.value("SELECT rows IS NULL AND retry_after IS NULL FROM chz_loads"), "1");
    const std::vector<ChzLoad> recent = store->recentLoads(12);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].rows, -1);
    EXPECT_EQ(recent[0].retry_after, "");
    EXPECT_EQ(recent[0].attempts, 3);
    EXPECT_EQ(recent[0].task, "task-1");
}

TEST_F(ChzStoreTest, DueLoadsComeInRetryThenIdOrder) {
    auto store = open();
    const std::vector<int64_t> ids = store->enqueueLoads({"milk", "water", "beer"}, false);
    ChzLoad older;
    ASSERT_TRUE(store->loadById(ids[0], older));
    older.retry_after = isoLocalTimeAt(clock->wallSeconds() - 30); // already passed
    store->updateLoad(older);
    ChzLoad later;
    ASSERT_TRUE(store->loadById(ids[1], later));
    later.retry_after = isoLocalTimeAt(clock->wallSeconds() + 100);
    store->updateLoad(later);

    ChzLoad due;
    ASSERT_TRUE(store->nextDueLoad(due));
    EXPECT_EQ(due.id, ids[2]) << "a load without retry time comes first";
    store->cancelActiveLoad(ids[2]);
    ASSERT_TRUE(store->nextDueLoad(due));
    EXPECT_EQ(due.id, ids[0]);
    EXPECT_EQ(store->secondsToNextRetry(), 0) << "a retry time already past";
    store->cancelActiveLoad(ids[0]);
    EXPECT_FALSE(store->nextDueLoad(due));
    EXPECT_GE(store->secondsToNextRetry(), 99);
    EXPECT_LE(store->secondsToNextRetry(), 100);
    store->cancelActiveLoad(ids[1]);
    store->enqueueLoads({"toys"}, false);
    EXPECT_EQ(store->secondsToNextRetry(), -1) << "only loads without retry time";
}

TEST_F(ChzStoreTest, RetryTimesAreComparedAsMomentsAcrossOffsets) {
    auto store = open();
    const int64_t id = store->enqueueLoads({"milk"}, false).at(0);
    ChzLoad load;
    ASSERT_TRUE(store->loadById(id, load));
    // A minute ago, written while the computer's zone was fourteen hours
    // east: as text it sorts after every stamp written now at UTC.
    inZone("Pacific/Kiritimati", [&] { load.retry_after = isoLocalTimeAt(clock->wallSeconds() - 60); });
    store->updateLoad(load);
    ASSERT_GT(load.retry_after, isoLocalTimeAt(clock->wallSeconds()));
    ChzLoad due;
    EXPECT_TRUE(store->nextDueLoad(due));
    EXPECT_EQ(due.id, id);
    EXPECT_EQ(store->secondsToNextRetry(), 0);
}

TEST_F(ChzStoreTest, LoadAgeFollowsTheClock) {
    auto store = open();
    const int64_t id = store->enqueueLoads({"milk"}, false).at(0);
    clock->advance(std::chrono::hours(6) + std::chrono::seconds(5));
    // julianday() works in fractions of a day: within a second.
    EXPECT_GE(store->loadAgeSeconds(id), 21604);
    EXPECT_LE(store->loadAgeSeconds(id), 21606);
    EXPECT_EQ(store->loadAgeSeconds(4242), 0);
}

TEST_F(ChzStoreTest, ReplacingCodesPadsSkipsAndNamesProducts) {
    auto store = open();
    store->replaceGroupCodes("water", {code("W1", "4600000000024", "Вода")});
    const int64_t n = store->replaceGroupCodes(
        "milk", {code("C1", "4600000000017", "Молоко"), code("", "4600000000017", "без кода"),
                 code("C2", "04600000000031", ""), code("C1", "4600000000017"), code("C3", "", "Без GTIN")});
    EXPECT_EQ(n, 4) << "a code listed twice is counted twice";
    RawDb raw(path());
    EXPECT_EQ(raw.column("SELECT cis || ':' || gtin || ':' || pg FROM chz_codes ORDER BY cis"),
              (std::vector<std::string>{"C1:04600000000017:milk", "C2:04600000000031:milk", "C3::milk",
                                        "W1:04600000000024:water"}));
    EXPECT_EQ(raw.column("SELECT gtin || ':' || name || ':' || pg FROM chz_products ORDER BY gtin"),
              (std::vector<std::string>{"04600000000017:Молоко:milk", "04600000000024:Вода:water"}));

    // A code stored under another group moves; the other group keeps the rest.
    store->replaceGroupCodes("water", {code("C2", "4600000000031")});
    EXPECT_EQ(raw.column("SELECT cis || ':' || pg FROM chz_codes ORDER BY cis"),
              (std::vector<std::string>{"C1:milk", "C2:water", "C3:milk"}));
}

TEST_F(ChzStoreTest, AFailedReplacementKeepsThePreviousCodes) {
    auto store = open();
    store->replaceGroupCodes("milk", {code("OLD1", "4600000000017"), code("OLD2", "4600000000017")});
    RawDb raw(path());
    ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON chz_codes WHEN NEW.cis='BAD' "
                       "BEGIN SELECT RAISE(ABORT, 'диск полон'); END;"),
              "");
    try {
        store->replaceGroupCodes("milk", {code("NEW1", "4600000000017"), code("BAD", "4600000000017")});
        FAIL() << "replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "chz sql: диск полон");
    }
    EXPECT_EQ(raw.column("SELECT cis FROM chz_codes ORDER BY cis"),
              (std::vector<std::string>{"OLD1", "OLD2"}));

    ASSERT_EQ(
        raw.exec("DROP TRIGGER refuse; CREATE TRIGGER refuse BEFORE INSERT ON chz_osu WHEN NEW.part='BAD' "
                 "BEGIN SELECT RAISE(ABORT, 'диск полон'); END;"),
        "");
    store->replaceOsu({{"4600000000017", "", 5, 0, 0, 0}});
    EXPECT_THROW(store->replaceOsu({{"4600000000024", "", 1, 0, 0, 0}, {"4600000000031", "BAD", 1, 0, 0, 0}}),
                 std::runtime_error);
    EXPECT_EQ(raw.column("SELECT gtin FROM chz_osu"), (std::vector<std::string>{"04600000000017"}));
}

TEST_F(ChzStoreTest, BalanceReplacesWholeAndTotals) {
    auto store = open();
    const edo::JsonValue empty = store->osuTotals();
    EXPECT_EQ(empty.get("gtins").asNumber(-1), 0);
    EXPECT_EQ(empty.get("qty").asNumber(-1), 0);
    EXPECT_TRUE(empty.get("loadedAt").isNull());

    store->replaceOsu({{"4600000000017", "", 5, 1, 2, 3},
                       {"4600000000017", "", 7, 0, 0, 0},
                       {"4600000000017", "P-2", 1.5, 0, 0, 0},
                       {"", "x", 9, 0, 0, 0}});
    const edo::JsonValue totals = store->osuTotals();
    EXPECT_EQ(totals.get("gtins").asNumber(), 2);
    EXPECT_DOUBLE_EQ(totals.get("qty").asNumber(), 8.5);
    EXPECT_EQ(totals.get("loadedAt").asString(), isoLocalTimeAt(clock->wallSeconds()));
    store->upsertProducts({{"4600000000017", "Кефир", "milk"}, {"", "без GTIN", ""}});
    const edo::JsonValue lines = store->osuBalance("кеф"); // LIKE ignores case only for Latin letters
    EXPECT_EQ(lines.size(), 0u);
    const edo::JsonValue found = store->osuBalance("Кеф");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.at(0).get("qty").asNumber(), 7);
    EXPECT_EQ(found.at(0).get("name").asString(), "Кефир");
    EXPECT_EQ(found.at(0).get("pg").asString(), "milk");
    EXPECT_TRUE(store->gtinsWithoutName().empty());
    store->replaceOsu({{"4600000000024", "", 1, 0, 0, 0}});
    EXPECT_EQ(store->gtinsWithoutName(), (std::vector<std::string>{"04600000000024"}));
}

TEST_F(ChzStoreTest, StockPageGroupsCodesAndPages) {
    auto store = open();
    // 350 GTINs in milk: GTIN k has k+1 codes, so the ordering is known.
    std::vector<ChzCodeRow> milk;
    for (int k = 0; k < 350; ++k) {
        const std::string gtin = std::to_string(4600000000000 + k);
        for (int c = 0; c <= k % 7; ++c)
            milk.push_back(
                code("M" + std::to_string(k) + "-" + std::to_string(c), gtin, "Товар " + std::to_string(k)));
    }
    store->replaceGroupCodes("milk", milk);
    store->replaceGroupCodes("water", {code("W1", "4610000000001", "Вода")});

    const edo::JsonValue all = store->stockPage("", "", 0, 100);
    EXPECT_EQ(all.get("total").asNumber(), 351) << "groups of GTIN and product group, not codes";
    const edo::JsonValue page = store->stockPage("milk", "", 2, 100);
    EXPECT_EQ(page.get("total").asNumber(), 350);
    EXPECT_EQ(page.get("page").asNumber(), 2);
    EXPECT_EQ(page.get("size").asNumber(), 100);
    ASSERT_EQ(page.get("rows").size(), 100u);
    // 50 GTINs have each count 1..7; descending by count, rows 201-300 hold
    // counts 3 (the rest of them) and 2.
    EXPECT_EQ(page.get("rows").at(0).get("codes").asNumber(), 3);
    EXPECT_EQ(page.get("rows").at(99).get("codes").asNumber(), 2);
    EXPECT_EQ(store->stockPage("milk", "", 4, 100).get("rows").size(), 0u);

    const edo::JsonValue byCode = store->stockPage("", "M17-", 0, 100);
    ASSERT_EQ(byCode.get("rows").size(), 1u);
    const edo::JsonValue row = byCode.get("rows").at(0);
    EXPECT_EQ(row.get("gtin").asString(), "04600000000017");
    EXPECT_EQ(row.get("pg").asString(), "milk");
    EXPECT_EQ(row.get("name").asString(), "Товар 17");
    EXPECT_EQ(row.get("codes").asNumber(), 4);
    EXPECT_EQ(store->stockPage("", "Вода", 0, 100).get("total").asNumber(), 1);
    EXPECT_EQ(store->stockPage("water", "04610000000001", 0, 100).get("total").asNumber(), 1);
    EXPECT_EQ(store->stockPage("water", "нет такого", 0, 100).get("total").asNumber(), 0);

    const edo::JsonValue groups = store->groupSummary();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups.at(0).get("pg").asString(), "milk");
    EXPECT_EQ(groups.at(0).get("gtins").asNumber(), 350);
    EXPECT_EQ(groups.at(1).get("codes").asNumber(), 1);
}

TEST_F(ChzStoreTest, CodesOfAGtinAndTheExportsReadWithoutScreenLimits) {
    auto store = open();
    std::vector<ChzCodeRow> milk;
    for (int c = 0; c < 5100; ++c)
        milk.push_back(code("C" + std::to_string(100000 + c), "4600000000017"));
    store->replaceGroupCodes("milk", milk);
    store->replaceGroupCodes("water", {code("W1", "4600000000017")});

    EXPECT_EQ(store->gtinCodes("4600000000017").size(), 0u) << "stored GTINs have 14 digits";
    const edo::JsonValue codes = store->gtinCodes("04600000000017");
    ASSERT_EQ(codes.size(), 5000u);
    EXPECT_EQ(codes.at(0).get("cis").asString(), "C100000");
    EXPECT_EQ(codes.at(0).get("status").asString(), "INTRODUCED");
    EXPECT_TRUE(codes.at(0).has("statusEx"));
    EXPECT_TRUE(codes.at(0).has("fiasId"));

    int inMilk = 0;
    store->forEachCode("04600000000017", "milk", [&](const edo::JsonValue& c) {
        EXPECT_NE(c.get("cis").asString(), "W1");
        ++inMilk;
        return true;
    });
    EXPECT_EQ(inMilk, 5100);
    std::vector<std::string> rows;
    store->forEachStockRow("", [&](const ChzStockRow& row) {
        rows.push_back(row.pg + ":" + std::to_string(row.codes));
        return true;
    });
    EXPECT_EQ(rows, (std::vector<std::string>{"milk:5100", "water:1"}));
}

TEST_F(ChzStoreTest, RowsAsJsonKeepTheirTypes) {
    auto store = open();
    RawDb raw(path());
    ASSERT_EQ(raw.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT, b BLOB);"
                       "INSERT INTO t VALUES (7, 1.5, 'текст', NULL, x'6869');"),
              "");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    {
        ChzStatement select(db, "SELECT i, r AS real, s, n, b FROM t");
        ASSERT_TRUE(select.step());
        EXPECT_EQ(rowToJson(select).dump(), R"({"i":7,"real":1.5,"s":"текст","n":null,"b":"hi"})");
        EXPECT_FALSE(select.step());
    }
    try {
        ChzStatement broken(db, "SELECT missing FROM t");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "chz sql: no such column: missing в: SELECT missing FROM t");
    }
    sqlite3_close(db);
}

// The screen's reads never wait for the writing connection: while a write
// of the store is stuck behind another writer, a stock page still answers
// from the last committed state.
TEST_F(ChzStoreTest, ScreenReadsDoNotWaitForAWriteInProgress) {
    auto store = open();
    store->replaceGroupCodes("milk", {code("C1", "4600000000017", "Молоко")});
    RawDb other(path());
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");

    std::atomic<bool> writeDone{false};
    std::thread writer([&] {
        try {
            store->replaceGroupCodes("milk", {code("C2", "4600000000017")});
        } catch (const std::exception&) {
        }
        writeDone = true;
    });
    // Give the writer time to take the store's lock and wait in SQLite; a
    // watchdog lets it through later, should the read below wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread watchdog([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        other.exec("ROLLBACK");
    });

    const edo::JsonValue page = store->stockPage("", "", 0, 100);
    const bool readWhileWriting = !writeDone;
    EXPECT_EQ(page.get("total").asNumber(), 1);
    EXPECT_EQ(store->groupSummary().size(), 1u);
    EXPECT_TRUE(store->gtinCodes("04600000000017").size() == 1);
    EXPECT_EQ(store->setting("cleaned_errors", ""), "1");
    EXPECT_TRUE(readWhileWriting) << "the read waited for the writer";
    watchdog.join();
    writer.join();
}

// The summary behind the stock screen against the codes themselves, grouped
// the long way, after every kind of change a group can go through.
class StockSummary : public ChzStoreTest {
protected:
    static std::string number(const edo::JsonValue& value) {
        return std::to_string(static_cast<int64_t>(value.asNumber()));
    }
    static std::string text(const edo::JsonValue& value) { return value.isNull() ? "∅" : value.asString(); }

    // `count` codes numbered from `prefix`100000, forty to a GTIN.
    static std::vector<ChzCodeRow> codes(const std::string& prefix, int count) {
        std::vector<ChzCodeRow> rows;
        rows.reserve(count);
        for (int i = 0; i < count; ++i)
            rows.push_back(code(prefix + std::to_string(100000 + i), std::to_string(4600000000000 + i / 40)));
        return rows;
    }
    // Changed whenever an index is dropped or made.
    std::string version() const {
        RawDb raw(path());
        return raw.value("PRAGMA schema_version");
    }

    // The stock page's rows, all on one page, sorted.
    static std::vector<std::string> page(ChzStore& store, const std::string& pg,
                                         const std::string& search = "") {
        const edo::JsonValue answer = store.stockPage(pg, search, 0, 100000);
        std::vector<std::string> rows;
        for (const edo::JsonValue& row : answer.get("rows").items())
            rows.push_back(text(row.get("pg")) + "|" + text(row.get("gtin")) + "|" + text(row.get("name")) +
                           "|" + number(row.get("codes")));
        EXPECT_EQ(answer.get("total").asNumber(), double(rows.size())) << pg << " " << search;
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static std::vector<std::string> groups(ChzStore& store) {
        std::vector<std::string> rows;
        const edo::JsonValue summary = store.groupSummary();
        for (const edo::JsonValue& row : summary.items())
            rows.push_back(text(row.get("pg")) + "|" + number(row.get("codes")) + "|" +
                           number(row.get("gtins")) + "|" + text(row.get("loadedAt")));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // The same read from the codes: every code matching the search (GTIN or
    // product name holding it, or the code beginning with it), grouped.
    std::vector<std::string> pageOfCodes(const std::string& pg, const std::string& search = "") {
        RawDb raw(path());
        std::string where = "WHERE 1";
        if (!pg.empty())
            where += " AND c.pg='" + pg + "'";
        if (!search.empty())
            where += " AND (c.gtin LIKE '%" + search + "%' OR p.name LIKE '%" + search +
                     "%' OR c.cis GLOB '" + search + "*')";
        return raw.column(
            "SELECT c.pg || '|' || IFNULL(c.gtin, '∅') || '|' || IFNULL(COALESCE(p.name, "
            "MAX(c.name)), '∅') || '|' || COUNT(*) FROM chz_codes c LEFT JOIN chz_products p ON "
            "p.gtin=c.gtin " +
            where + " GROUP BY c.gtin, c.pg ORDER BY 1");
    }
    std::vector<std::string> groupsOfCodes() {
        RawDb raw(path());
        return raw.column(
            "SELECT pg || '|' || COUNT(*) || '|' || COUNT(DISTINCT gtin) || '|' || MAX(loaded_at) "
            "FROM chz_codes GROUP BY pg ORDER BY 1");
    }
};

TEST_F(StockSummary, SaysWhatTheCodesSayAfterEveryChange) {
    struct Step {
        const char* what;
        std::function<void(ChzStore&)> change;
        bool reopen = false;
    };
    const std::vector<Step> steps = {
        {"two groups, a code without GTIN, names on some codes",
         [](ChzStore& s) {
             s.replaceGroupCodes("milk",
                                 {code("C1", "4600000000017", "Молоко"), code("C2", "4600000000017", "Ёж"),
                                  code("C3", "4600000000024"), code("C4", "")});
             s.replaceGroupCodes("water", {code("W1", "4610000000001", "Вода"), code("W2", "4610000000001")});
         }},
        {"a code moves to another group",
         [](ChzStore& s) {
             s.replaceGroupCodes("water", {code("C2", "4600000000017"), code("W2", "4610000000001")});
         }},
        {"a code listed twice in one report",
         [](ChzStore& s) {
             s.replaceGroupCodes("milk", {code("D1", "4600000000017", "Молоко"),
                                          code("D1", "4600000000024", "Кефир"), code("D2", "4600000000024")});
         }},
        {"products renamed and named by the balance",
         [](ChzStore& s) {
             s.upsertProducts({{"4600000000017", "Молоко 3,2%", "milk"}, {"4610000000001", "", ""}});
         }},
        {"a group takes every code of another",
         [](ChzStore& s) { s.replaceGroupCodes("beer", {code("W2", "4610000000001")}); }},
        {"a group emptied", [](ChzStore& s) { s.replaceGroupCodes("milk", {}); }},
        {"codes written by another program",
         [this](ChzStore&) {
             RawDb raw(path());
             ASSERT_EQ(raw.exec("INSERT INTO chz_codes (cis, gtin, pg, name, loaded_at) VALUES "
                                "('X1', '04690000000001', 'tobacco', 'Сигареты', 'x'), "
                                "('X2', NULL, 'tobacco', NULL, 'y'); DELETE FROM chz_codes WHERE cis='C2';"),
                       "");
         },
         true},
        {"a replacement that fails halfway",
         [this](ChzStore& s) {
             RawDb raw(path());
             // Refused as a new row and over the row of a code gone.
             ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON chz_codes WHEN NEW.cis='BAD' "
                                "BEGIN SELECT RAISE(ABORT, 'диск полон'); END; CREATE TRIGGER refuse_over "
                                "BEFORE UPDATE ON chz_codes WHEN NEW.cis='BAD' BEGIN SELECT RAISE(ABORT, "
                                "'диск полон'); END;"),
                       "");
             EXPECT_THROW(s.replaceGroupCodes("tobacco", {code("Y1", "4690000000002"), code("BAD", "")}),
                          std::runtime_error);
         }},
    };
    auto store = open();
    for (const Step& step : steps) {
        clock->advance(std::chrono::minutes(5));
        step.change(*store);
        if (step.reopen) {
            store.reset();
            store = open();
        }
        SCOPED_TRACE(step.what);
        EXPECT_EQ(page(*store, ""), pageOfCodes(""));
        for (const char* pg : {"milk", "water", "beer", "tobacco"})
            EXPECT_EQ(page(*store, pg), pageOfCodes(pg)) << pg;
        EXPECT_EQ(groups(*store), groupsOfCodes());
    }
}

// A replacement of many codes lets the indexes of the codes go and makes
// them again at its end; with no other group it empties the table whole.
// After each step the codes, the indexes with any statistics of ANALYZE, and
// the summary are as they were meant to be; a replacement that fails midway
// (a refused code, a disk that fills up at any point) leaves all of them as
// they were before it.
TEST_F(StockSummary, AReplacementOfManyCodesKeepsEverythingElseAsItWas) {
    auto many = [](const std::string& prefix, int count, int64_t firstGtin = 4600000000000) {
        std::vector<ChzCodeRow> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back(code(prefix + std::to_string(100000 + i), std::to_string(firstGtin + i / 50),
                                i % 7 == 0 ? "Товар №" + std::to_string(i / 50) : ""));
        return rows;
    };
    auto store = open();
    auto indexes = [this] {
        RawDb raw(path());
        return raw.column("SELECT name || ': ' || sql FROM sqlite_master WHERE tbl_name='chz_codes' AND "
                          "type='index' AND sql IS NOT NULL ORDER BY name");
    };
    auto statistics = [this] {
        RawDb raw(path());
        return raw.column("SELECT tbl || ' ' || IFNULL(idx, '') || ' ' || stat FROM sqlite_stat1 ORDER BY 1");
    };
    const std::vector<std::string> schemaIndexes = indexes();
    ASSERT_EQ(schemaIndexes.size(), 3u) << "three indexes beside the key";

    auto codesOfAll = [this] {
        RawDb raw(path());
        return raw.column("SELECT pg || ' ' || cis || ' ' || IFNULL(gtin, '') FROM chz_codes ORDER BY 1");
    };
    // Runs the change with the files of the process limited to this many
    // bytes (none: unlimited), the database's log emptied first and a reader
    // holding the state before the change, as the stock screen may: the log
    // then only grows, by what the change writes. SIGXFSZ is ignored so that
    // a write past the limit fails instead of ending the process.
    auto withDiskFullAt = [this](std::optional<off_t> bytes, const std::function<void()>& change) {
        {
            RawDb raw(path());
            ASSERT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "");
        }
        RawDb reader(path());
        ASSERT_EQ(reader.exec("BEGIN; SELECT COUNT(*) FROM chz_codes;"), "");
        if (!bytes) {
            change();
            return;
        }
        struct rlimit was {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
        struct rlimit limited = was;
        limited.rlim_cur = static_cast<rlim_t>(*bytes);
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        change();
        setrlimit(RLIMIT_FSIZE, &was);
        signal(SIGXFSZ, previous);
    };

    struct Step {
        const char* what;
        std::function<void(ChzStore&)> change;
        bool fails = false;
    };
    const std::vector<Step> steps = {
        {"the only group, many codes", [&](ChzStore& s) { s.replaceGroupCodes("milk", many("M", 12000)); }},
        {"the same again, after ANALYZE",
         [&](ChzStore& s) {
             RawDb raw(path());
             ASSERT_EQ(raw.exec("ANALYZE"), "");
             s.replaceGroupCodes("milk", many("N", 12000));
         }},
        {"another group beside it, a few codes",
         [&](ChzStore& s) {
             s.replaceGroupCodes("water", {code("W1", "4610000000001", "Вода"), code("W2", "")});
         }},
        {"many codes beside the other group, one taken from it, one listed twice",
         [&](ChzStore& s) {
             std::vector<ChzCodeRow> rows = many("M", 11000);
             rows.push_back(code("W1", "4610000000001"));
             rows.push_back(code("M100005", "4600000000099", "Другой"));
             s.replaceGroupCodes("milk", rows);
         }},
        {"a refused code after many",
         [&](ChzStore& s) {
             RawDb raw(path());
             ASSERT_EQ(
                 raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON chz_codes WHEN NEW.cis='BAD' BEGIN SELECT "
                          "RAISE(ABORT, 'диск полон'); END; CREATE TRIGGER refuse_over BEFORE UPDATE ON "
                          "chz_codes WHEN NEW.cis='BAD' BEGIN SELECT RAISE(ABORT, 'диск полон'); END;"),
                 "");
             std::vector<ChzCodeRow> rows = many("R", 11000);
             rows.push_back(code("BAD", ""));
             EXPECT_THROW(s.replaceGroupCodes("milk", rows), std::runtime_error);
             ASSERT_EQ(raw.exec("DROP TRIGGER refuse; DROP TRIGGER refuse_over"), "");
         },
         true},
    };
    for (const Step& step : steps) {
        clock->advance(std::chrono::minutes(5));
        const std::vector<std::string> codesBefore = codesOfAll();
        step.change(*store);
        SCOPED_TRACE(step.what);
        if (step.fails)
            EXPECT_EQ(codesOfAll(), codesBefore);
        EXPECT_EQ(indexes(), schemaIndexes);
        EXPECT_EQ(page(*store, ""), pageOfCodes(""));
        EXPECT_EQ(groups(*store), groupsOfCodes());
    }
    RawDb raw(path());
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_codes WHERE pg='milk'"), "11001");
    EXPECT_EQ(raw.value("SELECT pg FROM chz_codes WHERE cis='W1'"), "milk");
    EXPECT_EQ(raw.value("SELECT gtin FROM chz_codes WHERE cis='M100005'"), "04600000000099");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_codes WHERE pg='water'"), "1");
    const std::vector<std::string> analysed = statistics();
    EXPECT_EQ(std::count_if(analysed.begin(), analysed.end(),
                            [](const std::string& row) { return row.rfind("chz_codes chz_codes_", 0) == 0; }),
              3)
        << "the statistics of the three indexes are kept";

    // A disk that fills up anywhere in a replacement of many codes of other
    // goods: over the rows of the codes gone, in its new rows, in the
    // indexes made again, at its commit. What a replacement of a little
    // fewer codes of the same shape writes is measured first, so that every
    // limit up to it is too little.
    store->replaceGroupCodes("milk", many("E", 20000, 4700000000000));
    withDiskFullAt(std::nullopt, [&] { store->replaceGroupCodes("milk", many("F", 20000, 4800000000000)); });
    const auto written = static_cast<off_t>(std::filesystem::file_size(path() + "-wal"));
    const std::vector<std::string> codesBefore = codesOfAll();
    for (const int permille : {20, 200, 400, 600, 800, 950, 980, 990, 995, 998, 1000}) {
        SCOPED_TRACE(permille);
        withDiskFullAt(written * permille / 1000, [&] {
            try {
                store->replaceGroupCodes("milk", many("G", 20500, 4700000000000));
                ADD_FAILURE() << "the disk did not fill up";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind("chz sql: ", 0), 0u) << e.what();
            }
        });
        store.reset();
        store = open();
        EXPECT_EQ(codesOfAll(), codesBefore);
        EXPECT_EQ(indexes(), schemaIndexes);
        EXPECT_EQ(statistics(), analysed);
        EXPECT_EQ(page(*store, ""), pageOfCodes(""));
        EXPECT_EQ(groups(*store), groupsOfCodes());
    }
}

// A replacement lets the indexes of the codes go only once it has written
// at least 10,000 codes and at least as many as the other groups keep.
// Dropping and making an index again changes the schema's version; a
// replacement that keeps its indexes leaves the version as it was.
TEST_F(StockSummary, AReplacementLetsTheIndexesGoOnlyPastTheOtherGroups) {
    struct Case {
        int kept;     // codes of another group, stored before
        int replaced; // codes the replacement writes
        bool letGo;
    };
    const std::vector<Case> cases = {
        {0, 12000, true},
        {20000, 12000, false},
        {20000, 25000, true},
        {0, 9000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kept) + " kept, " + std::to_string(c.replaced) + " replaced");
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        auto store = open();
        if (c.kept > 0)
            store->replaceGroupCodes("water", codes("W", c.kept));
        const std::string before = version();
        EXPECT_EQ(store->replaceGroupCodes("milk", codes("N", c.replaced)), c.replaced);
        if (c.letGo)
            EXPECT_NE(version(), before) << "the indexes were not made again";
        else
            EXPECT_EQ(version(), before) << "the indexes were let go";
        RawDb raw(path());
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_codes WHERE pg='milk'"), std::to_string(c.replaced));
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_codes WHERE pg='water'"), std::to_string(c.kept));
    }
}

// A group that holds at least 10,000 codes and at least as many as the
// other groups keep lets the indexes go before its codes are deleted,
// however few codes take their place; a smaller group deletes its codes
// through the indexes. Either way the indexes stand again at the end.
TEST_F(StockSummary, ALargeGroupIsDeletedWithTheIndexesLetGo) {
    struct Case {
        int kept;     // codes of another group
        int stored;   // codes of the group before its replacement
        int replaced; // codes the replacement writes
        bool letGo;
    };
    const std::vector<Case> cases = {
        {20000, 25000, 500, true},
        {20000, 12000, 500, false},
        {5000, 12000, 100, true},
        {5000, 9000, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kept) + " kept, " + std::to_string(c.stored) + " stored, " +
                     std::to_string(c.replaced) + " replaced");
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        auto store = open();
        store->replaceGroupCodes("water", codes("W", c.kept));
        store->replaceGroupCodes("milk", codes("M", c.stored));
        const std::string before = version();
        EXPECT_EQ(store->replaceGroupCodes("milk", codes("N", c.replaced)), c.replaced);
        if (c.letGo)
            EXPECT_NE(version(), before) << "the indexes were not let go";
        else
            EXPECT_EQ(version(), before) << "the indexes were let go";
        RawDb raw(path());
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_codes WHERE pg='milk'"), std::to_string(c.replaced));
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_codes WHERE pg='water'"), std::to_string(c.kept));
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN "
                            "('chz_codes_gtin', 'chz_codes_pg', 'chz_codes_parent')"),
                  "3");
        EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
    }
}

// What a report does to the stored codes, step by step: its group's codes
// go, then each listed code is written as listed (a later listing over an
// earlier one, a code of another group taken over), all stamped with the
// time of the replacement. Kept beside a store as every column of every
// code, so that whatever way the store takes, what it leaves can be told
// from what it should.
class ReplacedCodes {
public:
    void replace(const std::string& pg, const std::vector<ChzCodeRow>& report, const std::string& stamp) {
        rows_.reset();
        for (auto it = codes_.begin(); it != codes_.end();)
            it = it->second.pg == pg ? codes_.erase(it) : std::next(it);
        for (const ChzCodeRow& row : report) {
            if (!row.cis.empty())
                codes_[row.cis] = {pg, row, stamp};
        }
    }
    // As StoredCodes reads them; made once per replacement, since a test
    // compares them after every cut refresh of the same codes.
    const std::vector<std::string>& rows() const {
        if (!rows_)
            rows_ = made();
        return *rows_;
    }

private:
    std::vector<std::string> made() const {
        std::vector<std::string> out;
        for (const auto& [cis, code] : codes_) {
            const ChzCodeRow& r = code.row;
            out.push_back(cis + "|" + code.pg + "|" + (r.gtin.empty() ? "" : padGtin14(r.gtin)) + "|" +
                          r.package + "|" + r.parent + "|" + r.status + "|" + r.status_ex + "|" + r.name +
                          "|" + r.owner_inn + "|" + r.producer + "|" + r.introduced + "|" + r.expires + "|" +
                          r.kpp + "|" + r.fias + "|" + code.stamp);
        }
        return out;
    }

    struct Code {
        std::string pg;
        ChzCodeRow row;
        std::string stamp;
    };
    std::map<std::string, Code> codes_;
    mutable std::optional<std::vector<std::string>> rows_;
};

// Every column of every stored code, by code.
std::vector<std::string> storedCodes(const std::string& path) {
    RawDb raw(path);
    return raw.column(
        "SELECT cis || '|' || pg || '|' || IFNULL(gtin, '∅') || '|' || IFNULL(package, '∅') || '|' "
        "|| IFNULL(parent, '∅') || '|' || IFNULL(status, '∅') || '|' || IFNULL(status_ex, '∅') || "
        "'|' || IFNULL(name, '∅') || '|' || IFNULL(owner_inn, '∅') || '|' || IFNULL(producer, '∅') "
        "|| '|' || IFNULL(introduced, '∅') || '|' || IFNULL(expires, '∅') || '|' || IFNULL(kpp, "
        "'∅') || '|' || IFNULL(fias, '∅') || '|' || loaded_at FROM chz_codes ORDER BY cis");
}

// A report made of parts, in order: codes the group stores, listed as they
// are stored (their other texts new); stored codes in another box; new
// codes of the stored goods and boxes; codes of another group; codes listed
// earlier in the same report; new codes of other goods in other boxes.
struct ReportPart {
    enum Kind { Listed, Reboxed, Fresh, Taken, Twice, Other } kind;
    int count;
};

class GroupRefresh : public StockSummary {
protected:
    // The time stands still but for advance(): a replacement stamps its
    // codes with the time the test expects.
    GroupRefresh() { clock = std::make_shared<VirtualClock>(edo::now(), false); }

    // The codes of milk as stored and of water, numbered, with every text.
    static ChzCodeRow full(const std::string& cis, int i) {
        ChzCodeRow row =
            code(cis, std::to_string(4600000000000 + i / 40), "Молоко №" + std::to_string(i / 40));
        row.package = "UNIT";
        row.parent = "BOX" + std::to_string(i / 10);
        row.status_ex = "";
        row.owner_inn = "7701234567";
        row.producer = "АО «Молочный комбинат»";
        row.introduced = "2025-01-10T09:00:00.000Z";
        row.expires = "2025-02-10";
        row.kpp = "770101001";
        row.fias = "0c5b2444";
        return row;
    }
    static std::vector<ChzCodeRow> fullCodes(const std::string& prefix, int count) {
        std::vector<ChzCodeRow> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back(full(prefix + std::to_string(100000 + i), i));
        return rows;
    }

    // The parts made into a report over the stored codes of milk and water:
    // each part takes the next codes of its kind.
    static std::vector<ChzCodeRow> report(const std::vector<ChzCodeRow>& milk,
                                          const std::vector<ChzCodeRow>& water,
                                          const std::vector<ReportPart>& parts) {
        std::vector<ChzCodeRow> out;
        size_t nextMilk = 0;
        size_t nextWater = 0;
        int fresh = 0;
        int other = 0;
        for (const ReportPart& part : parts) {
            for (int i = 0; i < part.count; ++i) {
                switch (part.kind) {
                case ReportPart::Listed: {
                    ChzCodeRow row = milk.at(nextMilk++);
                    row.status = "APPLIED";
                    row.status_ex = "ON_SALE";
                    row.name += " (новое имя)";
                    out.push_back(row);
                    break;
                }
                case ReportPart::Reboxed: {
                    ChzCodeRow row = milk.at(nextMilk++);
                    row.parent = "OTHERBOX";
                    out.push_back(row);
                    break;
                }
                case ReportPart::Fresh:
                    out.push_back(full("F" + std::to_string(100000 + fresh), fresh));
                    ++fresh;
                    break;
                case ReportPart::Taken:
                    out.push_back(water.at(nextWater++));
                    break;
                case ReportPart::Other: {
                    ChzCodeRow row = full("O" + std::to_string(100000 + other), other);
                    row.gtin = std::to_string(4700000000000 + other / 40);
                    row.parent = "OBOX" + std::to_string(other / 10);
                    out.push_back(row);
                    ++other;
                    break;
                }
                case ReportPart::Twice: {
                    ChzCodeRow row = out.at(size_t(i) * 7 % out.size());
                    row.status = "LISTED_TWICE";
                    out.push_back(row);
                    break;
                }
                }
            }
        }
        return out;
    }

    std::map<std::string, std::string> rowids() const {
        RawDb raw(path());
        std::map<std::string, std::string> out;
        for (const std::string& row : raw.column("SELECT cis || ' ' || rowid FROM chz_codes")) {
            const size_t blank = row.find(' ');
            out[row.substr(0, blank)] = row.substr(blank + 1);
        }
        return out;
    }

    std::vector<std::string> indexes() const {
        RawDb raw(path());
        return raw.column("SELECT name || ': ' || sql FROM sqlite_master WHERE tbl_name='chz_codes' AND "
                          "type='index' AND sql IS NOT NULL ORDER BY name");
    }

    // Everything a replacement must leave right, checked against the codes
    // it should have left.
    void expectAsReplaced(ChzStore& store, const ReplacedCodes& expected,
                          const std::vector<std::string>& schemaIndexes) {
        EXPECT_EQ(storedCodes(path()), expected.rows());
        EXPECT_EQ(indexes(), schemaIndexes);
        EXPECT_EQ(page(store, ""), pageOfCodes(""));
        for (const char* pg : {"milk", "water"})
            EXPECT_EQ(page(store, pg), pageOfCodes(pg)) << pg;
        EXPECT_EQ(groups(store), groupsOfCodes());
        RawDb raw(path());
        EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
    }
};

// A report that mostly lists the codes its group stores (at least half of
// its first thousand codes, stored there with the same GTIN and box) leaves
// those codes in their rows and writes their other texts and time over
// them; its new codes take the rows of stored codes of their GTIN and box
// that it has not listed. A report that mostly brings new codes does the
// same while other groups keep codes, and its new codes take any row of a
// code not listed when none of their GTIN and box is free; a group alone is
// replaced. Either way the store holds what the report says, the summary
// agrees, and the indexes of the codes are let go only when the codes
// changed beside their own index come near what the table keeps besides.
TEST_F(GroupRefresh, AReportOfStoredCodesRewritesThemInTheirRows) {
    using P = ReportPart;
    struct Case {
        const char* what;
        int kept;   // codes of water
        int stored; // codes of milk before
        std::vector<ReportPart> parts;
        int rewritten; // stored codes written over in their rows
        int reused;    // new codes written over the rows of codes gone
        bool letGo;    // the indexes are made again
    };
    const std::vector<Case> cases = {
        {"every stored code, with new texts", 0, 3000, {{P::Listed, 3000}}, 3000, 0, false},
        {"beside another group, some codes new and some gone",
         5000,
         3000,
         {{P::Listed, 2500}, {P::Fresh, 300}},
         2500,
         0,
         false},
        {"half of the first thousand stored",
         0,
         3000,
         {{P::Listed, 500}, {P::Fresh, 500}, {P::Listed, 2000}},
         2500,
         0,
         false},
        {"fewer than half of the first thousand stored, the group alone",
         0,
         3000,
         {{P::Listed, 499}, {P::Fresh, 501}, {P::Listed, 2000}},
         0,
         0,
         false},
        // The new codes take the rows of the first stored codes, box by box;
        // those codes, listed after, take the rows of the last ones, which
        // the report does not list.
        {"new codes first", 2000, 3000, {{P::Fresh, 600}, {P::Listed, 2400}}, 1800, 1200, false},
        {"codes in other boxes first", 2000, 3000, {{P::Reboxed, 600}, {P::Listed, 2400}}, 2400, 0, false},
        {"codes in other boxes after",
         2000,
         3000,
         {{P::Listed, 1000}, {P::Reboxed, 600}, {P::Listed, 1400}},
         2400,
         0,
         false},
        {"codes of another group taken and codes listed twice",
         2000,
         3000,
         {{P::Listed, 1000}, {P::Taken, 200}, {P::Twice, 50}, {P::Listed, 1000}, {P::Fresh, 100}},
         2000,
         0,
         false},
        {"a report shorter than the thousand", 2000, 3000, {{P::Listed, 10}}, 10, 0, false},
        {"an empty report", 2000, 3000, {}, 0, 0, false},
        {"more new codes than the table keeps besides, in the boxes of codes gone",
         1000,
         12000,
         {{P::Listed, 1000}, {P::Fresh, 12000}},
         1000,
         11000,
         false},
        {"more new codes of other goods than the table keeps besides",
         1000,
         12000,
         {{P::Listed, 1000}, {P::Other, 12000}},
         1000,
         0,
         true},
        {"most stored codes gone", 4000, 24000, {{P::Listed, 1000}, {P::Fresh, 200}}, 1000, 0, true},
        {"as many new codes as the others keep, the first in the rows of codes gone",
         12000,
         3000,
         {{P::Fresh, 12000}},
         0,
         3000,
         false},
        {"new codes of other goods, as many as the others keep, over the rows of codes gone",
         2000,
         12000,
         {{P::Other, 12000}},
         0,
         12000,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        auto store = open();
        const std::vector<std::string> schemaIndexes = indexes();
        ReplacedCodes expected;
        const std::vector<ChzCodeRow> water = fullCodes("W", c.kept);
        const std::vector<ChzCodeRow> milk = fullCodes("M", c.stored);
        for (const auto& [pg, rows] : {std::pair{"water", water}, std::pair{"milk", milk}}) {
            clock->advance(std::chrono::minutes(5));
            store->replaceGroupCodes(pg, rows);
            expected.replace(pg, rows, isoLocalTimeAt(clock->wallSeconds()));
        }
        {
            // Counts the codes written over a row: their own, or a code's
            // that is gone.
            RawDb raw(path());
            ASSERT_EQ(
                raw.exec(
                    "INSERT INTO chz_settings VALUES ('rewritten', 0), ('reused', 0); CREATE TRIGGER "
                    "rewritten AFTER UPDATE ON chz_codes WHEN OLD.cis=NEW.cis BEGIN UPDATE chz_settings "
                    "SET value=value+1 WHERE key='rewritten'; END; CREATE TRIGGER reused AFTER UPDATE ON "
                    "chz_codes WHEN OLD.cis<>NEW.cis BEGIN UPDATE chz_settings SET value=value+1 WHERE "
                    "key='reused'; END;"),
                "");
        }
        const std::string versionBefore = version();

        const std::vector<ChzCodeRow> listed = report(milk, water, c.parts);
        clock->advance(std::chrono::minutes(5));
        EXPECT_EQ(store->replaceGroupCodes("milk", listed), int64_t(listed.size()));
        expected.replace("milk", listed, isoLocalTimeAt(clock->wallSeconds()));

        expectAsReplaced(*store, expected, schemaIndexes);
        int listedStored = 0;
        for (const ReportPart& part : c.parts)
            listedStored += part.kind == ReportPart::Listed ? part.count : 0;
        EXPECT_EQ(store->setting("rewritten", ""), std::to_string(c.rewritten))
            << "codes rewritten in their rows, of " << listedStored << " stored codes listed";
        EXPECT_EQ(store->setting("reused", ""), std::to_string(c.reused)) << "codes written over codes gone";
        if (c.letGo)
            EXPECT_NE(version(), versionBefore) << "the indexes were not let go";
        else
            EXPECT_EQ(version(), versionBefore) << "the indexes were let go";
    }
}

// A refresh that fails anywhere, or whose process ends anywhere, leaves every
// code as it was: a code refused on its way in, on its way over a stored one
// or over the row of a code gone, or on its way out at the end; a disk that
// fills up at any point, with the stock screen's reader holding the state
// before; the process killed while it writes. The indexes, their statistics
// and the summary stay as they were. So for a report that mostly lists the
// stored codes and for one that mostly brings new ones.
TEST_F(GroupRefresh, ARefreshCutAnywhereLeavesEverythingAsItWas) {
    using P = ReportPart;
    auto store = open();
    const std::vector<std::string> schemaIndexes = indexes();
    const std::vector<ChzCodeRow> water = fullCodes("W", 3000);
    const std::vector<ChzCodeRow> milk = fullCodes("M", 12000);
    ReplacedCodes expected;
    store->replaceGroupCodes("water", water);
    expected.replace("water", water, isoLocalTimeAt(clock->wallSeconds()));
    store->replaceGroupCodes("milk", milk);
    expected.replace("milk", milk, isoLocalTimeAt(clock->wallSeconds()));
    {
        RawDb raw(path());
        ASSERT_EQ(raw.exec("ANALYZE"), "");
    }
    auto statistics = [this] {
        RawDb raw(path());
        return raw.column("SELECT tbl || ' ' || IFNULL(idx, '') || ' ' || stat FROM sqlite_stat1 ORDER BY 1");
    };
    const std::vector<std::string> analysed = statistics();
    const std::map<std::string, std::string> rowidsBefore = rowids();

    auto expectAsBefore = [&] {
        store.reset();
        store = open();
        expectAsReplaced(*store, expected, schemaIndexes);
        EXPECT_EQ(statistics(), analysed);
        EXPECT_EQ(rowids(), rowidsBefore);
    };

    struct Refusal {
        const char* what;
        std::string when; // a trigger's event and condition
    };
    struct Scenario {
        const char* what;
        std::vector<ChzCodeRow> listed;
        std::vector<Refusal> refusals;
        // The process ends after this many codes: before the way is chosen,
        // while it rewrites stored codes, adds new ones or writes them over
        // the rows of codes gone, once the indexes are let go, and with every
        // code written but not yet committed.
        std::vector<size_t> kills;
    };
    auto on = [](const std::string& event, const std::string& which, const ChzCodeRow& row) {
        return event + " ON chz_codes WHEN " + which + ".cis='" + row.cis + "'";
    };
    // Codes kept, taken, listed twice, in other boxes, new (in the boxes of
    // codes gone, and of other goods so many that the indexes go on the way)
    // and gone.
    const std::vector<ChzCodeRow> mostlyStored = report(milk, water,
                                                        {{P::Listed, 1000},
                                                         {P::Taken, 100},
                                                         {P::Twice, 20},
                                                         {P::Reboxed, 100},
                                                         {P::Listed, 8000},
                                                         {P::Fresh, 11000},
                                                         {P::Other, 2000}});
    // New codes in the boxes of the first stored codes, those codes after
    // them, new codes of other goods over the rows of codes gone (so many
    // that the indexes go on the way), codes taken and listed twice, stored
    // codes, and codes gone.
    const std::vector<ChzCodeRow> mostlyNew = report(milk, water,
                                                     {{P::Fresh, 600},
                                                      {P::Listed, 300},
                                                      {P::Other, 10500},
                                                      {P::Taken, 50},
                                                      {P::Twice, 10},
                                                      {P::Listed, 500}});
    const std::vector<Scenario> scenarios = {
        {"a report of mostly stored codes",
         mostlyStored,
         {
             {"a new code refused", on("BEFORE INSERT", "NEW", mostlyStored.at(9220))},
             {"a stored code refused its new texts", on("BEFORE UPDATE", "OLD", mostlyStored.at(500))},
             {"a new code refused the row of a code gone of its box",
              on("BEFORE UPDATE", "NEW", mostlyStored.at(9220 + 10999))},
             {"a code gone refused its delete", on("BEFORE DELETE", "OLD", milk.back())},
         },
         {300, 1500, 15000, 19500, 21500, mostlyStored.size()}},
        {"a report of mostly new codes",
         mostlyNew,
         {
             {"a new code refused the row of a code of its box", on("BEFORE UPDATE", "NEW", mostlyNew.at(0))},
             {"a new code of other goods refused the row of a code gone",
              on("BEFORE UPDATE", "NEW", mostlyNew.at(900 + 10499))},
             {"a code of another group refused", on("BEFORE INSERT", "NEW", mostlyNew.at(11400))},
             {"a code gone refused its delete", on("BEFORE DELETE", "OLD", milk.at(899))},
         },
         {300, 1000, 5000, 11000, mostlyNew.size()}},
    };

    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        for (const Refusal& refusal : scenario.refusals) {
            SCOPED_TRACE(refusal.what);
            {
                RawDb raw(path());
                ASSERT_EQ(raw.exec("CREATE TRIGGER refuse " + refusal.when +
                                   " BEGIN SELECT RAISE(ABORT, 'диск полон'); END;"),
                          "");
            }
            try {
                store->replaceGroupCodes("milk", scenario.listed);
                ADD_FAILURE() << "refreshed";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "chz sql: диск полон");
            }
            {
                RawDb raw(path());
                ASSERT_EQ(raw.exec("DROP TRIGGER refuse"), "");
            }
            expectAsBefore();
        }

        // What the refresh writes to the log when nothing stops it, measured
        // on a copy of the file: every limit up to it is too little.
        off_t written = 0;
        {
            const std::string copy = dir / "copy.db";
            store.reset();
            {
                RawDb raw(path());
                ASSERT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "");
            }
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(copy + suffix);
            std::filesystem::copy_file(path(), copy);
            {
                ChzStore other(copy, clock);
                other.replaceGroupCodes("milk", scenario.listed);
                written = static_cast<off_t>(std::filesystem::file_size(copy + "-wal"));
            }
            store = open();
        }
        ASSERT_GT(written, 0);
        for (const int permille : {5, 200, 500, 800, 950, 990}) {
            SCOPED_TRACE(std::to_string(permille) + "‰ of what the refresh writes");
            {
                RawDb raw(path());
                ASSERT_EQ(raw.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "");
            }
            RawDb reader(path());
            ASSERT_EQ(reader.exec("BEGIN; SELECT COUNT(*) FROM chz_codes;"), "");
            struct rlimit was {};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
            struct rlimit limited = was;
            limited.rlim_cur = static_cast<rlim_t>(written * permille / 1000);
            const auto previous = signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            bool failed = false;
            try {
                store->replaceGroupCodes("milk", scenario.listed);
            } catch (const std::runtime_error& e) {
                failed = true;
                EXPECT_EQ(std::string(e.what()).rfind("chz sql: ", 0), 0u) << e.what();
            }
            setrlimit(RLIMIT_FSIZE, &was);
            signal(SIGXFSZ, previous);
            EXPECT_TRUE(failed) << "the disk did not fill up";
            EXPECT_EQ(storedCodes(path()).size(), expected.rows().size());
            ASSERT_EQ(reader.exec("COMMIT"), "");
            expectAsBefore();
        }

        for (const size_t rows : scenario.kills) {
            SCOPED_TRACE("killed after " + std::to_string(rows) + " codes");
            store.reset();
            const pid_t child = fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                ChzStore own(path(), clock);
                ChzGroupReplace replace(own, "milk");
                for (size_t i = 0; i < rows; ++i)
                    replace.add(scenario.listed[i]);
                raise(SIGKILL);
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            expectAsBefore();
        }
    }

    // And nothing stops them.
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        clock->advance(std::chrono::minutes(5));
        store->replaceGroupCodes("milk", scenario.listed);
        expected.replace("milk", scenario.listed, isoLocalTimeAt(clock->wallSeconds()));
        expectAsReplaced(*store, expected, schemaIndexes);
        EXPECT_EQ(statistics(), analysed);
    }
}

TEST_F(StockSummary, SearchFindsGoodsByGtinOrNameAndCodesByTheirBeginning) {
    auto store = open();
    store->replaceGroupCodes("milk", {code("0104600000000017215AAA1", "4600000000017", "Молоко 3,2%"),
                                      code("0104600000000017215AAA2", "4600000000017"),
                                      code("0104600000000024215BBB1", "4600000000024", "Кефир"),
                                      code("M17-0", "4600000000031")});
    store->replaceGroupCodes("water", {code("0104610000000001215CCC1", "4610000000001", "Вода 17"),
                                       code("0104600000000017215DDD1", "4600000000017")});
    struct Case {
        std::string search;
        size_t rows;
    };
    const std::vector<Case> cases = {
        {"Молоко", 2},                 // the product's name, in both groups
        {"17", 3},                     // GTIN or name holding it
        {"0104600000000017215AAA", 1}, // codes beginning with it: two of one group
        {"0104600000000017215AAA2", 1},
        {"0104600000000017", 2}, // codes beginning with it, in both groups
        {"M17-", 1},
        {"215AAA", 0}, // inside a code, not its beginning
        {"m17-", 0},   // codes are matched as written
        {"нет такого", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page(*store, "", c.search), pageOfCodes("", c.search)) << c.search;
        EXPECT_EQ(page(*store, "", c.search).size(), c.rows) << c.search;
        EXPECT_EQ(page(*store, "water", c.search), pageOfCodes("water", c.search)) << c.search;
    }
    // Two of the three codes of that GTIN in milk begin with the text.
    EXPECT_EQ(page(*store, "milk", "0104600000000017215AAA"),
              (std::vector<std::string>{"milk|04600000000017|Молоко 3,2%|2"}));
}

// The statements each stock-screen read runs, planned over a million codes:
// every one reaches the codes through an index, never by reading them all.
TEST_F(StockSummary, ScreenReadsUseIndexesAtAMillionCodes) {
    open().reset();
    {
        RawDb raw(path());
        ASSERT_EQ(
            raw.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<999999) "
                     "INSERT INTO chz_codes (cis, gtin, pg, name, status, loaded_at) SELECT "
                     "printf('01%014d21S%07d', 4600000000000 + i/50, i), printf('%014d', 4600000000000 + "
                     "i/50), CASE WHEN (i/50) % 10 = 9 THEN 'water' ELSE 'milk' END, 'Товар №' || (i/50), "
                     "'INTRODUCED', '2025-01-10T09:00:00+03:00' FROM n;"
                     "INSERT INTO chz_products (gtin, name, pg) SELECT gtin, MAX(name), MAX(pg) FROM "
                     "chz_codes GROUP BY gtin;"),
            "");
    }
    auto store = open(); // sums the codes up
    ASSERT_EQ(store->groupSummary().at(0).get("codes").asNumber(), 900000);

    auto plans = [&](const char* when) {
        ChzStockReader reader(path());
        std::vector<std::string> statements;
        sqlite3_trace_v2(
            reader.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* list, void* statement, void*) {
                char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
                static_cast<std::vector<std::string>*>(list)->push_back(sql ? sql : "");
                sqlite3_free(sql);
                return 0;
            },
            &statements);
        EXPECT_EQ(reader.stockPage("", "", 0, 100).get("total").asNumber(), 20000);
        EXPECT_EQ(reader.stockPage("", "№17", 0, 100).get("total").asNumber(), 1111);
        EXPECT_EQ(reader.stockPage("water", "", 0, 100).get("total").asNumber(), 2000);
        EXPECT_EQ(reader.stockPage("", "", 50, 100).get("rows").size(), 100u);
        EXPECT_EQ(reader.stockPage("", "0104600000000017", 0, 100).get("rows").at(0).get("codes").asNumber(),
                  50);
        EXPECT_EQ(reader.groupSummary().size(), 2u);
        EXPECT_EQ(reader.gtinCodes("04600000000017").size(), 50u);
        reader.recentLoads(12);
        reader.hasActiveLoads();
        reader.osuTotals();
        ASSERT_GE(statements.size(), 10u);

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        for (const std::string& sql : statements) {
            sqlite3_stmt* explain = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &explain, nullptr),
                      SQLITE_OK)
                << sql;
            std::string plan;
            while (sqlite3_step(explain) == SQLITE_ROW)
                plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(explain, 3))) + "\n";
            sqlite3_finalize(explain);
            for (const char* scan : {"SCAN chz_codes\n", "SCAN c\n", "SCAN chz_codes USING", "SCAN c USING"})
                EXPECT_EQ(plan.find(scan), std::string::npos) << when << ": " << sql << "\n" << plan;
        }
        sqlite3_close(db);
    };
    plans("without statistics");
    {
        RawDb raw(path());
        ASSERT_EQ(raw.exec("ANALYZE"), "");
    }
    plans("after ANALYZE");
}

} // namespace
