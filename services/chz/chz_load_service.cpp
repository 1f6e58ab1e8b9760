// The load worker: the queue, its waits and the record of failures.
#include "services/chz/chz_load_service.h"

#include <algorithm>

#include "services/chz/chz_sql.h"

namespace brevanta::services::chz {

namespace {

// A failure of the queue itself (the store) is reported, and the worker
// tries again after this pause.
constexpr std::chrono::milliseconds kStoreFailurePause{5000};
// Caps one idle sleep, so a waiting worker reads the queue again within 30 seconds even when
// nothing wakes it.
constexpr std::chrono::milliseconds kLongestIdle{30000};

// Decides whether a failure is worth repeating: no reply at all, too many requests, or a
// server-side fault. The checks in the load steps throw with the default code 0, which is not
// listed, so those failures end the load at once.
bool isTemporary(int32_t code) {
    return code == -1 || code == 429 || code == 500 || code == 502 || code == 503 || code == 504;
}

} // namespace

// A null clock falls back to the system clock. The store is made before the client, which keeps a
// raw pointer to it, and the client gets log_ because the log parameter has already been moved
// from.
ChzLoadService::ChzLoadService(const std::string& dbPath, ChzClient::LogCallback log,
                               std::shared_ptr<ChzClock> clock)
    : log_(std::move(log)), clock_(clock ? std::move(clock) : systemClock()) {
    store_ = std::make_unique<ChzStore>(dbPath, clock_);
    client_ = std::make_unique<ChzClient>(store_.get(), log_, clock_);
}

// The worker is joined before either object goes, and the client goes before the store it points
// to.
ChzLoadService::~ChzLoadService() {
    stop();
    client_.reset();
    store_.reset();
}

void ChzLoadService::setNotify(NotifyCallback notify) {
    notify_ = std::move(notify);
}

void ChzLoadService::notify(const std::string& topic) const {
    if (notify_)
        notify_(topic);
}

void ChzLoadService::log(int level, const std::string& text) const {
    if (log_)
        log_(level, text);
}

// Uses the wall clock because the result is stored in the queue and must still mean something
// after a restart, which a steady time point would not.
std::string ChzLoadService::localTimeIn(int64_t seconds) const {
    return isoLocalTimeAt(clock_->wallSeconds() + seconds);
}

// Does nothing while a worker exists, since assigning over a joinable thread would terminate the
// program. stop_ must be cleared before the thread starts, or the loop would end on its first
// check.
void ChzLoadService::start() {
    if (worker_.joinable())
        return;
    stop_ = false;
    client_->resume();
    worker_ = std::thread([this] { workerLoop(); });
}

void ChzLoadService::stop() {
    {
        // The flag changes under the mutex so that a waiter cannot check it, miss the notification
        // and then sleep on. The lock is released before the join, because the worker needs the
        // same mutex to leave its wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }
    client_->stop();
    if (worker_.joinable())
        worker_.join();
}

// Drops the groups the client has no id for, stores the rest and only then wakes the worker, so
// the rows are there when it looks. If the worker is busy, wake_ stays set and its next idle()
// returns at once.
std::vector<int64_t> ChzLoadService::enqueue(const std::vector<std::string>& groups, bool withOsu) {
    std::vector<std::string> known;
    std::copy_if(groups.begin(), groups.end(), std::back_inserter(known),
                 [](const std::string& pg) { return ChzClient::productGroupId(pg) != 0; });
    const std::vector<int64_t> ids = store_->enqueueLoads(known, withOsu);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = true;
        cv_.notify_all();
    }
    notify("loads");
    return ids;
}

// Spaces out calls of one kind. A wake-up from enqueue() does not shorten the wait, because the
// condition looks at stop_ alone. It also returns early on stop, so callers check stop_ before
// they send anything.
void ChzLoadService::pace(ChzClock::SteadyTime& stamp, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    clock_->waitUntil(lock, cv_, stamp + std::chrono::milliseconds(ms), [this] { return stop_.load(); });
    // Counts from the actual moment of release, not from the deadline, so a late call does not let
    // the next one come too soon.
    stamp = clock_->steadyNow();
}

void ChzLoadService::idle(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    clock_->waitUntil(lock, cv_, clock_->steadyNow() + most, [this] { return stop_.load() || wake_.load(); });
    // Cleared only after the wait. A load queued between the worker's look at the queue and this
    // wait has already set the flag, and clearing it beforehand would lose that signal.
    wake_ = false;
}

// Each turn takes one due load and runs one step of it, or sleeps when none is due. The step gets
// a copy of the row, so what it has to keep for the next turn must be written to the store.
void ChzLoadService::workerLoop() {
    while (!stop_) {
        ChzLoad load;
        bool due = false;
        int64_t secondsLeft = -1;
        try {
            due = store_->nextDueLoad(load);
            if (!due)
                secondsLeft = store_->secondsToNextRetry();
        } catch (const std::exception& e) {
            log(3, std::string("Очередь загрузок ГИС МТ не читается: ") + e.what());
            idle(kStoreFailurePause);
            continue;
        }
        if (!due) {
            // With no retry pending the sleep is the full 30 seconds. Otherwise it lasts until the
            // retry plus 50 ms, so that the worker does not wake just short of it: 3 seconds left
            // give 3050 ms, 30 seconds left are cut to 30000 ms.
            const std::chrono::milliseconds wait =
                secondsLeft < 0 ? kLongestIdle
                                : std::min(kLongestIdle, std::chrono::milliseconds(secondsLeft * 1000 + 50));
            idle(wait);
            continue;
        }
        try {
            if (load.kind == "osu")
                runOsuLoad(load);
            else
                runCisLoad(load);
        } catch (const ChzError& error) {
            // A step cut short by stop() is not a failure of the load.
            if (!stop_)
                recordFailure(load, error);
        } catch (const std::exception& error) {
            if (!stop_)
                recordFailure(load, std::string(error.what()));
        }
        notify("loads");
    }
}

// Reads the row afresh, because the step may have saved a new state or result since the worker
// selected it. A temporary failure keeps the state and task and only sets a retry time, so a later
// turn continues with the same report. Store failures are logged here and do not reach the worker
// loop.
void ChzLoadService::recordFailure(const ChzLoad& selected, const ChzError& error) {
    try {
        ChzLoad row;
        if (!store_->loadById(selected.id, row))
            return;
        const std::string what = error.what();
        const std::string name = "Загрузка №" + std::to_string(row.id) + " (" + row.kind + " " + row.pg + ")";
        if (isTemporary(error.code) && row.attempts < kMaxRetries && row.state != "canceled") {
            const int n = ++row.attempts;
            // The delay doubles with each attempt up to the cap. With a base of 60 the first five
            // are 60, 120, 240, 480 and 960 seconds; the sixth would be 1920 and becomes 1800, as
            // do the rest up to the tenth.
            const int64_t delay =
                std::min<int64_t>(int64_t(retryBaseSeconds) << (n - 1), kLongestRetrySeconds);
            row.retry_after = localTimeIn(delay);
            // Characters 11 to 15 of the ISO time are the hours and minutes, as in 14:05.
            row.text = what + ". Повтор " + std::to_string(n) + " из " + std::to_string(kMaxRetries) + " в " +
                       row.retry_after.substr(11, 5);
            log(2, name + ": временный сбой ГИС МТ, " + row.text);
        } else {
            log(3, name + " не удалась: " + what);
            row.state = "error";
            row.text = what;
            if (row.attempts != 0)
                row.text += " (после " + std::to_string(row.attempts) + " повторов)";
        }
        store_->updateLoad(row);
    } catch (const std::exception& e) {
        log(3, std::string("Исход загрузки не записан: ") + e.what());
    }
}

// Takes every exception that is not a ChzError, such as one from the store. These carry no status
// code to judge by, so the load ends without a retry.
void ChzLoadService::recordFailure(const ChzLoad& selected, const std::string& text) {
    log(3, "Загрузка №" + std::to_string(selected.id) + " (" + selected.kind + " " + selected.pg +
               ") не удалась: " + text);
    ChzLoad row = selected;
    row.state = "error";
    row.text = text;
    try {
        store_->updateLoad(row);
    } catch (const std::exception& e) {
        log(3, std::string("Исход загрузки не записан: ") + e.what());
    }
}

// Saves the row before notifying, so a listener that reads the queue in answer finds the new
// state. A store failure here throws and ends the step.
void ChzLoadService::setStep(ChzLoad& load, const std::string& state, const std::string& text) {
    load.state = state;
    load.text = text;
    store_->updateLoad(load);
    log(1, "Загрузка №" + std::to_string(load.id) + " (" + load.pg + "): " + state + " — " + text);
    notify("loads");
}

ChzCisReport ChzLoadService::parseCisCsv(const std::string& bytes) const {
    // The qualifier picks the free function; an unqualified name would find this member instead.
    return chz::parseCisCsv(bytes, [this](int level, const std::string& text) { log(level, text); });
}

void ChzLoadService::signIn() {
    try {
        client_->token(false);
    } catch (const ChzError& error) {
        // Keeps the code and body, so a sign-in that failed for a temporary reason is still
        // retried by recordFailure().
        throw ChzError(std::string("Вход в ГИС МТ не выполнен: ") + error.what(), error.code, error.body);
    }
}

// One turn of a codes load, with load.task telling the turns apart. The first turn creates the
// report and stores its task id; later ones check it until a result is ready, then download it and
// replace the group's codes. A plain return leaves the row as last saved.
void ChzLoadService::runCisLoad(ChzLoad load) {
    if (load.task.empty()) {
        signIn();
        // At most 4 seconds between creations and, below, 12 between status checks. The default
        // poll interval of 20 seconds leaves both limits in force; a shorter interval lowers them.
        pace(lastTaskCreation_, std::min(pollIntervalMs, 4000));
        if (stop_)
            return;
        load.task = client_->createCisReport(load.pg);
        load.retry_after = localTimeIn(pollIntervalMs / 1000);
        setStep(load, "created", "Задание создано в ГИС МТ, ждём готовности");
        return;
    }

    const int64_t age = store_->loadAgeSeconds(load.id);
    if (age > kReportAgeLimitSeconds)
        throw ChzError("Выгрузка не подготовилась за 6 часов");
    signIn();
    pace(lastStatusCheck_, std::min(pollIntervalMs, 12000));
    if (stop_ || store_->isLoadCanceled(load.id))
        return;
    const std::string status = client_->taskStatus(load.task, load.pg).get("currentStatus").asString();
    if (status == "FAILED" || status == "CANCELED")
        throw ChzError("ГИС МТ не сформировал выгрузку (статус " + status + ")");
    // Stays empty unless the task has finished, so an unfinished task falls into the waiting
    // branch below, as does a finished one whose file is not ready yet.
    edo::JsonValue entry;
    if (status == "COMPLETED" || status == "ARCHIVE") {
        entry = client_->findResult(load.task, load.pg);
        if (entry.get("downloadStatus").asString() == "FAILED")
            throw ChzError("Выгрузка завершилась ошибкой: " + entry.get("errorMessage").asString());
    }
    const std::string resultId = entry.get("id").asString();
    if (entry.get("downloadStatus").asString() != "SUCCESS" || resultId.empty()) {
        load.retry_after = localTimeIn(pollIntervalMs / 1000);
        setStep(load, "preparing",
                "ГИС МТ готовит выгрузку (" + (status.empty() ? std::string("нет статуса") : status) + "), " +
                    std::to_string(age / 60) + " мин");
        return;
    }
    // Asked again because the requests above take time, and the next setStep() would write over a
    // cancellation made meanwhile.
    if (store_->isLoadCanceled(load.id))
        return;

    load.retry_after.clear();
    load.result = resultId;
    setStep(load, "downloading", "Скачиваем и разбираем файл");
    const std::string bytes = client_->downloadResultFile(load.result, load.pg);
    log(1, "Архив выгрузки " + load.result + ": " + std::to_string(bytes.size()) + " байт");
    // The codes go into the group's replacement as they are read; a report
    // refused below rolls the replacement back and the group keeps its codes.
    ChzGroupReplace replace(*store_, load.pg);
    ChzCisReport report = chz::readCisReport(
        bytes, [this](int level, const std::string& text) { log(level, text); },
        [&replace](ChzCodeRow&& row) { replace.add(row); });
    std::string note;
    if (!report.errors.empty()) {
        std::string joined;
        for (const std::string& error : report.errors)
            joined += (joined.empty() ? "" : "; ") + error;
        // Only the answer that the balance is empty goes on to the commit. Any other error throws
        // with code 0, so the load is not retried and the uncommitted replacement is dropped.
        if (!report.isEmptyBalanceAnswer())
            throw ChzError("ГИС МТ прислал вместо кодов ошибку: " + joined);
        log(1, "Выгрузка " + load.pg + ": ГИС МТ ответил «" + joined + "» — на балансе пусто");
        std::string types;
        for (const std::string& type : client_->configSnapshot().packageTypes)
            types += (types.empty() ? "" : ", ") + type;
        note = "Кодов на балансе нет — ГИС МТ: «" + joined + "» (искали упаковки " +
               (types.empty() ? std::string("UNIT") : types) + " в обороте)";
    } else if (!report.tableFound) {
        // Only the marking system's own "no codes" answer or an empty table
        // may empty the group; a file without a table leaves its codes.
        throw ChzError("ГИС МТ прислал выгрузку без таблицы кодов (нет файла .csv с заголовком); коды группы "
                       "не изменены");
    }
    // Reached only after every check on the report has passed; nothing above this line makes the
    // new codes final.
    const int64_t n = replace.commit();
    load.rows = n;
    setStep(load, "done", note.empty() ? "Загружено кодов: " + std::to_string(n) : note);
}

// A balance load finishes in one turn. A failed request for names does not fail it: the balance is
// already stored, and the failure becomes part of the closing text.
void ChzLoadService::runOsuLoad(ChzLoad load) {
    signIn();
    load.state = "downloading";
    load.text = "Запрашиваем баланс склада ГИС МТ";
    store_->updateLoad(load);
    notify("loads");
    const std::vector<ChzBalanceItem> entries = client_->warehouseBalance();
    std::vector<ChzOsuRow> rows;
    rows.reserve(entries.size());
    for (const ChzBalanceItem& item : entries)
        rows.push_back(
            {item.gtin, item.partNumber, item.quantity, item.saldo, item.actualInput, item.actualOutput});
    store_->replaceOsu(rows);
    const ChzNamesResult names = fillProductNames();
    load.state = "done";
    load.rows = static_cast<int64_t>(entries.size());
    load.text = "Позиций ОСУ на балансе: " + std::to_string(entries.size()) + "; " + names.text;
    store_->updateLoad(load);
    log(1, load.text);
}

// Asks for the names of products that lack one and returns counts and a text for the load's row. A
// failed request is reported in the result unless the service is stopping; store failures are
// thrown.
ChzNamesResult ChzLoadService::fillProductNames() {
    ChzNamesResult result;
    const std::vector<std::string> gtins = store_->gtinsWithoutName();
    result.missing = static_cast<int32_t>(gtins.size());
    if (gtins.empty()) {
        result.text = "названия есть у всех";
        return result;
    }
    edo::JsonValue cards;
    try {
        cards = client_->productInfo(gtins);
    } catch (const std::exception& e) {
        if (stop_)
            throw; // cut short by stop(): the load is taken up again later
        result.error = e.what();
        result.text = "названия не получены: " + result.error;
        log(3, "Названия ОСУ не получены (" + std::to_string(result.missing) + " GTIN): " + result.error);
        return result;
    }
    std::vector<ChzProductRow> rows;
    for (const edo::JsonValue& card : cards.items()) {
        std::string name = card.get("name").asString();
        // Falls back to the second field when the first is empty. A card without any name or
        // without a GTIN is skipped and so not counted as received: 10 asked and 8 usable cards
        // give "8 из 10" and the added remark.
        if (name.empty())
            name = card.get("productName").asString();
        std::string gtin = card.get("gtin").asString();
        if (!name.empty() && !gtin.empty())
            rows.push_back({std::move(gtin), std::move(name), card.get("productGroup").asString()});
    }
    store_->upsertProducts(rows);
    result.received = static_cast<int32_t>(rows.size());
    result.text =
        "названий получено " + std::to_string(result.received) + " из " + std::to_string(result.missing);
    if (result.received < result.missing)
        result.text += " (у остальных в ЧЗ нет опубликованной карточки — см. журнал)";
    log(1, "Названия ОСУ: " + result.text);
    notify("stock");
    return result;
}

} // namespace brevanta::services::chz
