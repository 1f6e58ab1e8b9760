// The stock screen's query thread over a real chz.db: an answer within the
// wait comes back at once, a later one goes to the late step, an answer is
// handed over whole without a copy left behind, and a newer question of the
// same kind cuts short a read that would never end.
#include "app/stock/stock_query_thread.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "services/chz/chz_store.h"
#include "tests/edo/crypto/crypto_test_support.h"

namespace query_thread_test {

// An answer's payload that counts its copies. It is small and relocatable,
// so a QVariant keeps it within itself and every copy of the QVariant
// copies it: a copy is seen here as it is made.
struct Payload {
    static inline std::atomic<int> copies{0};
    int value = 0;
    Payload() = default;
    explicit Payload(int v) : value(v) {}
    Payload(const Payload& other) : value(other.value) { ++copies; }
    Payload(Payload&& other) noexcept = default;
    Payload& operator=(const Payload& other) {
        value = other.value;
        ++copies;
        return *this;
    }
    Payload& operator=(Payload&& other) noexcept = default;
    ~Payload() = default;
};

} // namespace query_thread_test

Q_DECLARE_TYPEINFO(query_thread_test::Payload, Q_RELOCATABLE_TYPE);

namespace {

using brevanta::services::chz::ChzStore;
using query_thread_test::Payload;
using Reader = StockQueryThread::Reader;
using Answer = StockQueryThread::Answer;
using namespace std::chrono_literals;

// A read that only a cancellation ends.
QVariant endlessRead(Reader& reader) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(reader.handle(),
                       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n) SELECT COUNT(*) FROM n",
                       -1, &statement, nullptr);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW)
        throw std::runtime_error("chz sql: interrupted");
    return QStringLiteral("ended by itself");
}

// Something the test lets go of.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return open; });
    }
};

// What the late step received.
struct LateAnswers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answer> answers;
    StockQueryThread::Late step() {
        return [this](Answer answer) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(std::move(answer));
            cv.notify_all();
        };
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 20s, [&] { return answers.size() >= count; });
    }
};

class StockQueryThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<ChzStore>(dir / "chz.db");
        store->replaceGroupCodes("milk", {{"C1", "4600000000017"}, {"C2", "4600000000017"}});
    }
    edo::testing::TempDir dir;
    std::unique_ptr<ChzStore> store;
};

TEST_F(StockQueryThreadTest, AQuickAnswerComesAtOnceASlowOneLater) {
    StockQueryThread thread(dir / "chz.db");
    LateAnswers late;
    const Answer quick = thread.ask(
        StockQueryThread::Rows,
        [](Reader& reader) { return QVariant(reader.stockPage("", "", 0, 100).get("total").asNumber()); },
        10min, late.step());
    EXPECT_TRUE(quick.ready);
    EXPECT_EQ(quick.value.toInt(), 1);

    Gate gate;
    const Answer slow = thread.ask(
        StockQueryThread::Codes,
        [&](Reader& reader) {
            gate.pass();
            return QVariant(int(reader.gtinCodes("04600000000017").size()));
        },
        0ms, late.step());
    EXPECT_FALSE(slow.ready);
    gate.release();
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_TRUE(late.answers[0].ready);
    EXPECT_EQ(late.answers[0].value.toInt(), 2);
    EXPECT_TRUE(late.answers[0].error.isEmpty());

    // A failing read answers with its error.
    const Answer failed =
        thread.ask(StockQueryThread::StockView,
                   [](Reader&) -> QVariant { throw std::runtime_error("chz sql: сбой"); }, 10min, {});
    EXPECT_TRUE(failed.ready);
    EXPECT_EQ(failed.error, QStringLiteral("chz sql: сбой"));
    EXPECT_EQ(late.answers.size(), 1u) << "answers within the wait never go to the late step";
}

// The answer leaves the query thread whole, within the wait and late alike:
// no copy of it stays behind there, whose release on that thread would race
// the window's reads of the data they share.
TEST_F(StockQueryThreadTest, AnAnswerIsHandedOverWithoutACopyLeftBehind) {
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {{"within the wait", 10min}, {"late", 0ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StockQueryThread thread(dir / "chz.db");
        LateAnswers late;
        Gate gate;
        std::atomic<int> copiesWhenMade{-1};
        const bool slow = c.wait == 0ms;
        Answer answer = thread.ask(
            StockQueryThread::Rows,
            [&](Reader&) {
                if (slow)
                    gate.pass();
                QVariant value = QVariant::fromValue(Payload(42));
                copiesWhenMade = Payload::copies.load();
                return value;
            },
            c.wait, late.step());
        if (slow) {
            EXPECT_FALSE(answer.ready);
            gate.release();
            ASSERT_TRUE(late.waitFor(1));
            std::lock_guard<std::mutex> lock(late.mutex);
            answer = std::move(late.answers[0]);
        }
        ASSERT_TRUE(answer.ready);
        ASSERT_EQ(answer.value.metaType(), QMetaType::fromType<Payload>());
        EXPECT_EQ(static_cast<const Payload*>(answer.value.constData())->value, 42);
        EXPECT_EQ(Payload::copies.load(), copiesWhenMade.load()) << "the answer was copied on its way";
        // A copy is seen when one is made.
        const QVariant copy = answer.value;
        EXPECT_EQ(Payload::copies.load(), copiesWhenMade.load() + 1);
    }
}

TEST_F(StockQueryThreadTest, ANewerQuestionOfTheKindCutsTheOlderShort) {
    StockQueryThread thread(dir / "chz.db");
    LateAnswers late;
    const Answer endless = thread.ask(StockQueryThread::Rows, endlessRead, 0ms, late.step());
    EXPECT_FALSE(endless.ready);
    // Waiting behind the endless read, and overtaken before it ran.
    const Answer overtaken = thread.ask(
        StockQueryThread::Codes, [](Reader&) { return QVariant(QStringLiteral("overtaken")); }, 0ms,
        late.step());
    EXPECT_FALSE(overtaken.ready);
    const Answer newer = thread.ask(
        StockQueryThread::Codes, [](Reader&) { return QVariant(QStringLiteral("newer codes")); }, 0ms,
        late.step());
    EXPECT_FALSE(newer.ready);
    // Only a cut short endless read lets this one run.
    const Answer rows = thread.ask(
        StockQueryThread::Rows, [](Reader& reader) { return QVariant(int(reader.recentLoads(12).size())); },
        10min, late.step());
    ASSERT_TRUE(rows.ready);
    EXPECT_EQ(rows.value.toInt(), 0);
    EXPECT_TRUE(rows.error.isEmpty());
    ASSERT_TRUE(late.waitFor(1));
    std::this_thread::sleep_for(50ms); // nothing else may follow
    std::lock_guard<std::mutex> lock(late.mutex);
    ASSERT_EQ(late.answers.size(), 1u);
    EXPECT_EQ(late.answers[0].value.toString(), QStringLiteral("newer codes"));
}

TEST_F(StockQueryThreadTest, EndingCutsAReadInProgressShort) {
    LateAnswers late;
    {
        StockQueryThread thread(dir / "chz.db");
        EXPECT_FALSE(thread.ask(StockQueryThread::Rows, endlessRead, 20ms, late.step()).ready);
    }
    EXPECT_TRUE(late.answers.empty());
}

// The reading threads are at rest only once every question is done with:
// answered with its late step run, dropped while it waited, or let go with
// its thread. A question still counted would keep the wait for ever; one
// counted out too early lets a process be copied while a read holds a lock.
TEST_F(StockQueryThreadTest, ThreadsAreAtRestOnlyWhenEveryQuestionIsDoneWith) {
    // Waited for on a thread of its own, let go: a count that never comes
    // back to nothing fails the test rather than hanging it.
    const auto atRest = [] {
        auto rested = std::make_shared<std::promise<void>>();
        std::future<void> future = rested->get_future();
        std::thread([rested] {
            QueryThreadsAtRest::wait();
            rested->set_value();
        }).detach();
        return future;
    };
    ASSERT_EQ(atRest().wait_for(10s), std::future_status::ready) << "nothing asked: at rest";
    {
        StockQueryThread thread(dir / "chz.db");
        // A read in progress, and behind it one question dropped by a newer
        // one of its kind.
        Gate gate;
        const auto gated = [&](Reader&) {
            gate.pass();
            return QVariant(1);
        };
        EXPECT_FALSE(thread.ask(StockQueryThread::Rows, gated, 0ms, {}).ready);
        EXPECT_FALSE(thread.ask(StockQueryThread::Codes, [](Reader&) { return QVariant(2); }, 0ms, {}).ready);
        EXPECT_FALSE(thread.ask(StockQueryThread::Codes, [](Reader&) { return QVariant(3); }, 0ms, {}).ready);
        auto rest = atRest();
        EXPECT_EQ(rest.wait_for(100ms), std::future_status::timeout) << "a read in progress";
        gate.release();
        ASSERT_EQ(rest.wait_for(10s), std::future_status::ready);

        // A slow late step: the question counts until it has run.
        Gate lateGate;
        std::atomic<bool> lateDone{false};
        const auto gatedAgain = [&](Reader&) {
            lateGate.pass();
            return QVariant(4);
        };
        EXPECT_FALSE(thread
                         .ask(StockQueryThread::Rows, gatedAgain, 0ms,
                              [&](Answer) {
                                  std::this_thread::sleep_for(200ms);
                                  lateDone = true;
                              })
                         .ready);
        rest = atRest();
        lateGate.release();
        ASSERT_EQ(rest.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(lateDone.load()) << "at rest before the late step ran";

        // Let go with the thread: a read cut short and a question never run.
        EXPECT_FALSE(thread.ask(StockQueryThread::Rows, endlessRead, 0ms, {}).ready);
        EXPECT_FALSE(thread.ask(StockQueryThread::Codes, [](Reader&) { return QVariant(5); }, 0ms, {}).ready);
    }
    EXPECT_EQ(atRest().wait_for(10s), std::future_status::ready);
}

TEST_F(StockQueryThreadTest, AFileThatDoesNotOpenAnswersEveryQuestionWithWhy) {
    StockQueryThread thread(std::string(dir / "missing") + "/chz.db");
    const Answer answer = thread.ask(StockQueryThread::Rows, [](Reader&) { return QVariant(1); }, 10min, {});
    EXPECT_TRUE(answer.ready);
    EXPECT_TRUE(answer.error.startsWith(QStringLiteral("chz: не открыть базу ")));
}

} // namespace
