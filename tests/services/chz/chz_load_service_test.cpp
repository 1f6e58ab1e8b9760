// Loads through the real worker against the loopback True API stand-in, with
// a virtual clock so that minutes of spacing and retries pass at once: codes
// reports step by step, what keeps the stored codes, retries and their
// delays, cancellation, the age limit, call spacing, the balance with its
// names, and a stop that does not wait for a held reply.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "chz_gost_suite.h"
#include "chz_test_support.h"
#include "services/chz/chz_load_service.h"
#include "services/chz/chz_sql.h"
#include "services/chz/token_seal.h"
#include "tests/fakes/virtual_clock.h"
#include "tests/standins/truapi/truapi_standin.h"

namespace {

using namespace brevanta::services::chz;
using edo::testing::GostSuite;
using edo::testing::LogLines;
using edo::testing::RawDb;
using edo::testing::TempDir;
using edo::testing::TrueApiStandin;
using edo::testing::VirtualClock;
using edo::testing::zipOf;
using Fault = TrueApiStandin::Fault;

const std::string kLoadInn = "7701234567";
// Fourteen columns. The rows built below put the code in the first one and leave `cis` blank
// ("NEW,,4600000000017,..."), and such a row still counts as a code: the resumed load in
// StopDuringAHeldReplyReturnsAtOnce reports 1.
const std::string kLoadHeader =
    "requestedCis,cis,gtin,packageType,parent,status,statusEx,productName,ownerInn,"
    "producerName,introducedDate,"
    "expirationDate,kpp,fiasId\n";

// Reads in binary mode so the bytes reach the test unchanged. A file that cannot be opened gives
// an empty string with no failure of its own, so a wrong name shows up only in the later
// comparison.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(EDO_TEST_FIXTURES) + "/chz/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ChzLoadServiceTest : public GostSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.running());
        standin.setSignerCertificate(gost->identity.certPem);
        // The time given is one virtual day ahead. The longest retry run here adds up to about
        // three virtual hours (60 + 120 + 240 + 480 + 960 + 5 × 1800 = 10860 s), so it stays well
        // inside that day.
        standin.setTokenReply(clock->wallSeconds() + 86400, "");
        service = makeService();
    }
    // The service goes first because its callbacks capture this fixture and write to the log, the
    // notes and their mutexes, which must still exist while the worker can run.
    void TearDown() override { service.reset(); }

    // Gives a configured service that is not started. Every service made in one test gets the same
    // database file, clock and token key, so a second one carries on from what the first stored.
    std::unique_ptr<ChzLoadService> makeService() {
        auto made = std::make_unique<ChzLoadService>(dir / "chz.db", log.callback(), clock);
        gost->configure(made->client(), standin.baseUrl(), kLoadInn, key);
        // Topics are gathered under a lock because the notices can come from the worker thread
        // while the test thread reads the list.
        made->setNotify([this](const std::string& topic) {
            std::lock_guard<std::mutex> lock(notesMutex);
            notes.push_back(topic);
        });
        return made;
    }

    ChzLoad load(int64_t id) {
        ChzLoad row;
        // A missing row fails the test without ending it, and the caller then gets a default row.
        EXPECT_TRUE(service->store().loadById(id, row));
        return row;
    }
    // Waits (really) until the load leaves the active states; gives its row.
    ChzLoad finished(int64_t id) {
        // 4000 rounds of 5 ms give about 20 real seconds. The sleep is real because the worker
        // runs on its own thread; it does not move the virtual clock.
        for (int i = 0; i < 4000; ++i) {
            const ChzLoad row = load(id);
            if (row.state == "done" || row.state == "error" || row.state == "canceled")
                return row;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "load " << id << " did not finish: " << log.all();
        // The row is still returned after the failure, so the caller's own checks show the state
        // in which the load got stuck.
        return load(id);
    }
    // Polls for up to about 20 real seconds. The predicate is run again for the final check, so it
    // must be repeatable. The ASSERT leaves only this helper: after a timeout the test is marked
    // failed but its body goes on.
    template <typename Predicate> void waitUntil(Predicate done) {
        for (int i = 0; i < 4000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(done()) << log.all();
    }
    std::vector<std::string> codesOf(const std::string& pg) {
        // Reads through a connection of its own, so it sees what is really in the file and not
        // what the service holds in memory. The rows come sorted, which lets tests compare them
        // with an exact list.
        RawDb raw(dir / "chz.db");
        return raw.column("SELECT cis FROM chz_codes WHERE pg='" + pg + "' ORDER BY cis");
    }
    // Wall times at which the worker sent requests whose line holds `part`.
    std::vector<int64_t> sentAt(const std::string& part) {
        std::lock_guard<std::mutex> lock(sendMutex);
        // The times are milliseconds of the virtual steady clock, in the order the lines were
        // logged. The list is filled only by a service from makeTimedService; with makeService it
        // stays empty.
        std::vector<int64_t> times;
        for (const auto& [time, line] : sent) {
            if (line.find(part) != std::string::npos)
                times.push_back(time);
        }
        return times;
    }

    TempDir dir;
    // Declared after `dir` because its initializer uses that folder's path, and members are built
    // in order of declaration.
    TrueApiStandin standin{dir.path()};
    // Shared with every service the test makes, so virtual time runs on across a restart of the
    // service.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::mutex sendMutex;
    std::vector<std::pair<int64_t, std::string>> sent;
    LogLines log;
    std::string key = makeTokenKey();
    std::mutex notesMutex;
    std::vector<std::string> notes;
    std::unique_ptr<ChzLoadService> service;
};

// Records the virtual time of every request line the worker logs.
class TimedLog : public ChzLoadServiceTest {
protected:
    // Differs from makeService in two ways: the log callback also stamps request lines, and no
    // notify callback is set, so `notes` stays empty. Tests assign the result over the idle
    // service that SetUp made.
    std::unique_ptr<ChzLoadService> makeTimedService() {
        auto made = std::make_unique<ChzLoadService>(
            dir / "chz.db",
            [this](int level, const std::string& text) {
                log.callback()(level, text);
                // A search from position 0 compared with 0 is a prefix test: only lines that begin
                // with the arrow are requests, and other lines go to the plain log alone.
                if (text.rfind("→ ", 0) == 0) {
                    std::lock_guard<std::mutex> lock(sendMutex);
                    sent.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          clock->steadyNow().time_since_epoch())
                                          .count(),
                                      text);
                }
            },
            clock);
        gost->configure(made->client(), standin.baseUrl(), kLoadInn, key);
        return made;
    }
};

TEST_F(ChzLoadServiceTest, CodesLoadStepsToTheStoredReport) {
    // One unfinished status and then the final one, so the load has to pass through "preparing"
    // before it downloads.
    standin.setTaskStatuses({"IN_PROGRESS", "COMPLETED"});
    standin.setReport("8", zipOf({{"info.txt", "нет"}, {"codes.csv", fixture("codes-report.csv")}}));
    // Queued before the start: the loads wait in the store until the worker runs.
    const std::vector<int64_t> ids = service->enqueue({"milk", "unknown-group"}, false);
    ASSERT_EQ(ids.size(), 1u) << "groups missing from the table are dropped";
    service->start();
    const ChzLoad done = finished(ids[0]);
    EXPECT_EQ(done.state, "done");
    EXPECT_EQ(done.text, "Загружено кодов: 3");
    EXPECT_EQ(done.rows, 3);
    EXPECT_EQ(done.task, "task-1");
    EXPECT_EQ(done.result, "res-task-1");
    EXPECT_EQ(done.retry_after, "");
    EXPECT_TRUE(log.contains("Загрузка №1 (milk): created — Задание создано в ГИС МТ, ждём готовности", 1));
    EXPECT_TRUE(
        log.contains("Загрузка №1 (milk): preparing — ГИС МТ готовит выгрузку (IN_PROGRESS), 0 мин", 1));
    EXPECT_TRUE(log.contains("Загрузка №1 (milk): downloading — Скачиваем и разбираем файл", 1));
    EXPECT_TRUE(log.contains("Архив выгрузки res-task-1: ", 1));

    RawDb raw(dir / "chz.db");
    const std::string rows = raw.value(
        "SELECT json_group_array(json_object('cis',cis,'gtin',gtin,'pg',pg,'package',package,'parent',parent,"
        "'status',status,'status_ex',status_ex,'name',name,'owner_inn',owner_inn,'producer',producer,"
        "'introduced',introduced,'expires',expires,'kpp',kpp,'fias',fias)) FROM (SELECT * FROM chz_codes "
        "ORDER BY cis)");
    // Both sides are parsed and written out again, so spacing and line breaks in the fixture do
    // not matter, while every column of every row does.
    EXPECT_EQ(edo::parseJson(rows).dump(), edo::parseJson(fixture("codes-expected.json")).dump());
    // The report feeds the product table as well as the codes: the name is found under the
    // 14-digit GTIN.
    EXPECT_EQ(raw.value("SELECT name FROM chz_products WHERE gtin='04600000000024'"), "Кефир 1%");
    std::lock_guard<std::mutex> lock(notesMutex);
    // A lower bound, in keeping with the four states checked here: created, preparing, downloading
    // and done. The lock is needed since the service is still running.
    EXPECT_GE(std::count(notes.begin(), notes.end(), "loads"), 4);
}

// The archive with the CRC-32 of its last entry spoilt in the central directory.
std::string damaged(std::string archive) {
    // The last central directory header belongs to the last entry, so the entries before it still
    // unpack correctly. The archive must hold at least one entry.
    const size_t central = archive.rfind("PK\x01\x02");
    // The CRC-32 field starts 16 bytes into a central header, after the signature and six two-byte
    // fields. XOR with a non-zero value is certain to change the byte.
    archive[central + 16] = static_cast<char>(archive[central + 16] ^ 0x5A);
    return archive;
}

// The rule under test: a group's stored codes are replaced only when the report really says what
// the group holds. A failed, damaged or unreadable report leaves them alone, even if some of its
// codes were already read.
TEST_F(ChzLoadServiceTest, ReportsWithoutCodesKeepOrEmptyTheGroupAsTheySay) {
    struct Case {
        std::string name;
        std::string archive;
        std::string state;
        std::string text;
        std::vector<std::string> codesAfter;
    };
    // Two answers empty the group: a table with a header and no rows, and error 5, "codes not
    // found", which is taken as a true zero. Error 12 keeps the codes. In "no csv entry" the
    // content is a valid table, but under a .txt name it does not count as one.
    const std::vector<Case> cases = {
        {"error list",
         zipOf({{"e.csv", "errors\n12: Нет доступа к группе\n"}}),
         "error",
         "ГИС МТ прислал вместо кодов ошибку: 12: Нет доступа к группе",
         {"OLD"}},
        {"no csv entry",
         zipOf({{"report.txt", kLoadHeader + "NEW,,,,,,,,,,,,,\n"}}),
         "error",
         "ГИС МТ прислал выгрузку без таблицы кодов (нет файла .csv с заголовком); коды группы не изменены",
         {"OLD"}},
        {"no header",
         zipOf({{"r.csv", "это не таблица кодов\n"}}),
         "error",
         "ГИС МТ прислал выгрузку без таблицы кодов (нет файла .csv с заголовком); коды группы не изменены",
         {"OLD"}},
        {"not a zip",
         "<html>502</html>",
         "error",
         "Файл выгрузки не распакован: не ZIP: слишком короткий",
         {"OLD"}},
        {"code 5",
         zipOf({{"e.csv", "errors\n5: Коды не найдены\n"}}),
         "done",
         "Кодов на балансе нет — ГИС МТ: «5: Коды не найдены» (искали упаковки UNIT в обороте)",
         {}},
        {"empty table", zipOf({{"r.csv", kLoadHeader}}), "done", "Загружено кодов: 0", {}},
        // Codes already on their way into the group when the report turns out bad.
        {"codes, then an error list",
         zipOf({{"r.csv", kLoadHeader + "NEW,,4600000000017,,,,,,,,,,,\nERRORS\n12: Нет доступа\n"}}),
         "error",
         "ГИС МТ прислал вместо кодов ошибку: 12: Нет доступа",
         {"OLD"}},
        {"codes, then a damaged entry",
         damaged(zipOf({{"r.csv", kLoadHeader + "NEW,,4600000000017,,,,,,,,,,,\n"},
                        {"s.csv", kLoadHeader + "NEW2\n"}})),
         "error",
         "Файл выгрузки не распакован: ZIP: контрольная сумма CRC-32 не совпадает (s.csv)",
         {"OLD"}},
    };
    service->start();
    for (const Case& c : cases) {
        // The old code is put back for every case because the "done" cases empty the group. The
        // load of the case before has finished by now, so nothing else is writing to it.
        service->store().replaceGroupCodes("milk", {{"OLD", "4600000000017"}});
        standin.setReport("8", c.archive);
        const int64_t id = service->enqueue({"milk"}, false).at(0);
        const ChzLoad row = finished(id);
        EXPECT_EQ(row.state, c.state) << c.name;
        EXPECT_EQ(row.text, c.text) << c.name;
        EXPECT_EQ(codesOf("milk"), c.codesAfter) << c.name;
        if (c.state == "done")
            EXPECT_EQ(row.rows, 0) << c.name;
    }
}

TEST_F(TimedLog, TemporaryFailuresRetryTenTimesWithGrowingDelays) {
    service = makeTimedService();
    // 44 is 11 rounds of 4 requests: the first try and its 10 retries, each of which sends the
    // request four times before it gives up.
    std::vector<Fault> busy(44, Fault{503, R"({"error_message":"Сервис перегружен"})"});
    standin.addFaults("/dispenser/tasks/task-1", busy);
    const int64_t id = service->enqueue({"milk"}, false).at(0);
    service->start();
    const ChzLoad row = finished(id);
    EXPECT_EQ(row.state, "error");
    EXPECT_EQ(row.text, "ГИС МТ ответил 503: Сервис перегружен (после 10 повторов)");
    // Counts the delayed retries of the load, not the requests: 10 here against 44 requests sent.
    EXPECT_EQ(row.attempts, 10);
    EXPECT_EQ(standin.countTo("/dispenser/tasks/task-1"), 44);
    EXPECT_TRUE(log.contains(
        "Загрузка №1 (codes milk): временный сбой ГИС МТ, ГИС МТ ответил 503: Сервис перегружен. "
        "Повтор 1 из 10 в ",
        2));
    EXPECT_TRUE(log.contains("Загрузка №1 (codes milk) не удалась: ГИС МТ ответил 503", 3));

    // Each round is four attempts 5, 10 and 15 s apart; the rounds start the
    // retry delay after the last attempt of the round before (retry times are
    // kept in whole seconds).
    const std::vector<int64_t> times = sentAt("/dispenser/tasks/task-1");
    ASSERT_EQ(times.size(), 44u);
    // The delay doubles from one minute up to 960 s; the next doubling would give 1920 s, but it
    // is held at 1800 s from there on.
    const std::vector<int64_t> delays = {60, 120, 240, 480, 960, 1800, 1800, 1800, 1800, 1800};
    for (size_t round = 1; round < 11; ++round) {
        // Compares the first request of a round with the last one of the round before. For round 1
        // that is times[4] - times[3], turned from milliseconds into seconds and expected to be
        // about 60.
        const int64_t gap = (times[round * 4] - times[round * 4 - 1]) / 1000;
        EXPECT_NEAR(gap, delays[round - 1], 1) << "round " << round;
    }
}

TEST_F(ChzLoadServiceTest, FinalRefusalsAndTaskOutcomesEndTheLoadAtOnce) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"400",
         [&] {
             standin.addFaults("/dispenser/tasks", {{400, R"({"error_message":"Неверные параметры"})"}});
         },
         "ГИС МТ ответил 400: Неверные параметры"},
        {"failed", [&] { standin.setTaskStatuses({"FAILED"}); },
         "ГИС МТ не сформировал выгрузку (статус FAILED)"},
        {"canceled by the system", [&] { standin.setTaskStatuses({"CANCELED"}); },
         "ГИС МТ не сформировал выгрузку (статус CANCELED)"},
        {"result failed",
         [&] {
             standin.setTaskStatuses({"COMPLETED"});
             standin.setResultEntry(R"({"downloadStatus":"FAILED","errorMessage":"Слишком много кодов"})");
         },
         "Выгрузка завершилась ошибкой: Слишком много кодов"},
    };
    service->start();
    for (const Case& c : cases) {
        c.arrange();
        const int64_t id = service->enqueue({"milk"}, false).at(0);
        const ChzLoad row = finished(id);
        EXPECT_EQ(row.state, "error") << c.name;
        EXPECT_EQ(row.text, c.text) << c.name;
        // Zero shows that the refusal was taken as final: the load never went into the delayed
        // retries.
        EXPECT_EQ(row.attempts, 0) << c.name;
    }
}

TEST_F(ChzLoadServiceTest, UnfinishedReportsStayPreparing) {
    standin.setTaskStatuses({"", "COMPLETED"});
    // The task is COMPLETED but its file is still in PREPARATION, so a finished task alone must
    // not start the download.
    standin.setResultEntry(R"({"taskId":"task-1","id":"r1","downloadStatus":"PREPARATION"})");
    const int64_t id = service->enqueue({"milk"}, false).at(0);
    service->start();
    waitUntil([&] { return log.contains("preparing — ГИС МТ готовит выгрузку (COMPLETED), 0 мин", 1); });
    // Stopped before the row is read, so that the worker does not move the load on between the
    // checks.
    service->stop();
    EXPECT_TRUE(log.contains("preparing — ГИС МТ готовит выгрузку (нет статуса), 0 мин", 1));
    const ChzLoad row = load(id);
    EXPECT_EQ(row.state, "preparing");
    // The next check is already scheduled in the row, while the result id stays empty although the
    // entry carried "r1": it is not kept until the file is ready.
    EXPECT_NE(row.retry_after, "");
    EXPECT_EQ(row.result, "");
}

TEST_F(ChzLoadServiceTest, ACanceledLoadIsLeftAloneEvenWithARequestInFlight) {
    standin.setTaskStatuses({"IN_PROGRESS"});
    const int64_t id = service->enqueue({"milk"}, false).at(0);
    standin.addFaults("/dispenser/tasks/task-1",
                      {{.status = 200, .body = R"({"currentStatus":"COMPLETED"})", .holdMs = 1500}});
    standin.setReport("8", zipOf({{"r.csv", kLoadHeader + "NEW,,4600000000017,,,,,,,,,,,\n"}}));
    service->start();
    waitUntil([&] { return standin.countTo("/dispenser/tasks/task-1") == 1; });
    service->store().cancelActiveLoad(id);
    // The worker still goes on to ask for the results after the cancellation. What must not follow
    // is the download or a change of the row's state.
    waitUntil([&] { return standin.countTo("/dispenser/results") == 1; });
    // Canceled before the download: nothing is downloaded, nothing replaced.
    service->enqueue({}, false);
    service->stop();
    const ChzLoad row = load(id);
    EXPECT_EQ(row.state, "canceled");
    EXPECT_EQ(row.text, "Отменено");
    EXPECT_TRUE(codesOf("milk").empty());
    EXPECT_EQ(standin.countTo("/dispenser/results/res-task-1/file"), 0);
}

TEST_F(ChzLoadServiceTest, AReportOlderThanSixHoursEndsWithoutAsking) {
    const int64_t id = service->enqueue({"milk"}, false).at(0);
    ChzLoad row = load(id);
    // Dressed up as a report that was requested earlier, so the worker would have a task to ask
    // about if the age limit did not stop it.
    row.task = "task-old";
    row.state = "preparing";
    service->store().updateLoad(row);
    clock->advance(std::chrono::hours(6) + std::chrono::seconds(2));
    service->start();
    row = finished(id);
    EXPECT_EQ(row.state, "error");
    EXPECT_EQ(row.text, "Выгрузка не подготовилась за 6 часов");
    // Not even a sign-in request was sent: the age is checked before anything goes over the
    // network.
    EXPECT_TRUE(standin.requests().empty());
}

// A load that cannot sign in says so in its own text: without an answer it
// is retried as any temporary failure and then stops; a refused login or a
// signature that is not made stops it at once.
TEST_F(TimedLog, ALoadThatCannotSignInSaysSoAndStops) {
    struct Case {
        const char* name;
        std::function<void(ChzLoadService&)> prepare;
        // Only the start and the end of the message are fixed; the details between them depend on
        // the connection error or the reply.
        std::string textStart;
        std::string textEnd;
        int32_t attempts;
    };
    const Case cases[] = {
        {"no answer",
         [](ChzLoadService& s) {
             // Changes the address in a copy of the current settings, so the INN set by
             // makeTimedService is kept.
             auto config = s.client().configSnapshot();
             config.baseUrl = "http://127.0.0.1:9"; // a closed port of this machine
             s.client().setConfig(config);
         },
         "Вход в ГИС МТ не выполнен: Нет связи с ГИС МТ", " (после 10 повторов)", 10},
        {"login refused",
         [this](ChzLoadService&) {
             // Refused without the INN and with it.
             const Fault refused{403, R"({"error_message":"Доступ запрещён"})"};
             standin.addFaults("/auth/simpleSignIn", {refused, refused});
         },
         "Вход в ГИС МТ не выполнен: ГИС МТ ответил 403", "Доступ запрещён", 0},
        {"no signature",
         [](ChzLoadService& s) {
             s.client().setSigner([](const std::string&, std::string& error) {
                 error = "Сертификат не найден.";
                 return std::string();
             });
         },
         "Вход в ГИС МТ не выполнен: Подпись не создана: Сертификат не найден.", "", 0},
    };
    for (const Case& c : cases) {
        // The old service is released before its tables are cleared, so its worker cannot write to
        // them. Removing the loads and the token settings gives each case an empty queue and makes
        // it sign in afresh.
        service.reset();
        EXPECT_EQ(RawDb(dir / "chz.db")
                      .exec("DELETE FROM chz_loads; DELETE FROM chz_settings WHERE key LIKE 'token%';"),
                  "");
        service = makeTimedService();
        c.prepare(*service);
        const int64_t id = service->enqueue({"milk"}, false).at(0);
        service->start();
        const ChzLoad row = finished(id);
        EXPECT_EQ(row.state, "error") << c.name;
        EXPECT_EQ(row.text.rfind(c.textStart, 0), 0u) << c.name << ": " << row.text;
        EXPECT_GE(row.text.size(), c.textEnd.size()) << c.name;
        // The inner minimum keeps the start position from wrapping below zero when the text is
        // shorter than the expected ending, as the check above does not end the test. An empty
        // ending always matches.
        EXPECT_EQ(row.text.substr(row.text.size() - std::min(row.text.size(), c.textEnd.size())), c.textEnd)
            << c.name << ": " << row.text;
        EXPECT_EQ(row.attempts, c.attempts) << c.name;
        EXPECT_EQ(standin.countTo("/dispenser/tasks"), 0) << c.name; // no report was asked for
    }
}

TEST_F(TimedLog, TaskCreationsAndStatusChecksAreSpacedOut) {
    service = makeTimedService();
    service->client().token(false); // signed in already: the spacing alone separates the calls
    // The sequence is played through for each task, so two tasks make six status checks in all.
    standin.setTaskStatuses({"IN_PROGRESS", "IN_PROGRESS", "COMPLETED"});
    standin.setReport("8", zipOf({{"r.csv", kLoadHeader}}));
    standin.setReport("13", zipOf({{"r.csv", kLoadHeader}}));
    const std::vector<int64_t> ids = service->enqueue({"milk", "water"}, false);
    service->start();
    finished(ids[0]);
    finished(ids[1]);
    // The space after the path picks out the creations alone: status checks have a slash and a
    // task name there.
    const std::vector<int64_t> creations = sentAt("POST " + standin.baseUrl() + "/dispenser/tasks ");
    ASSERT_EQ(creations.size(), 2u);
    // Times are those of the log lines, a few milliseconds after each step began.
    EXPECT_NEAR(creations[1] - creations[0], 4000, 50);
    const std::vector<int64_t> checks = sentAt("GET " + standin.baseUrl() + "/dispenser/tasks/");
    ASSERT_EQ(checks.size(), 6u);
    // Spacing holds across tasks: any two neighbouring checks are 12 s apart, less 50 ms for the
    // delay between a step's start and its log line.
    for (size_t i = 1; i < checks.size(); ++i)
        EXPECT_GE(checks[i] - checks[i - 1], 11950) << i;
    // A step that leaves the report unfinished comes back 20 s later at the earliest.
    for (const std::string task : {"task-1?", "task-2?"}) {
        // The question mark ends the task name, so "task-1" cannot match a longer name that begins
        // the same way.
        const std::vector<int64_t> own = sentAt("/dispenser/tasks/" + task);
        ASSERT_EQ(own.size(), 3u);
        for (size_t i = 1; i < own.size(); ++i)
            EXPECT_GE(own[i] - own[i - 1], 19950) << task << i;
    }
}

TEST_F(ChzLoadServiceTest, BalanceWithNamesInRunsOfAThousand) {
    std::vector<TrueApiStandin::BalanceEntry> entries;
    // Gives 13-digit GTINs from 4600000000000 to 4600000002499, with quantities running from 0 to
    // 4.
    for (int i = 0; i < 2500; ++i)
        entries.push_back({std::to_string(4600000000000 + i), "", double(i % 5)});
    standin.setBalance(entries);
    standin.setBalancePagesFromOne(true);
    // The balance's GTINs are asked for as stored: 14 digits.
    standin.setProductCard("04600000000000",
                           R"({"gtin":"04600000000000","name":"Вода","productGroup":"water"})");
    // The empty `name` makes the loader fall back to `productName`, and the missing group is
    // stored as an empty one, hence "Сок:" below.
    standin.setProductCard("04600000002499", R"({"gtin":"04600000002499","name":"","productName":"Сок"})");
    const std::vector<int64_t> ids = service->enqueue({}, true);
    ASSERT_EQ(ids.size(), 1u);
    service->start();
    const ChzLoad row = finished(ids[0]);
    EXPECT_EQ(row.state, "done");
    EXPECT_EQ(row.rows, 2500);
    EXPECT_EQ(row.text, "Позиций ОСУ на балансе: 2500; названий получено 2 из 2500 (у остальных в ЧЗ нет "
                        "опубликованной карточки — см. журнал)");
    EXPECT_EQ(standin.countTo("/warehouse/balance"), 4) << "a 400 on page 0, then pages 1 to 3";
    // 2500 GTINs go out in runs of 1000, 1000 and 500. Only two have cards, which does not fail
    // the load.
    EXPECT_EQ(standin.countTo("v4:/product/info"), 3);
    RawDb raw(dir / "chz.db");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_osu"), "2500");
    EXPECT_EQ(raw.column("SELECT name || ':' || pg FROM chz_products ORDER BY gtin"),
              (std::vector<std::string>{"Вода:water", "Сок:"}));
    {
        // The lock is confined to this block. Held any longer, it would block the notify callback
        // and the next load could not finish.
        std::lock_guard<std::mutex> lock(notesMutex);
        EXPECT_NE(std::find(notes.begin(), notes.end(), "stock"), notes.end());
    }

    // The names are all there now: no product request the next time; the
    // balance itself is replaced whole.
    standin.setBalance({entries[0]});
    // The one entry left is the first, whose name was stored by the load before, so the product
    // count stays at 3. The worker is still running and takes the new load without another start.
    const int64_t again = service->enqueue({}, true).at(0);
    EXPECT_EQ(finished(again).text, "Позиций ОСУ на балансе: 1; названия есть у всех");
    EXPECT_EQ(standin.countTo("v4:/product/info"), 3);
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM chz_osu"), "1");
}

TEST_F(ChzLoadServiceTest, ProductCardsThatDoNotComeLeaveTheBalanceDone) {
    standin.setBalance({{"4600000000017", "", 3}});
    // Four unanswered requests use up one whole round of the client's attempts, so the name lookup
    // fails for good and not just once.
    standin.addFaults("/product/info", std::vector<Fault>(4, Fault{.noAnswer = true}));
    const int64_t id = service->enqueue({}, true).at(0);
    service->start();
    const ChzLoad row = finished(id);
    EXPECT_EQ(row.state, "done");
    EXPECT_EQ(row.text.rfind("Позиций ОСУ на балансе: 1; названия не получены: Нет связи с ГИС МТ: ", 0), 0u)
        << row.text;
    // Missing names are not a reason to retry: the balance is already stored and the load ends as
    // done on its first pass.
    EXPECT_EQ(row.attempts, 0);
    EXPECT_TRUE(log.contains("Названия ОСУ не получены (1 GTIN): Нет связи с ГИС МТ: ", 3));
}

// stop() during a reply held back for a minute returns at once and leaves
// the interrupted step as it was; the next start takes it up again.
TEST_F(ChzLoadServiceTest, StopDuringAHeldReplyReturnsAtOnce) {
    standin.setTaskStatuses({"COMPLETED"});
    standin.setReport("8", zipOf({{"r.csv", kLoadHeader + "NEW,,4600000000017,,,,,,,,,,,\n"}}));
    const int64_t id = service->enqueue({"milk"}, false).at(0);
    standin.addFaults("/dispenser/tasks/task-1", {{.status = 200, .body = "{}", .holdMs = 60000}});
    service->start();
    waitUntil([&] { return standin.countTo("/dispenser/tasks/task-1") == 1; });
    const ChzLoad before = load(id);
    const int answeredBefore = standin.answered();
    service->stop();
    EXPECT_EQ(standin.answered(), answeredBefore) << "stop waited for the held reply";
    const ChzLoad after = load(id);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.attempts, 0);
    // An unchanged time shows that the interrupted step wrote nothing to the row, not even the
    // same values again.
    EXPECT_EQ(after.updated_at, before.updated_at);
    EXPECT_FALSE(log.contains("не удалась"));
    EXPECT_FALSE(log.contains("временный сбой"));

    // A new program on the same file resumes the queue.
    service.reset();
    service = makeService();
    // A group with an unfinished load is not queued twice, even by a new service, because the
    // active load is found in the file.
    EXPECT_TRUE(service->enqueue({"milk"}, false).empty()) << "still active";
    service->start();
    EXPECT_EQ(finished(id).text, "Загружено кодов: 1");
}

TEST_F(ChzLoadServiceTest, StopDuringTheSpacingReturnsAtOnce) {
    standin.setTaskStatuses({"IN_PROGRESS"});
    // Shorter waits still pass at once; the 4 s spacing is over the limit and is held, which gives
    // the test a moment to stop the service in the middle of it.
    clock->holdWaitsLongerThan(std::chrono::milliseconds(3000));
    service->enqueue({"milk", "water"}, false);
    service->start();
    // The second task creation waits 4 s after the first: stop it there.
    waitUntil([&] { return clock->heldWaits() == 1 && standin.countTo("/dispenser/tasks") == 1; });
    // Measured in virtual time: a spacing that ran to its end would move this clock by the full 4
    // s.
    const auto heldSince = clock->steadyNow();
    service->stop();
    EXPECT_LT(clock->steadyNow() - heldSince, std::chrono::seconds(4)) << "the spacing ran out instead";
    // Still only the first group's creation: being woken by stop() must not let the second one
    // through.
    EXPECT_EQ(standin.countTo("/dispenser/tasks"), 1);
    EXPECT_FALSE(service->running());
}

} // namespace
