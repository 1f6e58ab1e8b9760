// The controller's core: construction and teardown, the one-call-at-a-time
// rule, the PIN bridge, the status line and the poll timer with its worker.
#include "app/edo_controller.h"

#include "app/app_log.h"
#include "app/edo_controller_internal.h"
#include "app/gui_hand_over.h"
#include "app/poll_worker.h"
#include "app/query_thread.h"
#include "edo/core/local_database.h"
#include "edo/net/http_client.h"
#include "edo/service/answer_signer.h"
#include "edo/service/edo_service.h"
#include "edo/service/exchange_1c_sink.h"
#include "platform/secrets/secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

namespace brevanta::app {

using namespace edoctl;

EdoController::EdoController(std::unique_ptr<edo::EdoService> service, const QString& configPath,
                             QObject* parent)
    : QObject(parent), configPath_(configPath), service_(std::move(service)),
      guiThread_(std::this_thread::get_id()) {
    // The background poll runs there; it is the only thread besides the GUI
    // thread that enters the service.
    pollStop_ = std::make_shared<edo::net::StopSwitch>();
    worker_ = std::make_unique<PollWorker>();

    // Accepted receipts also go to the 1C exchange folder when it is set up.
    service_->addSink(
        std::make_shared<edo::Exchange1cSink>(service_->database(), &service_->config().exchange));
    service_->onMessage = [this](const std::string& text) { deliverMessage(text); };
    service_->onPinRequest = [this](const std::string& prompt, std::string& pin) {
        return waitForPin(prompt, pin);
    };

    const QString folder = configPath_.isEmpty() ? QString() : QFileInfo(configPath_).absolutePath();
    secrets_ = std::make_unique<platform::secrets::SecretStore>(
        QStringLiteral("ulmar-edo"), QDir(folder).filePath(QStringLiteral("edo-secrets.json")),
        [](const QString& text) { logWarn(tag(), text); });
    loadConfig();
    refreshCertificates();
    refreshOperators(true, false);
    refreshSignatures();
    // The list grows with the stored documents; it is read by the first
    // refresh, after the window's first frame, on a thread of its own over a
    // second connection that only reads.
    if (edo::LocalDatabase* database = service_->database(); database && database->isOpen()) {
        const char* file = sqlite3_db_filename(database->handle(), "main");
        if (file && *file) {
            const std::string path = file;
            listReads_ = std::make_unique<QueryThread<edo::LocalDatabase>>([path] {
                std::unique_ptr<edo::LocalDatabase> reader = edo::LocalDatabase::openReader(path);
                if (!reader->isOpen())
                    throw std::runtime_error(reader->lastError());
                return reader;
            });
        }
    }
    readCountsAndFiles();

    // The journal lists are read again at their next read after a change.
    connect(this, &EdoController::outgoingChanged, this, [this] { outgoingStale_ = true; });
    connect(this, &EdoController::unformalizedChanged, this, [this] { sentStale_ = true; });

    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        // A tick that finds another call waiting or the poll running is skipped.
        if (!blocked() && depth_ == 0 && !destroying_)
            startBackgroundPoll();
    });
    startPollTimer();
}

EdoController::~EdoController() {
    destroying_ = true;
    pollTimer_.stop();
    // A pass making catalog cards keeps what it has made so far.
    if (batch_) {
        edo::LocalDatabase* database = service_->database();
        if (batch_->began && database) {
            edo::OpStatus saved;
            if (batch_->bindLines && service_->openSession)
                service_->saveReceipt(saved);
            if (!database->exec("COMMIT;"))
                database->exec("ROLLBACK;");
        }
        batch_.reset();
    }
    // A list being read is cut short; its answer never comes.
    listReads_.reset();
    openingWrites_.reset();
    openingSyncs_.reset();
    // A poll in progress is ended: its request in flight has its socket shut
    // and every later one is refused, so no server keeps the program from
    // ending. It is then waited for; what it reported is dropped with the
    // queued calls, so nothing is emitted from here on.
    pollStop_->stop();
    worker_.reset();
    QCoreApplication::removePostedEvents(this);
    {
        std::lock_guard<std::mutex> lock(pollMutex_);
        pollResult_.reset();
        workerMessages_.clear();
    }
    polling_ = false;
    pollConfig_.reset();
    saveConfig();
    service_.reset();
}

// --- One call at a time ---------------------------------------------------

EdoController::Entry::Entry(EdoController& controller, bool quiet) : controller_(controller) {
    admitted_ = !controller_.blocked() && !controller_.destroying_;
    if (admitted_) {
        if (controller_.depth_++ == 0) {
            controller_.pinRefused_ = false;
            controller_.pinCancelTold_ = false;
        }
    } else if (!quiet && !controller_.destroying_) {
        emit controller_.message(waitText());
    }
}

EdoController::Entry::~Entry() {
    if (admitted_ && --controller_.depth_ == 0)
        controller_.afterCalls();
}

void EdoController::afterCalls() {
    if (listWanted_ && !blocked() && depth_ == 0 && !destroying_)
        QTimer::singleShot(0, this, [this] {
            if (listWanted_)
                loadDocuments();
        });
    if (queuedScans_.isEmpty() || draining_ || blocked() || depth_ > 0 || destroying_)
        return;
    // In a turn of their own: the scans are another event than the call
    // that held them, and what they say is told apart from its outcome.
    QTimer::singleShot(0, this, [this] {
        if (!queuedScans_.isEmpty() && !draining_ && !blocked() && depth_ == 0 && !destroying_)
            feedQueuedScans();
    });
}

void EdoController::feedQueuedScans() {
    draining_ = true;
    const QStringList scans = std::exchange(queuedScans_, {});
    int untaken = 0;
    for (const QString& raw : scans) {
        if (!feedScan(raw))
            ++untaken;
    }
    draining_ = false;
    if (untaken > 0)
        emit message(
            QStringLiteral("Сканы во время операции не учтены: %1 — нет открытого документа со сверкой.")
                .arg(untaken));
}

const edo::EdoServiceConfig& EdoController::config() const {
    return pollConfig_ ? *pollConfig_ : service_->config();
}

// --- Status, log line, notices --------------------------------------------

void EdoController::setStatus(const QString& text) {
    status_ = text;
    emit statusChanged();
}

void EdoController::setDocumentStatus(const QString& text) {
    setStatus(text);
    documentStatus_ = text;
}

void EdoController::setPollStatus(const QString& text) {
    setStatus(text);
    pollStatus_ = text;
}

void EdoController::countNewDocuments() {
    const bool shown = !newDocumentsStatus_.isEmpty() && status_ == newDocumentsStatus_;
    int count = 0;
    for (const QVariant& value : std::as_const(documents_)) {
        const QVariantMap row = value.toMap();
        const qlonglong id = row.value(QStringLiteral("id")).toLongLong();
        const bool fresh = row.value(QStringLiteral("isNew")).toBool();
        if (listedBeforePoll_ && fresh && !listedBeforePoll_->contains(id))
            newDocuments_.insert(id);
        // Opened or answered: no longer new. One not listed (another box's)
        // stays counted for when its box is shown.
        if (!fresh)
            newDocuments_.remove(id);
        else if (newDocuments_.contains(id))
            ++count;
    }
    listedBeforePoll_.reset();
    if (!shown)
        return;
    if (count == 0) {
        newDocumentsStatus_.clear();
        setStatus(QString());
        return;
    }
    const QString text = QStringLiteral("Новых документов: %1").arg(count);
    if (text != status_) {
        setStatus(text);
        newDocumentsStatus_ = text;
    }
}

void EdoController::clearPollStatus() {
    if (!pollStatus_.isEmpty() && status_ == pollStatus_)
        setStatus(QString());
    pollStatus_.clear();
}

void EdoController::logStatusDetail(const QString& title, const edo::OpStatus& status) {
    if (status.detail.empty())
        return;
    logWarn(tag(), title + QStringLiteral(": ") + qs(status.message) + QStringLiteral(" [") +
                       qs(status.detail) + QStringLiteral("]"));
}

void EdoController::deliverMessage(const std::string& text) {
    if (destroying_)
        return;
    if (std::this_thread::get_id() == guiThread_) {
        ++serviceNotices_;
        // The service's first word after the person refused the PIN is what
        // failed for want of it: told as the cancel, the words kept in the log.
        if (pinRefused_ && depth_ > 0 && !pinCancelTold_) {
            logInfo(tag(), QStringLiteral("после отказа от PIN: ") + qs(text));
            tellPinCancelled();
            return;
        }
        emit message(qs(text));
        return;
    }
    // A notice of the background poll: shown on the GUI thread, in order,
    // with the poll's outcome when it ends, so that the poll is one event.
    std::lock_guard<std::mutex> lock(pollMutex_);
    workerMessages_.push_back(text);
}

void EdoController::emitWorkerMessages() {
    std::deque<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(pollMutex_);
        texts.swap(workerMessages_);
    }
    for (const std::string& text : texts) {
        if (!destroying_)
            emit message(qs(text));
    }
}

QString EdoController::failureText(const QString& text) const {
    if (!pinRefused_ || depth_ == 0)
        return text;
    return pinSignIn_ ? QStringLiteral("Вход к оператору отменён.") : QStringLiteral("Подпись отменена.");
}

void EdoController::tellFailure(const QString& text) {
    if (pinRefused_ && depth_ > 0) {
        logInfo(tag(), QStringLiteral("после отказа от PIN: ") + text);
        tellPinCancelled();
        return;
    }
    emit message(text);
}

void EdoController::tellPinCancelled() {
    if (pinCancelTold_)
        return;
    pinCancelTold_ = true;
    emit message(failureText(QString()));
}

void EdoController::writeFailureRow(int64_t documentId, const QString& action, const edo::OpStatus& status) {
    // The document's own state and a refused PIN are no failed answers.
    if (status.code == 0 || documentId <= 0 || status.code == edo::CodePinCancelled ||
        status.code == edo::CodeUndecidedDiscrepancy || status.code == edo::CodeUnmappedLine || pinRefused_)
        return;
    std::string payload = status.message;
    if (!status.detail.empty()) {
        std::string detail = status.detail.substr(0, 600);
        // Not in the middle of a character.
        if (status.detail.size() > 600) {
            while (!detail.empty() &&
                   (static_cast<unsigned char>(status.detail[detail.size()]) & 0xC0) == 0x80)
                detail.pop_back();
        }
        payload += " [" + detail + "]";
    }
    if (edo::LocalDatabase* database = service_->database())
        database->audit("receipt", documentId, us(action), service_->config().auditUser, payload);
    emit outgoingChanged();
}

// --- PIN bridge -------------------------------------------------------------

bool EdoController::waitForPin(const std::string& prompt, std::string& pin) {
    // Only a call the user started may ask: never the background poll.
    if (std::this_thread::get_id() != guiThread_ || destroying_)
        return false;
    pinBuffer_.clear();
    pinGiven_ = false;
    pinAnswer_ = false;
    pinWaiting_ = true;
    {
        NestedWait wait(*this);
        QEventLoop loop;
        const QMetaObject::Connection connection =
            connect(this, &EdoController::pinAnswered, &loop, &QEventLoop::quit);
        pinSignIn_ = edo::isSignInPrompt(prompt);
        emit pinRequested(qs(prompt));
        if (!pinAnswer_)
            loop.exec();
        disconnect(connection);
    }
    pinWaiting_ = false;
    if (!pinGiven_) {
        pinRefused_ = true;
        return false;
    }
    pin = us(pinBuffer_);
    pinBuffer_.fill(QChar(u'\0'));
    pinBuffer_.clear();
    return true;
}

void EdoController::providePin(const QString& pin) {
    if (!pinWaiting_ || pinAnswer_)
        return;
    pinBuffer_ = pin;
    pinGiven_ = !pin.isEmpty();
    pinAnswer_ = true;
    emit pinAnswered();
}

void EdoController::cancelPin() {
    if (!pinWaiting_ || pinAnswer_)
        return;
    pinBuffer_.clear();
    pinGiven_ = false;
    pinAnswer_ = true;
    emit pinAnswered();
}

// --- Poll timer and the background poll -------------------------------------

void EdoController::startPollTimer() {
    int seconds = 0;
    for (const edo::OperatorAccount& account : service_->config().accounts) {
        if (!account.enabled)
            continue;
        const int period = account.settings.poll > 0 ? account.settings.poll : 120;
        seconds = seconds == 0 ? period : std::min(seconds, period);
    }
    if (seconds == 0)
        seconds = 120;
    seconds = std::max(seconds, 60);
    pollTimer_.start(seconds * 1000);
}

void EdoController::startBackgroundPoll() {
    polling_ = true;
    // What the getters answer meanwhile, taken while the service is idle.
    keepLoginCopies();
    pollConfig_ = service_->config();
    accountsBeforePoll_ = pollConfig_->accounts;
    worker_->run([this, stop = pollStop_] {
        const edo::net::StopScope scope(stop);
        edo::OpStatus status;
        const int count = service_->poll(status);
        {
            std::lock_guard<std::mutex> lock(pollMutex_);
            pollResult_ = PollResult{count, status};
        }
        queueToThreadOf(this, [this] { finishBackgroundPoll(); });
    });
    if (waiting_ == 0 && takingOver_ == 0)
        emit busyChanged();
}

void EdoController::finishBackgroundPoll() {
    if (destroying_)
        return;
    emitWorkerMessages();
    PollResult result;
    {
        std::lock_guard<std::mutex> lock(pollMutex_);
        if (!pollResult_)
            return;
        result = *pollResult_;
        pollResult_.reset();
    }
    const std::vector<edo::OperatorAccount> before = std::move(accountsBeforePoll_);
    accountsBeforePoll_.clear();
    polling_ = false;
    pollConfig_.reset();
    // Told once the poll's own follow-ups are done.
    const auto announce = qScopeGuard([this] {
        if (waiting_ == 0 && takingOver_ == 0 && !destroying_)
            emit busyChanged();
    });
    Entry entry(*this, true);
    emit loginNeededChanged();
    logStatusDetail(QStringLiteral("опрос оператора"), result.status);

    // What the operators taught the service is compared with the accounts
    // as they were before the poll: the logins write it into the
    // configuration at once, so a comparison with that would find nothing.
    const std::vector<edo::OperatorAccount>& working = service_->accounts();
    std::vector<edo::OperatorAccount>& configured = service_->config().accounts;
    bool learned = false;
    if (!working.empty() && working.size() == before.size() && configured.size() == before.size()) {
        for (size_t i = 0; i < working.size(); ++i) {
            const edo::OperatorSettings& now = working[i].settings;
            const edo::OperatorSettings& was = before[i].settings;
            if (working[i].id != before[i].id ||
                (now.boxId == was.boxId && now.subscriber == was.subscriber && now.edoId == was.edoId))
                continue;
            if (configured[i].id == working[i].id) {
                configured[i].settings.boxId = now.boxId;
                configured[i].settings.subscriber = now.subscriber;
                configured[i].settings.edoId = now.edoId;
            }
            learned = true;
        }
    }
    if (learned) {
        saveConfig();
        refreshOperators(false);
    }
    if (result.status.code != 0) {
        setPollStatus(qs(result.status.message));
        return;
    }
    // A failure that an earlier poll reported is over.
    clearPollStatus();
    if (result.count > 0) {
        // The documents listed now are not the poll's; the list read next
        // names those that are (countNewDocuments).
        QSet<qlonglong> listed;
        for (const QVariant& row : std::as_const(documents_))
            listed.insert(row.toMap().value(QStringLiteral("id")).toLongLong());
        listedBeforePoll_ = std::move(listed);
        setStatus(QStringLiteral("Новых документов: %1").arg(result.count));
        newDocumentsStatus_ = status_;
        emit message(QStringLiteral("ЭДО: получено новых документов — %1").arg(result.count));
    }
    refresh();
}

void EdoController::poll() {
    Entry entry(*this);
    if (!entry)
        return;
    startBackgroundPoll();
}

// --- Copies answered while busy ---------------------------------------------

void EdoController::keepLoginCopies() const {
    const std::vector<std::string> titles = service_->accountsNeedingLogin();
    needsLoginCopy_ = !titles.empty();
    QStringList names;
    for (const std::string& title : titles)
        names << qs(title);
    loginHintCopy_ =
        names.isEmpty()
            ? QString()
            : QStringLiteral("Нужен вход по сертификату: %1. Носитель спросит PIN один раз — до конца сеанса "
                             "работы кассы.")
                  .arg(names.join(QStringLiteral(", ")));
    openedCopy_ = service_->openSession != nullptr;
}

bool EdoController::needsLogin() const {
    if (!blocked())
        keepLoginCopies();
    return needsLoginCopy_;
}

QString EdoController::loginHint() const {
    if (!blocked())
        keepLoginCopies();
    return loginHintCopy_;
}

bool EdoController::opened() const {
    if (!blocked())
        openedCopy_ = service_->openSession != nullptr;
    return openedCopy_;
}

int EdoController::unmappedLines() const {
    if (!blocked())
        unmappedLinesCopy_ = service_->openSession ? service_->openSession->unmappedCount() : 0;
    return unmappedLinesCopy_;
}

} // namespace brevanta::app

#include "moc_edo_controller.cpp"
