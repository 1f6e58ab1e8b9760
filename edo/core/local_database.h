#pragma once
// The document database "edo-tolvex.db": received documents and incoming
// files, answer titles and signatures, receipts with their lines, marking
// codes and discrepancies, exports, counterparties, the local item catalog
// with supplier mappings, the audit trail and key/value settings.
// One SQLite connection, used from the GUI thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edo/core/item_catalog.h"
#include "edo/core/op_status.h"
#include "edo/core/records.h"
#include "edo/core/upd_document.h"

struct sqlite3;
struct sqlite3_stmt;

namespace edo {

// One prepared statement; when destroyed it is finalized, or on a connection
// of LocalDatabase reset and kept for the next Statement of the same text
// (see local_database.cpp). Parameters are bound by
// number ("?1", "?2", ...). Texts and blobs are bound as private copies; an
// empty text is '' and an empty byte array a zero-length blob, never NULL.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return stmt_ != nullptr; }

    Statement& bindText(int index, const std::string& value);
    Statement& bindInt64(int index, int64_t value);
    Statement& bindDouble(int index, double value);
    Statement& bindBlob(int index, const std::vector<uint8_t>& value);
    Statement& bindNull(int index);

    // True only when SQLite produced a row.
    bool step();
    // Runs a writing statement; true when it finished with SQLite's "done".
    bool run();
    // Makes the statement ready for new bindings and another run.
    void reset();

    std::string columnText(int index) const;
    int64_t columnInt64(int index) const;
    double columnDouble(int index) const;
    std::vector<uint8_t> columnBlob(int index) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_; // set when the statement is kept after use
};

// One row of edo_document joined with its seller.
struct StoredDocument {
    int64_t id = 0;
    std::string operatorDocId;
    std::string operatorId;
    int type = 3;          // document kind: 0 UPD, 1 corrected UPD, 2 UKD, 3 other
    bool direction = true; // true for "in"
    std::string number;
    int64_t docDate = 0;
    PartyInfo counterparty; // inn, kpp, name and edoId only
    std::string status;
    int64_t receivedAt = 0;
    int64_t deadlineAt = 0;
    int lineCount = 0;
    bool hasMarking = false;
};

// One document of the document list with what the list shows beside its
// stored columns.
struct DocumentListEntry {
    StoredDocument document;
    bool buyerSigned = false; // a buyer's signature is stored
    std::string cancelOffer;  // the stored cancellation offer; empty when there is none
    // For signed and completed documents only: the archive recorded the
    // receipt, and every named sink has its delivery mark.
    bool archived = false;
    bool sinksMarked = false;
};

// A row of the document lists as their statements give it: the listed
// columns of a document with its seller, and for the screen's list
// (LocalDatabase::listDocumentEntries) the flags after them.
StoredDocument readListedDocument(const Statement& row);
DocumentListEntry readDocumentListEntry(const Statement& row);

// What waits for an answer in one operator account.
struct WaitingCounts {
    int documents = 0; // in status received, to_accept or discrepancy
    int urgent = 0;    // of those, due in less than a day (or overdue)
    int dated = 0;     // of those, with a deadline: their urgency moves with the clock
    int files = 0;     // incoming files in status received with a signature requested
};

// One row of edo_file_in, and the record of a newly listed incoming file.
struct StoredIncomingFile {
    int64_t id = 0;
    std::string operatorId;
    std::string operatorDocId;
    std::string senderName;
    std::string senderInn;
    std::string senderEdoId;
    std::string title;
    std::string fileName;
    std::string number;
    int64_t docDate = 0;
    bool signRequested = false;
    std::string status;     // "received", "signed" or "rejected"
    int64_t receivedAt = 0; // 0 or less when storing means now
    bool hasContent = false;
};

// One row of edo_unformalized_out.
struct UnformalizedSentEntry {
    int64_t id = 0;
    std::string operatorId;
    std::string operatorDocId;
    std::string recipientEdoId;
    std::string recipientName;
    std::string fileName;
    std::string mimeType;
    std::string topic;
    std::string number;
    int64_t docDate = 0;
    bool isSigned = false; // column "signed" (a C++ keyword): sent with our signature
    std::string certThumbprint;
    std::string status; // "sent" or "failed"
    std::string error;
    int64_t sentAt = 0; // 0 or less when writing means now
};

// One line of the outgoing journal.
struct JournalEntry {
    std::string kind; // "file", "invite" or the audit action of a document
    int64_t id = 0;
    int64_t docId = 0;
    std::string operatorId;
    std::string party;
    std::string partyId;
    std::string title;
    std::string documentKind;
    std::string documentType; // the stored type word ("upd"), empty for files and invitations
    std::string number;
    int64_t docDate = 0;
    bool ok = false;
    std::string error;
    int64_t at = 0;
};

// Document statuses in which no answer has been given yet.
const std::vector<std::string>& unansweredStatuses();

// What a status change that applies only from given statuses did.
enum class StatusChange {
    Applied, // the stored status was one of those expected and is now the new one
    Refused, // the stored status is another one (or there is no such document): nothing written
    Failed,  // the database did not take the write; lastError says why
};

// What claiming a document for an answer found.
enum class AnswerClaim {
    Claimed,  // the answer may go out
    Answered, // answered already, or being answered by another program on the same database
    Failed,   // the database did not take the claim; lastError says why
};

// Type word of edo_document to document kind: "upd_corrected" 1, "ukd" 2,
// anything else 0.
int documentKindFromType(const std::string& type);
// Document kind to the stored type word: 1 "upd_corrected", 2 "ukd", else "upd".
std::string documentTypeWord(int kind);
// Discrepancy kind 1-8 to its stored word, "none" for any other.
std::string discrepancyKindName(int kind);
// Stored word to discrepancy kind; any unknown word gives 0.
int parseDiscrepancyKind(const std::string& word);

class LocalDatabase;
class Transaction;

// Several writes made one transaction, committed (and synced to disk) once:
// each write inside keeps its own all-or-nothing savepoint, and until
// commit() succeeds none of them is in the file. Some failures (a full disk,
// an I/O error) make SQLite roll the whole transaction back at once; open()
// then turns false and every write made in the batch before is gone.
class WriteBatch {
public:
    explicit WriteBatch(LocalDatabase& db);
    ~WriteBatch(); // rolls back what was not committed
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    bool begun() const;
    bool open() const;
    bool commit();

private:
    LocalDatabase& db_;
    std::unique_ptr<Transaction> transaction_;
};

class LocalDatabase {
public:
    explicit LocalDatabase(const std::string& path);
    // A second connection to the file that only reads, for a thread of its
    // own (the document list): it makes and changes nothing, and never waits
    // for the writing connection. Not open when the file does not open or is
    // not a database.
    static std::unique_ptr<LocalDatabase> openReader(const std::string& path);
    // The same connection as the constructor's, for a thread of its own: it
    // is never used by two threads at once, so SQLite does not lock it for
    // every call.
    static std::unique_ptr<LocalDatabase> openForOneThread(const std::string& path);
    ~LocalDatabase();
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    bool isOpen() const { return db_ != nullptr; }
    // Text of the last failed open, script or write; never cleared. A file
    // that is not a database SQLite can read (garbage, cut short) leaves the
    // connection closed and the file untouched, with SQLite's reason here.
    const std::string& lastError() const { return lastError_; }
    sqlite3* handle() const { return db_; }

    // Where the file's content stands as this connection sees it. It moves
    // when another connection (of this program or another) commits and when
    // this connection changes a row, so a read whose mark has not moved
    // would read what it read before. Marks of two connections never match;
    // a connection that cannot tell, or is inside a transaction, gives a
    // mark that matches none.
    struct ContentMark {
        uint64_t connection = 0;
        int64_t committedElsewhere = 0;
        int64_t changedHere = 0;
        bool operator==(const ContentMark&) const = default;
        bool known() const { return connection != 0; }
    };
    ContentMark contentMark();

    // Runs statements without parameters; false (and lastError set) on failure.
    bool exec(const std::string& sql);
    // Whether a commit over this connection waits for the disk: on (the
    // default), it is synced to disk, and a log grown long is copied into
    // the database file, before the commit returns. Off, for writes that
    // can be made again, neither happens then: a commit is on the disk with
    // the next synced commit of any connection, or with checkpoint(); a
    // power cut before that rolls it back, and leaves the file whole.
    void setCommitsWaitForDisk(bool wait);
    // Syncs the write-ahead log and copies what it can of it into the
    // database file, waiting for no other connection; false when it could
    // not.
    bool checkpoint();
    void createSchema();
    int repairStatuses();
    std::string setting(const std::string& key, const std::string& fallback);
    bool setSetting(const std::string& key, const std::string& value);
    bool audit(const std::string& entity, int64_t entityId, const std::string& action,
               const std::string& user, const std::string& payload);

    // Received documents. `inserted`, when given, says whether this call
    // stored the document (false when it was there already).
    int64_t saveIncomingDocument(const std::string& operatorId, const std::string& operatorDocId,
                                 const UpdDocument& document, const std::vector<uint8_t>& sellerSignature,
                                 OpStatus& status, bool* inserted = nullptr);
    int64_t documentId(const std::string& operatorId, const std::string& operatorDocId);
    // documentId of each of the ids, in their order, read together at one
    // moment of the file.
    std::vector<int64_t> documentIds(const std::string& operatorId,
                                     const std::vector<std::string>& operatorDocIds);
    std::vector<StoredDocument> listDocuments(const std::string& statusFilter);
    std::optional<StoredDocument> document(int64_t id);
    int countDocuments(const std::string& status);
    // Whether any document is kept under the operator account: one look-up
    // in the account's index, however many documents are stored.
    bool hasDocuments(const std::string& operatorId);
    // The documents of one operator account (of all when empty), newest
    // received first: the newest `limit` of them and every one waiting for an
    // answer. A cancellation offer is the setting `cancelKeyPrefix` + id; a
    // sink's delivery mark the setting of each of `sinkKeyPrefixes` + id.
    // Each entry is handed to `take` as it is read.
    void listDocumentEntries(const std::string& operatorId, int limit, const std::string& cancelKeyPrefix,
                             const std::vector<std::string>& sinkKeyPrefixes,
                             const std::function<void(DocumentListEntry&& entry)>& take);
    // Per operator account id, over the whole database; `at` is now.
    std::map<std::string, WaitingCounts> waitingCounts(int64_t at);
    // The sellers of the documents received through one operator account
    // (through any when empty), each once, the latest sender first, with
    // the time its latest document was received.
    struct DocumentSender {
        PartyInfo party; // inn, kpp, name and edoId only
        int64_t lastReceivedAt = 0;
    };
    std::vector<DocumentSender> documentSenders(const std::string& operatorId);
    bool documentXml(int64_t id, std::vector<uint8_t>& xml, std::string& encoding);
    bool fillDocumentNumber(int64_t id, const std::string& number, int64_t date);
    bool setDocumentStatus(int64_t id, const std::string& status);
    // Moves the document's status only from one of `expected`. The check and
    // the change with its audit row are one transaction, so two programs on
    // one data folder never both move it, and neither moves it back.
    StatusChange changeDocumentStatus(int64_t id, const std::vector<std::string>& expected,
                                      const std::string& status);

    // Two programs may work on one data folder. Before an answer to a
    // document goes out, the program claims the document: the claim holds
    // only while the stored status is one of `answerable` and no other
    // connection holds a claim younger than kAnswerClaimSeconds (a program
    // that ended in the middle of an answer does not block the document for
    // ever). The claim is released when the answer is over, given or not.
    AnswerClaim claimAnswer(int64_t docId, const std::vector<std::string>& answerable);
    void releaseAnswer(int64_t docId);
    static constexpr int64_t kAnswerClaimSeconds = 900;

    // Incoming unformalized documents.
    int64_t upsertIncomingFile(const StoredIncomingFile& record, bool& isNew);
    std::optional<StoredIncomingFile> incomingFile(int64_t id);
    std::vector<StoredIncomingFile> listIncomingFiles(int limit);
    std::vector<uint8_t> incomingFileContent(int64_t id);
    bool storeIncomingFileContent(int64_t id, const std::vector<uint8_t>& content,
                                  const std::string& fileName);
    bool setIncomingFileStatus(int64_t id, const std::string& status);

    // Answers, signatures and the outgoing journal.
    bool saveOutgoingTitle(int64_t docId, const std::string& role, const std::vector<uint8_t>& xml);
    std::vector<uint8_t> outgoingTitle(int64_t docId, const std::string& role);
    bool saveSignature(int64_t docId, const std::string& role, const std::vector<uint8_t>& cms,
                       const std::string& certThumbprint, const std::string& certSubject);
    std::vector<uint8_t> signature(int64_t docId, const std::string& role);
    int64_t logUnformalizedSent(const UnformalizedSentEntry& entry);
    std::vector<UnformalizedSentEntry> listUnformalizedSent(int limit);
    std::vector<JournalEntry> journal(int limit);

    // Receipts and exports.
    int64_t saveReceipt(int64_t docId, const ReceiptSnapshot& snapshot, const std::string& state);
    std::optional<ReceiptSnapshot> loadReceipt(int64_t docId);
    // The id of the document's receipt row; 0 when there is none or no database.
    int64_t receiptIdOf(int64_t docId);
    bool markReceiptSigned(int64_t docId, int64_t signedAt);
    bool isReceiptDelivered(int64_t docId);
    bool exportExists(const std::string& target, const std::string& payloadHash);
    bool logExport(int64_t receiptId, const std::string& target, const std::string& status,
                   const std::string& payloadHash, const std::string& ack, const std::string& error);

    // Counterparties, items and supplier mappings.
    std::vector<CatalogItem> searchItems(const std::string& query, int limit);
    std::vector<ItemCandidate> findItems(const ItemQuery& query);
    // The first of findItems(query) of every query where it is sure, with
    // unitRatio(...) of the query; each statement is prepared once for all.
    std::vector<SureMatch> sureItems(const std::vector<ItemQuery>& queries);
    std::optional<CatalogItem> item(const std::string& ref);
    // Whether item(ref) finds an item for each of refs, in their order, in
    // one statement.
    std::vector<bool> existingItems(const std::vector<std::string>& refs);
    std::string insertItem(const CatalogItem& item);
    bool updateItem(const CatalogItem& item);
    bool deleteItem(const std::string& ref);
    int64_t upsertCounterparty(const PartyInfo& party);
    int checkModeFor(const PartyInfo& party);
    bool setCheckMode(const PartyInfo& party, int mode);
    bool saveSupplierMapping(const std::string& supplierInn, const std::string& supplierSku,
                             const std::string& gtin, const std::string& itemRef, double unitRatio);
    double unitRatio(const std::string& supplierInn, const std::string& supplierSku, const std::string& gtin);

    // One stored code of a receipt line with its source word.
    struct StoredCode {
        std::string gtin;
        std::string serial;
        std::string source;
        bool operator==(const StoredCode&) const = default;
    };

    // What a connection knows of the last receipt it wrote or read, so that
    // saving it again writes only what changed (a scan adds one code to one
    // line).
    struct CachedLine {
        int64_t id = 0;
        ReceiptLine line; // stored columns and code lists as last saved
        std::vector<StoredCode> codes;
    };
    struct CachedReceipt {
        int64_t docId = 0;
        int64_t receiptId = 0;
        std::vector<CachedLine> lines;
        std::vector<Discrepancy> discrepancies;
        std::vector<int64_t> discrepancyIds; // the stored row of each, in the same order; empty: unknown
    };
    // The document's receipt as this connection last read or wrote it, taken
    // out; none when it holds another one.
    std::optional<CachedReceipt> takeReceiptImage(int64_t docId);
    // A receipt as another connection to the same file read it (a document
    // read on another thread), so that the next save over this one writes
    // only what changed since, not every line and code again.
    void adoptReceiptImage(CachedReceipt image);

private:
    friend class Transaction;
    struct ReaderTag {};
    LocalDatabase(const std::string& path, ReaderTag);
    LocalDatabase(const std::string& path, int openFlags);

    // Reads the file's header and schema; false (and lastError set) when it
    // is not a database SQLite can read.
    bool readable();

    // Runs a writing statement; on failure keeps SQLite's message.
    bool run(Statement& statement);
    void noteError(const char* fallback);

    // The receipt's lines written whole, or only what changed since the image.
    bool writeReceiptLines(int64_t receiptId, const ReceiptSnapshot& snapshot, CachedReceipt& image);
    bool patchReceiptLines(int64_t receiptId, const ReceiptSnapshot& snapshot, CachedReceipt& before,
                           CachedReceipt& image, bool& stale);
    bool insertReceiptLine(int64_t receiptId, const ReceiptLine& line, CachedLine& cached);
    // The receipt's discrepancies written whole, or only those that changed
    // since the image, in their rows.
    bool writeDiscrepancies(int64_t receiptId, const std::vector<Discrepancy>& now, CachedReceipt& image);
    bool patchDiscrepancies(int64_t receiptId, const std::vector<Discrepancy>& now,
                            const CachedReceipt& before, CachedReceipt& image, bool& stale);

    sqlite3* db_ = nullptr;
    // Numbers the connections of this process, for their content marks.
    uint64_t connectionNumber_ = 0;
    std::string lastError_;
    // Names this connection's answer claims.
    std::string claimOwner_;
    // The last receipt this connection wrote or read (see CachedReceipt).
    std::optional<CachedReceipt> receiptImage_;
};

} // namespace edo

namespace edo {

// Holds a document's answer claim for as long as it lives.
class AnswerClaimHold {
public:
    AnswerClaimHold(LocalDatabase& database, int64_t docId, const std::vector<std::string>& answerable)
        : database_(database), docId_(docId), result_(database.claimAnswer(docId, answerable)) {}
    ~AnswerClaimHold() {
        if (result_ == AnswerClaim::Claimed)
            database_.releaseAnswer(docId_);
    }
    AnswerClaimHold(const AnswerClaimHold&) = delete;
    AnswerClaimHold& operator=(const AnswerClaimHold&) = delete;

    AnswerClaim result() const { return result_; }

private:
    LocalDatabase& database_;
    int64_t docId_;
    AnswerClaim result_;
};

} // namespace edo
