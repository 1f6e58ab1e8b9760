#pragma once
// The document-exchange core. It is built over the path of the document
// database "edo-tolvex.db" and owns the database, the service configuration,
// the item catalog, the signing providers, the operator accounts with their
// live connections and the receipt sinks. Nothing here takes a lock: calls
// come from one thread at a time (the window's, or the worker that runs a
// background poll while the window stays out of the service).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "edo/contract/edo_operator.h"
#include "edo/core/local_database.h"
#include "edo/core/op_status.h"
#include "edo/core/records.h"
#include "edo/crypto/crypto_provider.h"
#include "edo/formats/buyer_title.h"
#include "edo/service/receipt_sink.h"
#include "edo/service/reconciliation.h"
#include "edo/service/service_config.h"
#include "edo/service/unformalized_sending.h" // sending unformalized documents

namespace edo {

class AnswerSigner;
class LocalDatabase;
class IItemCatalog;

// A cancellation offer stored for a document.
struct CancellationOffer {
    bool offered = false;
    bool byUs = false;
    std::string reason;
};

// The setting key under which a document's cancellation offer is kept, and
// the offer that a stored value describes.
std::string cancelOfferKey(int64_t documentId);
std::string cancelOfferKeyPrefix();
CancellationOffer parseCancellationOffer(const std::string& value);

// One row of the document list: the stored document and what the list shows
// about it (see hasUnsentTitle, cancellationOffer and isDelivered).
struct DocumentListRow {
    StoredDocument document;
    bool unsent = false;
    CancellationOffer cancelOffer;
    bool delivered = false;
};
// What a read of the document list needs to know besides the file: the
// account shown (all for empty), how many of the newest, and where the
// cancellation offers and the delivery marks of the enabled sinks are kept.
struct DocumentListQuery {
    std::string accountId;
    int limit = 0;
    std::string cancelKeyPrefix;
    std::vector<std::string> sinkKeyPrefixes;
};
// A title turned into a file name the file system accepts and that shows as
// it is (no format or bidirectional control characters, no leading dots);
// may be empty.
std::string safeFileName(const std::string& text);
// The extension, with its dot, that the first bytes of a content suggest.
std::string extensionForContent(const std::vector<uint8_t>& content);

class EdoService {
public:
    explicit EdoService(const std::string& databasePath);
    ~EdoService();

    EdoService(const EdoService&) = delete;
    EdoService& operator=(const EdoService&) = delete;

    const std::string& databasePath() const { return databasePath_; }
    // False with code 24, the file and SQLite's reason when the document
    // database could not be opened or is not a database SQLite can read;
    // every operation that needs the database reports it so.
    bool databaseReady(OpStatus& status) const;
    // The document database the service owns (its connection may be closed
    // when the file could not be opened).
    LocalDatabase* database() const { return database_.get(); }
    const std::shared_ptr<IItemCatalog>& itemCatalog() const { return itemCatalog_; }

    EdoServiceConfig& config() { return config_; }
    const EdoServiceConfig& config() const { return config_; }
    // The signing providers in discovery order, the test provider last.
    std::vector<std::shared_ptr<ICryptoProvider>>& providers() { return providers_; }
    const std::vector<std::unique_ptr<OperatorSession>>& sessions() const { return sessions_; }
    const std::vector<OperatorAccount>& accounts() const { return accounts_; }
    const std::vector<std::shared_ptr<IReceiptSink>>& sinks() const { return sinks_; }
    int64_t openDocumentId() const { return openDocumentId_; }
    void setOpenDocumentId(int64_t id) { openDocumentId_ = id; }

    // Configuration, accounts and connections.
    void refreshProviders();
    void rebuildOperators();
    void normalizeSignatures();

    // Notices to the user through onMessage.
    void notify(const std::string& prefix, const OpStatus& status);
    void say(const std::string& text);

    // Lookups shared by the service's operations.
    std::optional<SignatureEntry> signatureForSession(const OperatorSession& session) const;
    PartyInfo organizationFor(const std::string& accountId) const;
    std::string ourBoxId(int64_t documentId) const;
    std::string accountTitle(const std::string& accountId) const;
    IEdoOperator* operatorOfAccount(const std::string& accountId) const;
    std::string operatorDocId(int64_t documentId) const;
    std::string documentAccount() const;
    bool hasUnsentTitle(int64_t documentId) const;

    // Operator sessions and login.
    bool ensureLogin(OperatorSession& session, OpStatus& status, bool interactive);
    bool connectOperators(OpStatus& status);
    std::vector<std::string> accountsNeedingLogin() const;
    void syncAccountBack(const OperatorSession& session);
    OperatorSession* sessionFor(const std::string& accountId, OpStatus& status);
    // What the connection an action would take offers (the account of that
    // id, else the first enabled one), read without logging in: nothing is
    // signed and no PIN asked for what it cannot do. Empty when there is none.
    std::optional<OperatorInfo> connectionInfo(const std::string& accountId);

    // Signer checks and certificate lookup.
    const SignatureEntry* signatureForOpenDocument() const;
    bool findCertificate(const std::string& thumbprint, CertificateInfo& certificate,
                         std::shared_ptr<ICryptoProvider>& provider) const;
    std::vector<CertificateInfo> certificates() const;
    bool checkSigner(OpStatus& status) const;

    // The receipt open for acceptance.
    ReconciliationSession* open(int64_t documentId, OpStatus& status);
    // A stored document read for acceptance apart from the service: parsed,
    // its lines matched to the catalog kept in the same database, its saved
    // receipt restored. It touches nothing but the database given, so it may
    // run on another thread over a connection of its own (one that only
    // reads is enough); open(DocumentToOpen) then makes it the open document
    // on the service's thread and records its opening.
    struct DocumentToOpen {
        int64_t documentId = 0;
        std::unique_ptr<ReconciliationSession> session; // null when it could not be read
        OpStatus status;                                // why not
        // The opening's records (number and date, "on acceptance") written
        // already by recordOpening; what could not be, and why.
        bool recorded = false;
        std::vector<std::string> unrecorded;
        std::string unrecordedDetail;
        // The saved receipt as the connection that read it found it, for the
        // service's connection to save changes against.
        std::optional<LocalDatabase::CachedReceipt> receiptImage;
    };
    static DocumentToOpen readDocumentToOpen(LocalDatabase& database, int64_t documentId);
    // Whether opening the document read writes anything (a new document
    // moves to "on acceptance", a missing number and date are filled).
    static bool openingWrites(LocalDatabase& database, const DocumentToOpen& read);
    // Writes the opening's records over that connection, before the
    // document is handed to open(): on another thread, so that the window's
    // thread does not wait for a document's row to be written anew and the
    // disk to take it.
    static void recordOpening(LocalDatabase& database, DocumentToOpen& read);
    // Hands a job to a thread that keeps a connection writing to the same
    // database file as the reader's; that thread may drop it unrun.
    using WriteBeside = std::function<void(std::function<void(LocalDatabase&)>)>;
    // Both of the above, with the work shared by two connections: the
    // document read over `reader`, while the connection of `writeBeside`
    // reads its saved receipt and then records its opening. A new
    // document's move to "on acceptance" rewrites its whole row, its text
    // included: it is written while the text is read, and committed once
    // the text could be read, so that a document that cannot be read keeps
    // its status. Without `writeBeside`, or when its job is dropped unrun,
    // the reader reads the receipt and the service's connection records the
    // opening.
    //
    // The records' commit does not wait for the disk; the job then syncs
    // them (a checkpoint). With `syncBeside`, the job hands that sync to it
    // instead, a thread of its own, so that the next opening's job, queued
    // behind this one, does not wait for the disk: on a busy disk a sync
    // takes hundreds of milliseconds.
    using SyncBeside = std::function<void()>;
    static DocumentToOpen readAndRecordOpening(LocalDatabase& reader, const WriteBeside& writeBeside,
                                               int64_t documentId, const SyncBeside& syncBeside = {});
    ReconciliationSession* open(DocumentToOpen read, OpStatus& status);
    bool loadSavedReceipt(ReconciliationSession& session, int64_t documentId);
    // The receipt saved for the document, put back into the session; the
    // catalog (may be null) says which mapped items still exist.
    static bool restoreSavedReceipt(LocalDatabase& database, IItemCatalog* catalog,
                                    ReconciliationSession& session, int64_t documentId);
    void saveReceipt();
    void closeDocument();
    // Drops the open document without saving what was not saved.
    void dropDocument();
    ScanResult feedScan(const std::string& raw);
    // The same, with a failed save reported to the caller instead of as a
    // notice (code 24, the database's error in the detail). `lines` writes
    // only the receipt's first lines: a long receipt written in parts inside
    // a transaction of the caller's, each part adding the next lines, the
    // whole one last.
    bool saveReceipt(OpStatus& status, size_t lines = static_cast<size_t>(-1));
    ScanResult feedScan(const std::string& raw, OpStatus& saved);
    bool reconciliationEnabled() const;

    // Synchronisation and import of incoming documents.
    int fetchRange(int64_t from, int64_t to, bool force, OpStatus& status);
    int poll(OpStatus& status);
    int64_t importFile(const std::string& path, OpStatus& status);
    int pendingCount() const;
    std::vector<StoredDocument> documents(const std::string& statusFilter) const;
    // The list of one account (all accounts when empty) from one query: the
    // newest `limit` documents and every document waiting for an answer.
    std::vector<DocumentListRow> documentList(const std::string& accountId, int limit) const;
    // The same list in two halves, so that it can be read on another thread
    // over a connection of its own: what the service knows (taken on the
    // service's thread), then the read over any connection to the file.
    DocumentListQuery documentListQuery(const std::string& accountId, int limit) const;
    static std::vector<DocumentListRow> readDocumentList(LocalDatabase& database,
                                                         const DocumentListQuery& query);
    // What waits for an answer, per account id, over the whole database.
    std::map<std::string, WaitingCounts> waitingCounts() const;
    bool isDelivered(int64_t documentId) const;
    // A document is open for acceptance and not answered yet; code 24 otherwise.
    bool openDocumentAnswerable(OpStatus& status) const;
    // An answer to the open document has a connection to go out through: its
    // own account's, there and switched on (a document loaded from a file
    // has none); code 23 otherwise, as signing and refusing would fail.
    bool openDocumentHasOperator(OpStatus& status) const;

    // Receipt sinks and delivery.
    void addSink(std::shared_ptr<IReceiptSink> sink);
    void deliverToSinks(const ReceiptSnapshot& snapshot, int64_t documentId);
    bool exportTo(const std::string& sinkId, OpStatus& status);
    bool deliverSigned(int64_t documentId, OpStatus& status);

    // Accepting, refusing and sending a stored answer again.
    bool signAndSend(OpStatus& status);
    bool reject(const std::string& reason, OpStatus& status);
    bool resendSignature(int64_t documentId, OpStatus& status);
    IEdoOperator* operatorForDocument(int64_t documentId, OpStatus& status);
    bool usesOperatorReplies(int64_t documentId, IEdoOperator* op);
    // One answer the operator prepares: prepared, stored, signed, its
    // signature stored, submitted. The signer's key must be open.
    bool sendServiceTitle(IEdoOperator& op, int64_t documentId, const ReplyRequest& request,
                          AnswerSigner& signer, OpStatus& status);
    bool afterSigned(OpStatus& status);

    // Cancellation offers.
    CancellationOffer cancellationOffer(int64_t documentId) const;
    void syncCancellations(int64_t documentId, const IncomingDocumentInfo& row);
    bool answerCancellation(int64_t documentId, bool accept, const std::string& reason, OpStatus& status);

    // Incoming unformalized files.
    void syncIncomingFiles(OperatorSession& session, const ListPeriod& period);
    std::vector<StoredIncomingFile> incomingFiles(int limit) const;
    std::string downloadIncomingFile(int64_t fileId, const std::string& folder, OpStatus& status);
    bool answerIncomingFile(int64_t fileId, bool sign, const std::string& reason, OpStatus& status);

    // Counterparty mailboxes and invitations.
    std::vector<CounterpartyContact> contacts(const std::string& accountId, OpStatus& status);
    std::vector<CounterpartyBox> findBoxes(const std::string& inn, const std::string& kpp,
                                           const std::string& accountId, OpStatus& status);
    std::string inviteBox(const std::string& boxId, const std::string& accountId, OpStatus& status);
    std::string answerInvitation(const std::string& accountId, const CounterpartyContact& contact,
                                 bool accept, OpStatus& status);

    // Sending unformalized documents and their journal.
    std::string sendUnformalized(const UnformalizedSendRequest& request, OpStatus& status);
    std::vector<UnformalizedSentEntry> unformalizedSent(int limit) const;

    // Transport waybills, marking-system transfers and operator print forms.
    std::vector<TransportWaybill> transportDocs(OpStatus& status);
    bool answerTransport(const std::string& accountId, const TransportWaybill& waybill, bool accept,
                         const std::string& reason, OpStatus& status);
    std::string transportPdf(const std::string& accountId, const std::string& waybillId,
                             const std::string& waybillNumber, const std::string& folder, OpStatus& status);
    TitleTransferState chzTransfer(int64_t documentId, OpStatus& status);
    std::vector<uint8_t> openOperatorPrintForm(int64_t documentId, OpStatus& status);

private:
    std::string databasePath_;
    // Declaration order is destruction order, reversed: the callbacks go
    // first and the database last, after the sinks that point into it.
    std::unique_ptr<LocalDatabase> database_;
    EdoServiceConfig config_;
    std::shared_ptr<IItemCatalog> itemCatalog_;
    std::vector<std::shared_ptr<ICryptoProvider>> providers_;
    std::vector<std::unique_ptr<OperatorSession>> sessions_;
    std::vector<OperatorAccount> accounts_;
    std::vector<std::shared_ptr<IReceiptSink>> sinks_;
    int64_t openDocumentId_ = 0;
    // Documents whose failed store was already reported (account, id).
    std::set<std::string> unstoredReported_;

    bool openDocumentIsFinal() const;
    // The claim of a document for an answer (LocalDatabase::claimAnswer) as a
    // status: code 24 when the document was answered meanwhile, here or by
    // another program on the same data folder, or the claim was not stored.
    bool answerClaimed(AnswerClaim claim, OpStatus& status) const;
    // The connection of the document's own account when it is there and switched on.
    OperatorSession* documentSession(int64_t documentId) const;
    // The signer profile bound to the account, else the first one bound to
    // none, else the first one with a certificate; null when there is none.
    const SignatureEntry* signatureForAccount(const std::string& accountId) const;
    // The profile's certificate and its provider: code 2 when no profile is
    // set or its certificate is not found, code 3 when it has expired.
    bool signingCertificate(const SignatureEntry* profile, CertificateInfo& certificate,
                            std::shared_ptr<ICryptoProvider>& provider, OpStatus& status) const;
    // The signer of an answer through a connection: its account's profile
    // and certificate (codes 2 and 3).
    bool signerForSession(const OperatorSession& session, AnswerSigner& signer, OpStatus& status) const;
    // The signer of an answer to the open document: checkSigner passed, and
    // its certificate still there (code 2 "Сертификат недоступен." otherwise).
    bool signerForOpenDocument(AnswerSigner& signer, OpStatus& status) const;
    // The signer and the buyer's part of the title input of the open document.
    bool prepareAnswer(AnswerSigner& signer, BuyerTitleInput& input, OpStatus& status);
    // Unlocks the key, then has the operator build and takes the signatures
    // of the receipt and of the answer of answerKind, in that order.
    bool sendOperatorAnswer(IEdoOperator& op, int64_t documentId, ReplyRequest request, int32_t answerKind,
                            AnswerSigner& signer, OpStatus& status);
    // The entries of one listing: the new documents are downloaded ahead on
    // a thread of their own, read here, and stored a batch at a time, each
    // batch one transaction.
    struct FetchedDocument;
    // `unstored` turns true when a document could not be stored for the
    // database's sake (not for its download or its reading).
    int importListed(OperatorSession& session, const std::vector<IncomingDocumentInfo>& entries,
                     bool& unstored);
    void syncStored(OperatorSession& session, int64_t existing, const IncomingDocumentInfo& entry);
    // Reads a downloaded document (its content in `fetched`, the download's
    // outcome in `downloaded`); false, said once, when it is not to be stored.
    bool fetchNew(OperatorSession& session, const IncomingDocumentInfo& entry, const OpStatus& downloaded,
                  FetchedDocument& fetched);
    int storeFetched(OperatorSession& session, std::vector<FetchedDocument>& batch, bool& unstored);
    bool sinkDelivered(const IReceiptSink& sink, int64_t documentId) const;
    bool pendingSinks(int64_t documentId) const;
    void deliverToSinks(const ReceiptSnapshot& snapshot, int64_t documentId, bool onlyPending);

public:
    // The document open for acceptance, with openDocumentId().
    std::unique_ptr<ReconciliationSession> openSession;
    // Installed by the EDO controller right after construction; may be empty.
    PinCallback onPinRequest;
    // onPinRequest asking with the prompt of pinPrompt (what the key is
    // opened for, and the certificate's owner); empty when onPinRequest is.
    PinCallback pinCallbackFor(const std::string& purpose, const CertificateInfo& certificate) const;
    MessageCallback onMessage;
};

} // namespace edo
