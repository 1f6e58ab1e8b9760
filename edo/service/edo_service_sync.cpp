// Synchronisation of incoming documents: every enabled connection is asked
// for its list, new documents are downloaded, parsed and stored once,
// documents answered at the operator are marked, and the cancellation and
// incoming-file checks of the connection follow. Also the import of a file.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "edo/core/dates.h"
#include "edo/core/files.h"
#include "edo/core/local_database.h"
#include "edo/core/status_words.h"
#include "edo/core/text.h"
#include "edo/formats/upd_reader.h"
#include "edo/net/http_client.h"
#include "edo/service/edo_service.h"

namespace edo {

namespace {

bool tokenExpired(const SessionToken& token, int64_t at) {
    return !token.token.empty() && token.expiresAt > 0 && at >= token.expiresAt;
}

std::string documentLabel(const IncomingDocumentInfo& entry) {
    return entry.number.empty() ? "id=" + entry.id : entry.number;
}

// New documents are stored up to this many to a transaction: one commit, and
// one sync to disk, per batch instead of per document. A batch is stored
// sooner when its files reach kStoreBatchBytes, so that large documents do
// not pile up in memory, and the database is held only while a batch is
// written.
constexpr size_t kStoreBatch = 200;
constexpr size_t kStoreBatchBytes = 32u << 20;
// While the next download is not there yet, a batch is stored once it holds
// this many, so that the writing fills the wait for the network and the last
// batch, which nothing overlaps, stays small. Each such early batch doubles
// the size the next one waits for: a sync to disk costs milliseconds
// whatever the batch, and small batches in a row would spend more on syncs
// than the network costs.
constexpr size_t kFirstEarlyBatch = 25;

// The new documents of one listing downloaded ahead of their reading and
// storing, on a thread of its own: while a batch is read and written, the
// next documents are already on their way, one request after the other over
// the session's one connection. The downloads keep the listing's order and
// stay at most a batch ahead (and kStoreBatchBytes); requests made for them
// obey the stop switch of the thread that started them.
class DownloadAhead {
public:
    struct Downloaded {
        DocumentContent content;
        OpStatus status;
    };

    DownloadAhead(IEdoOperator& op, std::vector<std::string> ids)
        : op_(op), ids_(std::move(ids)), stopSwitch_(net::StopScope::current()) {
        if (ids_.empty())
            finished_ = true;
        else
            thread_ = std::thread([this] { run(); });
    }

    ~DownloadAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandoned_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    DownloadAhead(const DownloadAhead&) = delete;
    DownloadAhead& operator=(const DownloadAhead&) = delete;

    // Whether the next document is downloaded already.
    bool nextReady() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !ready_.empty();
    }

    // The next document of the list, in order, once it is downloaded; a
    // failure when the list has run out.
    Downloaded next() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
        if (ready_.empty()) {
            Downloaded none;
            setStatus(none.status, CodeNotPossible, "Документ не загружен.", "нет загрузки для него");
            return none;
        }
        Downloaded out = std::move(ready_.front());
        ready_.pop_front();
        readyBytes_ -= std::min(readyBytes_, out.content.bytes.size() + out.content.signature.size());
        lock.unlock();
        changed_.notify_all();
        return out;
    }

private:
    void run() {
        std::optional<net::StopScope> scope;
        if (stopSwitch_)
            scope.emplace(stopSwitch_);
        downloadAll();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    void downloadAll() {
        for (const std::string& id : ids_) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] {
                    return abandoned_ || (ready_.size() < kStoreBatch && readyBytes_ < kStoreBatchBytes);
                });
                if (abandoned_)
                    return;
            }
            Downloaded got;
            try {
                got.content = op_.download(id, got.status);
            } catch (const std::exception& error) {
                got.content = {};
                setStatus(got.status, CodeNotPossible, "Документ не загружен.", error.what());
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                readyBytes_ += got.content.bytes.size() + got.content.signature.size();
                ready_.push_back(std::move(got));
            }
            changed_.notify_all();
        }
    }

    IEdoOperator& op_;
    const std::vector<std::string> ids_;
    const std::shared_ptr<net::StopSwitch> stopSwitch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Downloaded> ready_;
    size_t readyBytes_ = 0;
    bool abandoned_ = false;
    bool finished_ = false;
    std::thread thread_;
};

} // namespace

struct EdoService::FetchedDocument {
    const IncomingDocumentInfo* entry = nullptr;
    DocumentContent content;
    UpdDocument parsed;
};

int EdoService::fetchRange(int64_t from, int64_t to, bool force, OpStatus& status) {
    status.clear();
    // Nothing is fetched that could not be stored.
    if (!databaseReady(status))
        return 0;
    if (sessions_.empty())
        rebuildOperators();
    OpStatus lastFailure;
    const int64_t at = now();
    int stored = 0;
    int synchronised = 0;
    ListPeriod period;
    if (from > 0)
        period.from = from;
    if (to > 0)
        period.to = to;
    for (const auto& sessionPtr : sessions_) {
        OperatorSession& session = *sessionPtr;
        if (!session.account.enabled || !session.op)
            continue;
        if (force) {
            session.retryAt = 0;
            session.backoffSeconds = 0;
        } else if (at < session.retryAt) {
            continue;
        }
        const std::string prefix = "Оператор «" + session.account.label() + "»: ";
        if (!session.loggedIn || tokenExpired(session.token, now())) {
            OpStatus login;
            const bool waitedBefore = session.backoffSeconds != 0;
            if (!ensureLogin(session, login, force)) {
                lastFailure = login;
                const bool due = !(session.needsLogin && waitedBefore);
                session.backOff();
                if (due)
                    notify(prefix, login);
                continue;
            }
        }
        OpStatus listed;
        const std::vector<IncomingDocumentInfo> entries = session.op->listIncoming(period, listed);
        if (listed.code != 0) {
            lastFailure = listed;
            session.dropTokenIfRefused(listed);
            session.backOff();
            notify(prefix, listed);
            continue;
        }
        session.backoffSeconds = 0;
        session.retryAt = 0;
        session.needsLogin = false;
        // Documents the database did not take are listed again by the next
        // poll, also where the connection moves a position through its feed.
        bool unstored = false;
        stored += importListed(session, entries, unstored);
        if (unstored)
            session.op->repeatLastListing();
        syncIncomingFiles(session, period);
        ++synchronised;
    }
    if (synchronised == 0 && lastFailure.code != 0)
        status = lastFailure;
    return stored;
}

int EdoService::importListed(OperatorSession& session, const std::vector<IncomingDocumentInfo>& entries,
                             bool& unstored) {
    if (!database_ || !database_->isOpen())
        return 0;
    // Which entries are stored already is read at once; the others are
    // downloaded ahead, in the listing's order, while this thread reads and
    // stores what came before.
    std::vector<std::string> listedIds;
    listedIds.reserve(entries.size());
    for (const IncomingDocumentInfo& entry : entries)
        listedIds.push_back(entry.id);
    const std::vector<int64_t> existing = database_->documentIds(session.account.id, listedIds);
    std::vector<std::string> wanted;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (existing[i] <= 0)
            wanted.push_back(entries[i].id);
    }
    DownloadAhead ahead(*session.op, std::move(wanted));

    int stored = 0;
    std::vector<FetchedDocument> batch;
    batch.reserve(std::min(entries.size(), kStoreBatch));
    size_t batchBytes = 0;
    size_t earlyBatch = kFirstEarlyBatch;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!database_ || !database_->isOpen())
            break;
        const IncomingDocumentInfo& entry = entries[i];
        if (existing[i] > 0) {
            syncStored(session, existing[i], entry);
            continue;
        }
        DownloadAhead::Downloaded downloaded = ahead.next();
        FetchedDocument fetched;
        fetched.content = std::move(downloaded.content);
        if (!fetchNew(session, entry, downloaded.status, fetched))
            continue;
        batchBytes += fetched.content.bytes.size() + fetched.parsed.rawXml.size();
        batch.push_back(std::move(fetched));
        const bool full = batch.size() >= kStoreBatch || batchBytes >= kStoreBatchBytes;
        if (full || (batch.size() >= earlyBatch && !ahead.nextReady())) {
            if (!full)
                earlyBatch = std::min(earlyBatch * 2, kStoreBatch);
            stored += storeFetched(session, batch, unstored);
            batchBytes = 0;
        }
    }
    stored += storeFetched(session, batch, unstored);
    return stored;
}

void EdoService::syncStored(OperatorSession& session, int64_t existing, const IncomingDocumentInfo& entry) {
    const std::string label = documentLabel(entry);
    syncCancellations(existing, entry);
    if (!entry.answered)
        return;
    const std::string word = docStatusName(entry.state);
    // The mark is tried again at every synchronisation until it is stored;
    // a failure is said once per document, and nothing is delivered
    // before the document is marked.
    const std::string reportKey = session.account.id + "\nstatus\n" + entry.id;
    // Only a document still waiting for our answer takes the operator's
    // state: a final local status (signed, rejected, cancelled,
    // completed), set here or by another program on the same data
    // folder, never moves back to an earlier one.
    const StatusChange change = database_->changeDocumentStatus(existing, unansweredStatuses(), word);
    if (change == StatusChange::Refused)
        return;
    if (change == StatusChange::Failed) {
        if (unstoredReported_.insert(reportKey).second) {
            OpStatus failed;
            setStatus(failed, CodeNotPossible,
                      "Ответ по нему уже дан у оператора, но отметить это в базе программы не удалось — "
                      "повторим при следующем обмене.",
                      database_->lastError());
            notify("Документ " + label + ": ", failed);
        }
        return;
    }
    unstoredReported_.erase(reportKey);
    if (!database_->audit("receipt", existing, "synced-" + word, config_.auditUser, "")) {
        OpStatus failed;
        setStatus(failed, CodeNotPossible, "Запись журнала об ответе у оператора не сделана.",
                  database_->lastError());
        notify("Документ " + label + ": ", failed);
    }
    if (entry.state == DocSigned || entry.state == DocCompleted) {
        OpStatus delivery;
        if (!deliverSigned(existing, delivery))
            notify("Принятое не передано: ", delivery);
    }
    say("Документ " + label +
        (entry.state == DocRejected
             ? ": ответ по нему дан в кабинете оператора — отказ, отмечен отклонённым."
             : ": ответ по нему дан в кабинете оператора — подписан, отмечен подписанным."));
}

bool EdoService::fetchNew(OperatorSession& session, const IncomingDocumentInfo& entry,
                          const OpStatus& downloaded, FetchedDocument& fetched) {
    const std::string label = documentLabel(entry);
    // Said once per document, as a document that cannot be stored (an inbox
    // file without read rights fails the same way at every poll); the entry is
    // tried again at every synchronisation.
    const std::string downloadKey = session.account.id + "\ndownload\n" + entry.id;
    if (downloaded.code != 0) {
        session.dropTokenIfRefused(downloaded);
        if (unstoredReported_.insert(downloadKey).second)
            notify("Документ " + label + ": ", downloaded);
        return false;
    }
    unstoredReported_.erase(downloadKey);
    OpStatus parseStatus;
    if (!parseUpd(fetched.content.bytes, fetched.parsed, parseStatus)) {
        std::string sender = partyLabel(entry.seller);
        if (sender.empty())
            sender = "неизвестен";
        say("Документ " + label + " (" + documentKindName(entry.kind) + ", отправитель " + sender +
            ") не разобран: " + parseStatus.message);
        return false;
    }
    fetched.entry = &entry;
    return true;
}

int EdoService::storeFetched(OperatorSession& session, std::vector<FetchedDocument>& batch, bool& unstored) {
    if (batch.empty() || !database_ || !database_->isOpen()) {
        batch.clear();
        return 0;
    }
    // Every document of the batch is its own savepoint inside one
    // transaction: one that cannot be stored leaves the others, and a batch
    // that is not committed leaves none. Nothing is said about a document,
    // and no cancellation is marked on it, before the commit stored it.
    std::vector<int64_t> ids(batch.size(), 0);
    std::vector<bool> inserted(batch.size(), false);
    std::vector<OpStatus> failures(batch.size());
    bool committed = false;
    {
        WriteBatch write(*database_);
        for (size_t i = 0; i < batch.size() && write.open(); ++i) {
            const FetchedDocument& fetched = batch[i];
            bool fresh = false;
            ids[i] = database_->saveIncomingDocument(session.account.id, fetched.entry->id, fetched.parsed,
                                                     fetched.content.signature, failures[i], &fresh);
            inserted[i] = fresh;
        }
        committed = write.commit();
    }
    int stored = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        const IncomingDocumentInfo& entry = *batch[i].entry;
        // Said once per document; the entry is tried again at every sync.
        const std::string reportKey = session.account.id + "\n" + entry.id;
        if (!committed || ids[i] <= 0) {
            unstored = true;
            if (unstoredReported_.insert(reportKey).second) {
                OpStatus& saved = failures[i];
                if (saved.code == 0)
                    setStatus(saved, CodeNotPossible, "Документ не сохранён.", database_->lastError());
                notify("Документ " + documentLabel(entry) + ": ", saved);
            }
            continue;
        }
        unstoredReported_.erase(reportKey);
        syncCancellations(ids[i], entry);
        if (inserted[i])
            ++stored;
    }
    batch.clear();
    return stored;
}

int EdoService::poll(OpStatus& status) {
    return fetchRange(0, 0, false, status);
}

int64_t EdoService::importFile(const std::string& path, OpStatus& status) {
    status.clear();
    if (!databaseReady(status))
        return 0;
    const std::vector<uint8_t> bytes = readFile(path);
    if (bytes.empty()) {
        setStatus(status, CodeBadInput, "Файл не прочитан.", path);
        return 0;
    }
    const std::vector<uint8_t> signature = readFile(path + ".sig");
    const size_t slash = path.find_last_of("/\\");
    const std::string documentId = slash == std::string::npos ? path : path.substr(slash + 1);
    UpdDocument parsed;
    if (!parseUpd(bytes, parsed, status))
        return 0;
    return database_->saveIncomingDocument("file", documentId, parsed, signature, status);
}

int EdoService::pendingCount() const {
    if (!database_ || !database_->isOpen())
        return 0;
    return database_->countDocuments(kStatusReceived) + database_->countDocuments(kStatusToAccept) +
           database_->countDocuments(kStatusDiscrepancy);
}

std::vector<StoredDocument> EdoService::documents(const std::string& statusFilter) const {
    if (!database_ || !database_->isOpen())
        return {};
    return database_->listDocuments(statusFilter);
}

} // namespace edo
