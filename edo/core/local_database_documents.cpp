// Received documents (edo_document) and incoming unformalized files (edo_file_in).
#include <algorithm>
#include <cstdlib>

#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/local_database_internal.h"
#include "edo/core/status_words.h"

namespace edo {

namespace {

// The listed columns of a document (read by readListedDocument) and their tables.
const char* const kDocumentColumns =
    "SELECT d.id,d.operator_doc_id,d.operator_id,d.type,d.direction,d.number,d.doc_date,d.status,"
    "d.received_at,d.deadline_at,d.line_count,d.has_marking,IFNULL(c.inn,''),IFNULL(c.kpp,''),"
    "IFNULL(c.name,''),IFNULL(c.edo_id,'')";
// The left join keeps documents whose counterparty_id is NULL; the IFNULL columns then give empty
// strings for the seller. The trailing blank lets callers append WHERE or ORDER BY directly.
const char* const kDocumentTables =
    " FROM edo_document d LEFT JOIN counterparty c ON c.id=d.counterparty_id ";

// Three working days (Monday to Friday, UTC calendar) after the moment,
// keeping its time of day.
int64_t acceptanceDeadline(int64_t from) {
    // The starting day itself is not counted. From a Thursday at 10:00, Friday is the first day,
    // Saturday and Sunday are stepped over, Monday is the second and Tuesday the third, so the
    // result is Tuesday at 10:00.
    int64_t moment = from;
    int counted = 0;
    while (counted < 3) {
        moment += 86400;
        // Division truncates towards zero, so a moment before 1970 that is not on a day boundary
        // must go one day lower: -1 / 86400 gives 0, while the moment lies in day -1.
        int64_t days = moment / 86400;
        if (moment < 0 && moment % 86400 != 0)
            --days;
        // Day 0, 1 January 1970, was a Thursday, so adding 4 makes 0 Sunday and 6 Saturday: day 2
        // gives (2 + 4) % 7 = 6. The second + 7 and % 7 keep the result within 0 to 6 for negative
        // days.
        const int64_t weekday = ((days + 4) % 7 + 7) % 7;
        if (weekday != 0 && weekday != 6)
            ++counted;
    }
    return moment;
}

// incomingFileRow reads these columns by position, so the order here and the indexes there must
// change together. Content is selected only as a yes or no, which keeps file bodies out of the
// listings.
const char* const kFileColumns =
    "SELECT id,operator_id,operator_doc_id,sender_name,sender_inn,sender_edo_id,title,"
    "file_name,number,doc_date,sign_requested,status,received_at,content IS NOT NULL "
    "FROM edo_file_in ";

StoredIncomingFile incomingFileRow(const Statement& row) {
    StoredIncomingFile file;
    file.id = row.columnInt64(0);
    file.operatorId = row.columnText(1);
    file.operatorDocId = row.columnText(2);
    file.senderName = row.columnText(3);
    file.senderInn = row.columnText(4);
    file.senderEdoId = row.columnText(5);
    file.title = row.columnText(6);
    file.fileName = row.columnText(7);
    file.number = row.columnText(8);
    file.docDate = row.columnInt64(9);
    file.signRequested = row.columnInt64(10) != 0;
    file.status = row.columnText(11);
    file.receivedAt = row.columnInt64(12);
    file.hasContent = row.columnInt64(13) != 0;
    return file;
}

// Signed and rejected are final and rank 2; any other word, an empty one included, ranks 1.
// upsertIncomingFile replaces a status only by a higher rank, so neither final status overwrites
// the other.
int fileStatusRank(const std::string& status) {
    return status == kStatusSigned || status == kStatusRejected ? 2 : 1;
}

} // namespace

// Expects the sixteen columns 0 to 15 in the order of kDocumentColumns. The query in
// listDocumentEntries spells out the same order by itself, so a column added or moved has to be
// changed in both queries and here.
StoredDocument readListedDocument(const Statement& row) {
    StoredDocument doc;
    doc.id = row.columnInt64(0);
    doc.operatorDocId = row.columnText(1);
    doc.operatorId = row.columnText(2);
    doc.type = documentKindFromType(row.columnText(3));
    doc.direction = row.columnText(4) == "in";
    doc.number = row.columnText(5);
    doc.docDate = row.columnInt64(6);
    doc.status = row.columnText(7);
    doc.receivedAt = row.columnInt64(8);
    doc.deadlineAt = row.columnInt64(9);
    doc.lineCount = static_cast<int>(row.columnInt64(10));
    doc.hasMarking = row.columnInt64(11) != 0;
    doc.counterparty.inn = row.columnText(12);
    doc.counterparty.kpp = row.columnText(13);
    doc.counterparty.name = row.columnText(14);
    doc.counterparty.edoId = row.columnText(15);
    return doc;
}

// Columns 16 to 19 follow those of readListedDocument and come only from the query in
// listDocumentEntries; a row selected with kDocumentColumns is too short for this.
DocumentListEntry readDocumentListEntry(const Statement& row) {
    DocumentListEntry entry;
    entry.document = readListedDocument(row);
    entry.buyerSigned = row.columnInt64(16) != 0;
    entry.cancelOffer = row.columnText(17);
    entry.archived = row.columnInt64(18) != 0;
    entry.sinksMarked = row.columnInt64(19) != 0;
    return entry;
}

// Returns the row id, or 0 on failure with the reason in `status`. A document already stored is no
// failure: its id comes back, nothing in it is updated, and `inserted` stays false, which is how a
// caller tells the two successes apart.
int64_t LocalDatabase::saveIncomingDocument(const std::string& operatorId, const std::string& operatorDocId,
                                            const UpdDocument& document,
                                            const std::vector<uint8_t>& sellerSignature, OpStatus& status,
                                            bool* inserted) {
    status.clear();
    if (inserted)
        *inserted = false;
    if (!db_) {
        setStatus(status, CodeNotPossible, "База не открыта.", "");
        return 0;
    }
    // Outside a transaction a document already there is found without taking
    // the write lock; inside one (a batch) the look-up below answers alone.
    if (sqlite3_get_autocommit(db_) != 0) {
        if (const int64_t existing = documentId(operatorId, operatorDocId))
            return existing;
    }

    // The counterparty, the document, the seller's signature and the audit
    // row are stored together or not at all, so a later synchronisation can
    // store the document again instead of finding half of it.
    Transaction transaction(*this);
    // Every failure from here on leaves through this, so that no partly written document remains
    // and the caller gets both a message and the database's own error text.
    auto fail = [&]() -> int64_t {
        transaction.rollback();
        setStatus(status, CodeNotPossible, "Документ не сохранён.", lastError_);
        return 0;
    };
    if (!transaction.begun())
        return fail();
    // Another program on the same data folder may have stored it since the
    // look-up above; inside the transaction the answer is final.
    if (const int64_t existing = documentId(operatorId, operatorDocId))
        return existing;

    // Either an INN or a name is enough to store a counterparty. With neither, id 0 is a valid
    // outcome; with one of them, 0 means that the upsert failed, hence the double condition below.
    const bool hasSeller = !document.seller.inn.empty() || !document.seller.name.empty();
    const int64_t counterpartyId = hasSeller ? upsertCounterparty(document.seller) : 0;
    if (hasSeller && counterpartyId == 0)
        return fail();

    const int marked = document.markedLineCount();
    // One reading of the clock serves both received_at and the deadline, so the deadline is
    // exactly three working days after the stored time of receipt.
    const int64_t moment = now();
    // Only a document with marked lines gets a deadline. 0 means none, and waitingCounts relies on
    // that when it tests deadline_at>0.
    const int64_t deadline = marked > 0 ? acceptanceDeadline(moment) : 0;

    // Direction and status are fixed in the text: a new document always starts as 'received', one
    // of the statuses that listDocumentEntries shows regardless of its limit.
    Statement insert(db_,
                     "INSERT INTO edo_document(operator_id,operator_doc_id,type,direction,number,doc_date,"
                     "counterparty_id,raw_xml,encoding,format_version,line_count,has_marking,status,"
                     "deadline_at,received_at) VALUES(?1,?2,?3,'in',?4,?5,?6,?7,?8,?9,?10,?11,'received',"
                     "?12,?13);");
    insert.bindText(1, operatorId).bindText(2, operatorDocId).bindText(3, documentTypeWord(document.kind));
    insert.bindText(4, document.number).bindInt64(5, document.date);
    // A seller without INN and name has no counterparty row: NULL, which the
    // foreign key accepts, rather than an id 0 that it refuses.
    if (counterpartyId > 0)
        insert.bindInt64(6, counterpartyId);
    else
        insert.bindNull(6);
    insert.bindBlob(7, document.rawXml).bindText(8, document.encoding).bindText(9, document.formatVersion);
    insert.bindInt64(10, static_cast<int64_t>(document.lines.size())).bindInt64(11, marked > 0 ? 1 : 0);
    insert.bindInt64(12, deadline).bindInt64(13, moment);
    if (!run(insert))
        return fail();
    // Read straight after the insert, because any further insert on this connection, such as a
    // signature or an audit row, would replace the value.
    const int64_t id = sqlite3_last_insert_rowid(db_);

    // A missing seller's signature is accepted and simply not stored; a signature that is given
    // but cannot be saved undoes the whole document.
    if (!sellerSignature.empty() && !saveSignature(id, "seller", sellerSignature, "", ""))
        return fail();
    if (!audit("document", id, "received", "", document.number))
        return fail();
    if (!transaction.commit())
        return fail();
    // Set only once the commit has succeeded, so a document that was rolled back is not reported
    // as new.
    if (inserted)
        *inserted = true;
    return id;
}

// 0 stands for "not found". saveIncomingDocument uses the result directly as a condition, so a
// real document must never have the id 0.
int64_t LocalDatabase::documentId(const std::string& operatorId, const std::string& operatorDocId) {
    Statement select(db_, "SELECT id FROM edo_document WHERE operator_id=?1 AND operator_doc_id=?2;");
    select.bindText(1, operatorId).bindText(2, operatorDocId);
    return select.step() ? select.columnInt64(0) : 0;
}

// The result runs parallel to the input, with 0 for an unknown document. If only "a" is stored,
// under id 7, then {"a","b","a"} gives {7,0,7}.
std::vector<int64_t> LocalDatabase::documentIds(const std::string& operatorId,
                                                const std::vector<std::string>& operatorDocIds) {
    std::vector<int64_t> ids(operatorDocIds.size(), 0);
    if (!db_ || operatorDocIds.empty())
        return ids;
    // One read transaction around the loop spares each look-up from starting its own.
    const ReadTransaction reading(db_);
    Statement select(db_, "SELECT id FROM edo_document WHERE operator_id=?1 AND operator_doc_id=?2;");
    for (size_t i = 0; i < operatorDocIds.size(); ++i) {
        select.bindText(1, operatorId).bindText(2, operatorDocIds[i]);
        ids[i] = select.step() ? select.columnInt64(0) : 0;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so
        // without this the second look-up could not take its document id.
        select.reset();
    }
    return ids;
}

// An empty filter lists every status. Only the 500 most recently received documents come back, so
// the size of the result is not a count; countDocuments gives that.
std::vector<StoredDocument> LocalDatabase::listDocuments(const std::string& statusFilter) {
    std::vector<StoredDocument> documents;
    if (!db_)
        return documents;
    std::string sql = std::string(kDocumentColumns) + kDocumentTables;
    // Parameter ?1 exists only when this clause is added, which is why the binding below repeats
    // the same condition.
    if (!statusFilter.empty())
        sql += "WHERE d.status=?1 ";
    sql += "ORDER BY d.received_at DESC LIMIT 500;";
    Statement select(db_, sql);
    if (!statusFilter.empty())
        select.bindText(1, statusFilter);
    while (select.step())
        documents.push_back(readListedDocument(select));
    return documents;
}

std::optional<StoredDocument> LocalDatabase::document(int64_t id) {
    Statement select(db_, std::string(kDocumentColumns) + kDocumentTables + "WHERE d.id=?1;");
    select.bindInt64(1, id);
    if (!select.step())
        return std::nullopt;
    return readListedDocument(select);
}

int LocalDatabase::countDocuments(const std::string& status) {
    Statement select(db_, "SELECT COUNT(*) FROM edo_document WHERE status=?1;");
    select.bindText(1, status);
    return select.step() ? static_cast<int>(select.columnInt64(0)) : 0;
}

bool LocalDatabase::hasDocuments(const std::string& operatorId) {
    if (!db_)
        return false;
    // EXISTS stops at the first matching row and yields one row holding 0 or 1, so the cost does
    // not grow with the number of documents.
    Statement select(db_, "SELECT EXISTS(SELECT 1 FROM edo_document WHERE operator_id=?1);");
    select.bindText(1, operatorId);
    return select.step() && select.columnInt64(0) != 0;
}

// Entries are handed to `take` one by one, newest first, while the query is still running. `limit`
// bounds only the newest part: with a limit of 100 and 3 older waiting documents, 103 entries
// arrive.
void LocalDatabase::listDocumentEntries(const std::string& operatorId, int limit,
                                        const std::string& cancelKeyPrefix,
                                        const std::vector<std::string>& sinkKeyPrefixes,
                                        const std::function<void(DocumentListEntry&& entry)>& take) {
    if (!db_)
        return;
    // The newest `limit` of the account, from the time-led list index read
    // backwards as far as they reach, and every waiting document of the
    // account, from the status-led list index: both indexes hold every
    // listed column, so no row of the table (which shares its page with the
    // start of the document's XML) is read, and what is read is what is
    // shown, however many documents are stored. The "+" keep SQLite from
    // reaching the documents through the account's indexes, which would read
    // each row from the table. The seller and the flags are read per shown
    // row only.
    const char* const listed = "id,operator_doc_id,operator_id,type,direction,number,doc_date,status,"
                               "received_at,deadline_at,line_count,has_marking,counterparty_id";
    // An empty operatorId means all accounts, and ?1 is then absent from the text. Binding it
    // below still works, because SQLite counts parameters up to the highest number used, and ?2
    // and ?3 are present in any case.
    const std::string ofAccount = operatorId.empty() ? "" : " AND +d.operator_id=?1";
    // A document counts as marked only if every prefix has its setting. Two prefixes give "1 AND
    // EXISTS(...?4||l.id) AND EXISTS(...?5||l.id)"; with none, the bare "1" makes each signed or
    // completed document count as marked. The binding loop below must start at the same number 4.
    std::string sinks = "1";
    for (size_t i = 0; i < sinkKeyPrefixes.size(); ++i)
        sinks += " AND EXISTS(SELECT 1 FROM setting WHERE key=?" + std::to_string(i + 4) + "||l.id)";
    // UNION drops repeats, so a waiting document that is also among the newest appears once. The
    // inner SELECT * is needed because SQLite does not allow ORDER BY and LIMIT directly on one
    // member of a UNION. Settings are found by prefix plus document id. The archived flag holds
    // for a signed receipt or a 'delivered' audit row, and both last flags are 0 unless the
    // document is signed or completed.
    const std::string sql =
        "SELECT l.id,l.operator_doc_id,l.operator_id,l.type,l.direction,l.number,l.doc_date,l.status,"
        "l.received_at,l.deadline_at,l.line_count,l.has_marking,IFNULL(c.inn,''),IFNULL(c.kpp,''),"
        "IFNULL(c.name,''),IFNULL(c.edo_id,''),"
        "EXISTS(SELECT 1 FROM edo_signature s WHERE s.doc_id=l.id AND s.role='buyer'),"
        "IFNULL((SELECT value FROM setting WHERE key=?3||l.id),''),"
        "CASE WHEN l.status IN ('signed','completed') THEN "
        "EXISTS(SELECT 1 FROM receipt r WHERE r.doc_id=l.id AND r.state='signed') OR "
        "EXISTS(SELECT 1 FROM audit_log a WHERE a.entity='receipt' AND a.entity_id=l.id AND "
        "a.action='delivered') ELSE 0 END,"
        "CASE WHEN l.status IN ('signed','completed') THEN " +
        sinks + " ELSE 0 END FROM (SELECT * FROM (SELECT " + listed + " FROM edo_document d WHERE 1" +
        ofAccount + " ORDER BY d.received_at DESC, d.id DESC LIMIT ?2) UNION SELECT " + listed +
        " FROM edo_document d WHERE d.status IN ('received','to_accept','discrepancy')" + ofAccount +
        ") l LEFT JOIN counterparty c ON c.id=l.counterparty_id ORDER BY l.received_at DESC, l.id DESC;";
    Statement select(db_, sql);
    select.bindText(1, operatorId).bindInt64(2, limit).bindText(3, cancelKeyPrefix);
    for (size_t i = 0; i < sinkKeyPrefixes.size(); ++i)
        select.bindText(static_cast<int>(i) + 4, sinkKeyPrefixes[i]);
    while (select.step())
        take(readDocumentListEntry(select));
}

// Only operators with something waiting get an entry. Urgent means less than a day left or already
// overdue: with `at` 1000000, deadlines 1086399 and 900000 are urgent, while 1086400 is merely
// dated. Urgent documents are therefore also part of `dated`.
std::map<std::string, WaitingCounts> LocalDatabase::waitingCounts(int64_t at) {
    std::map<std::string, WaitingCounts> counts;
    if (!db_)
        return counts;
    // One status at a time: the covering index then gives each status's rows
    // already ordered by operator, and the counts need no sorting (this runs
    // before the window's first frame).
    Statement documents(db_, "SELECT operator_id,COUNT(*),COUNT(*) FILTER (WHERE deadline_at>0 AND "
                             "deadline_at-?1<86400),COUNT(*) FILTER (WHERE deadline_at>0) FROM edo_document "
                             "WHERE status=?2 GROUP BY operator_id;");
    for (const std::string& status : unansweredStatuses()) {
        // The statement is reused for each status, and the reset must come before the new
        // bindings.
        documents.reset();
        documents.bindInt64(1, at).bindText(2, status);
        while (documents.step()) {
            // An operator may turn up once per status, so the numbers are added to what earlier
            // passes left in the map.
            WaitingCounts& count = counts[documents.columnText(0)];
            count.documents += static_cast<int>(documents.columnInt64(1));
            count.urgent += static_cast<int>(documents.columnInt64(2));
            count.dated += static_cast<int>(documents.columnInt64(3));
        }
    }
    // Received files that need no signature are not waiting for anything and stay out of the
    // count.
    Statement files(db_, "SELECT operator_id,COUNT(*) FROM edo_file_in WHERE status='received' AND "
                         "sign_requested=1 GROUP BY operator_id;");
    // Grouping gives one row per operator, so plain assignment is enough here. An operator with
    // files but no waiting documents gets its entry at this point.
    while (files.step())
        counts[files.columnText(0)].files = static_cast<int>(files.columnInt64(1));
    return counts;
}

std::vector<LocalDatabase::DocumentSender> LocalDatabase::documentSenders(const std::string& operatorId) {
    std::vector<DocumentSender> senders;
    if (!db_)
        return senders;
    // The inner join leaves out documents without a counterparty. Grouping by counterparty lists
    // each sender once, with the time of its latest document, and an empty operatorId takes in all
    // accounts.
    Statement select(
        db_, "SELECT c.inn,IFNULL(c.kpp,''),c.name,IFNULL(c.edo_id,''),MAX(d.received_at) AS last "
             "FROM edo_document d JOIN counterparty c ON c.id=d.counterparty_id WHERE "
             "d.direction='in' AND (?1='' OR d.operator_id=?1) GROUP BY c.id ORDER BY last DESC,c.name;");
    select.bindText(1, operatorId);
    while (select.step()) {
        DocumentSender sender;
        sender.party.inn = select.columnText(0);
        sender.party.kpp = select.columnText(1);
        sender.party.name = select.columnText(2);
        sender.party.edoId = select.columnText(3);
        sender.lastReceivedAt = select.columnInt64(4);
        senders.push_back(std::move(sender));
    }
    return senders;
}

// Gives the stored bytes undecoded, together with the name of their encoding. For an unknown id
// neither output is touched; a failure after that leaves `xml` empty, though `encoding` is already
// set, so the return value has to be checked.
bool LocalDatabase::documentXml(int64_t id, std::vector<uint8_t>& xml, std::string& encoding) {
    // The text is read straight into `xml`: a large title taken as a column
    // value would first be put together in a buffer of SQLite's own and then
    // copied.
    Statement select(db_, "SELECT encoding FROM edo_document WHERE id=?1;");
    select.bindInt64(1, id);
    if (!select.step())
        return false;
    encoding = select.columnText(0);
    xml.clear();
    sqlite3_blob* blob = nullptr;
    // The 0 before the handle asks for read-only access. Opening fails if the row is gone or
    // raw_xml is NULL; closing a null handle is a harmless no-op.
    if (sqlite3_blob_open(db_, "main", "edo_document", "raw_xml", id, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return false;
    }
    xml.resize(static_cast<size_t>(sqlite3_blob_bytes(blob)));
    const bool read = sqlite3_blob_read(blob, xml.data(), static_cast<int>(xml.size()), 0) == SQLITE_OK;
    // The handle is closed before the outcome is looked at, so it is released after a failed read
    // too.
    sqlite3_blob_close(blob);
    if (!read)
        xml.clear();
    return read;
}

// Number and date are written as a pair as soon as either is missing: a stored number "15" with
// date 0 has both replaced. A document that already has both is left alone, and the result is
// still true, because matching no row is not an error.
bool LocalDatabase::fillDocumentNumber(int64_t id, const std::string& number, int64_t date) {
    if (!db_ || id <= 0)
        return false;
    Statement update(db_, "UPDATE edo_document SET number=?2,doc_date=?3 WHERE id=?1 AND "
                          "(number IS NULL OR number='' OR doc_date IS NULL OR doc_date=0);");
    update.bindInt64(1, id).bindText(2, number).bindInt64(3, date);
    return run(update);
}

// Sets the status whatever the present one is. Where the change depends on the current status,
// changeDocumentStatus makes the check and the change in one step.
bool LocalDatabase::setDocumentStatus(int64_t id, const std::string& status) {
    // The status and its audit row go together: the status repair at start-up
    // relies on the audit trail.
    Transaction transaction(*this);
    if (!transaction.begun())
        return false;
    Statement update(db_, "UPDATE edo_document SET status=?2 WHERE id=?1;");
    update.bindInt64(1, id).bindText(2, status);
    if (!run(update) || !audit("document", id, "status:" + status, "", ""))
        return false;
    return transaction.commit();
}

// The check and the change are a single UPDATE, so no other writer can alter the status between
// them. Refused means that the document is in none of the expected statuses or does not exist;
// Failed means a database error.
StatusChange LocalDatabase::changeDocumentStatus(int64_t id, const std::vector<std::string>& expected,
                                                 const std::string& status) {
    Transaction transaction(*this);
    if (!transaction.begun())
        return StatusChange::Failed;
    // Two expected statuses give "IN (?3,?4)", since ?1 and ?2 are the id and the new status. An
    // empty list gives "IN ()", which SQLite accepts and which matches nothing, so the change is
    // refused.
    std::string sql = "UPDATE edo_document SET status=?2 WHERE id=?1 AND status IN (";
    for (size_t i = 0; i < expected.size(); ++i)
        sql += (i == 0 ? "?" : ",?") + std::to_string(i + 3);
    sql += ");";
    Statement update(db_, sql);
    update.bindInt64(1, id).bindText(2, status);
    for (size_t i = 0; i < expected.size(); ++i)
        update.bindText(static_cast<int>(i + 3), expected[i]);
    if (!run(update))
        return StatusChange::Failed;
    // Has to be read before the audit row is written, as that insert would replace the count of
    // changed rows.
    if (sqlite3_changes(db_) == 0)
        return StatusChange::Refused;
    if (!audit("document", id, "status:" + status, "", "") || !transaction.commit())
        return StatusChange::Failed;
    return StatusChange::Applied;
}

namespace {

// One key per document, such as "answer_claim:42", so a document can hold only one claim at a
// time. claimAnswer and releaseAnswer must build it alike.
std::string answerClaimKey(int64_t docId) {
    return "answer_claim:" + std::to_string(docId);
}

} // namespace

// Reserves a document for one program while it answers. Answered covers an unknown document, a
// status outside `answerable` and a claim still held by another owner. The same owner may claim
// again, which renews the time.
AnswerClaim LocalDatabase::claimAnswer(int64_t docId, const std::vector<std::string>& answerable) {
    // BEGIN IMMEDIATE: the claims of two programs are taken one after the other.
    Transaction transaction(*this);
    if (!transaction.begun())
        return AnswerClaim::Failed;
    Statement select(db_, "SELECT status FROM edo_document WHERE id=?1;");
    select.bindInt64(1, docId);
    if (!select.step())
        return AnswerClaim::Answered;
    const std::string stored = select.columnText(0);
    if (std::find(answerable.begin(), answerable.end(), stored) == answerable.end())
        return AnswerClaim::Answered;
    // The claim is the owner's name and the time it was taken.
    const std::string key = answerClaimKey(docId);
    // No stored claim gives an empty string without a blank, and the document is free. The name
    // runs up to the first blank and is compared whole, so claimOwner_ must not contain a blank
    // itself.
    const std::string held = setting(key, "");
    const size_t blank = held.find(' ');
    if (blank != std::string::npos && held.compare(0, blank, claimOwner_) != 0) {
        // A claim left behind by a program that stopped does not block for good: once its age
        // reaches kAnswerClaimSeconds another owner may take over. A time that cannot be read
        // parses as 0 and so counts as long expired.
        const int64_t since = std::strtoll(held.c_str() + blank + 1, nullptr, 10);
        if (now() - since < kAnswerClaimSeconds)
            return AnswerClaim::Answered;
    }
    // The claim counts only after the commit; until then a competing program waits for the write
    // lock and afterwards reads the new owner.
    if (!setSetting(key, claimOwner_ + " " + std::to_string(now())) || !transaction.commit())
        return AnswerClaim::Failed;
    return AnswerClaim::Claimed;
}

void LocalDatabase::releaseAnswer(int64_t docId) {
    // Only the caller's own claim is removed, so one that expired and was taken over by another
    // program survives. The blank is part of the comparison: owner "pc1" looks for "pc1 " and does
    // not match "pc12 ...".
    Statement remove(db_, "DELETE FROM setting WHERE key=?1 AND substr(value,1,?3)=?2;");
    remove.bindText(1, answerClaimKey(docId))
        .bindText(2, claimOwner_ + " ")
        .bindInt64(3, static_cast<int64_t>(claimOwner_.size() + 1));
    // The result is not passed on. If the delete fails, the claim simply runs out by age.
    run(remove);
}

// Returns the id of the stored or new row, or 0 if the insert fails. For a known file only the
// status can change, and only upwards: received becomes signed, but a later record saying received
// leaves signed in place. Its other fields stay as first stored.
int64_t LocalDatabase::upsertIncomingFile(const StoredIncomingFile& record, bool& isNew) {
    isNew = false;
    if (!db_)
        return 0;
    {
        Statement select(db_,
                         "SELECT id,status FROM edo_file_in WHERE operator_id=?1 AND operator_doc_id=?2;");
        select.bindText(1, record.operatorId).bindText(2, record.operatorDocId);
        if (select.step()) {
            const int64_t id = select.columnInt64(0);
            if (fileStatusRank(select.columnText(1)) < fileStatusRank(record.status)) {
                Statement update(db_, "UPDATE edo_file_in SET status=?2 WHERE id=?1;");
                update.bindInt64(1, id).bindText(2, record.status);
                run(update);
            }
            return id;
        }
    }
    Statement insert(
        db_, "INSERT INTO edo_file_in(operator_id,operator_doc_id,sender_name,sender_inn,sender_edo_id,"
             "title,file_name,number,doc_date,sign_requested,status,received_at) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12);");
    insert.bindText(1, record.operatorId).bindText(2, record.operatorDocId).bindText(3, record.senderName);
    insert.bindText(4, record.senderInn).bindText(5, record.senderEdoId).bindText(6, record.title);
    insert.bindText(7, record.fileName).bindText(8, record.number).bindInt64(9, record.docDate);
    insert.bindInt64(10, record.signRequested ? 1 : 0);
    // A record without a status starts as received, and one without a time of receipt takes the
    // current time, so the sorting in listIncomingFiles has a value to work with.
    insert.bindText(11, record.status.empty() ? std::string(kStatusReceived) : record.status);
    insert.bindInt64(12, record.receivedAt > 0 ? record.receivedAt : now());
    if (!run(insert))
        return 0;
    // Set only after the insert has succeeded; known files and failures both leave it false.
    isNew = true;
    return sqlite3_last_insert_rowid(db_);
}

std::optional<StoredIncomingFile> LocalDatabase::incomingFile(int64_t id) {
    Statement select(db_, std::string(kFileColumns) + "WHERE id=?1;");
    select.bindInt64(1, id);
    if (!select.step())
        return std::nullopt;
    return incomingFileRow(select);
}

std::vector<StoredIncomingFile> LocalDatabase::listIncomingFiles(int limit) {
    std::vector<StoredIncomingFile> files;
    Statement select(db_, std::string(kFileColumns) + "ORDER BY received_at DESC, id DESC LIMIT ?1;");
    // A limit of zero or less means 200 rather than no limit. Files received in the same second
    // are ordered by id, newest first.
    select.bindInt64(1, limit > 0 ? limit : 200);
    while (select.step())
        files.push_back(incomingFileRow(select));
    return files;
}

std::vector<uint8_t> LocalDatabase::incomingFileContent(int64_t id) {
    Statement select(db_, "SELECT content FROM edo_file_in WHERE id=?1;");
    select.bindInt64(1, id);
    // An empty result can mean an unknown file, content not stored yet or a file of no bytes; the
    // hasContent flag of incomingFile tells whether content is stored.
    return select.step() ? select.columnBlob(0) : std::vector<uint8_t>{};
}

bool LocalDatabase::storeIncomingFileContent(int64_t id, const std::vector<uint8_t>& content,
                                             const std::string& fileName) {
    // Without a new name the stored one is kept. Parameter ?3 exists only in the second statement,
    // so it is bound under the same condition.
    Statement update(db_, fileName.empty() ? "UPDATE edo_file_in SET content=?2 WHERE id=?1;"
                                           : "UPDATE edo_file_in SET content=?2,file_name=?3 WHERE id=?1;");
    update.bindInt64(1, id).bindBlob(2, content);
    if (!fileName.empty())
        update.bindText(3, fileName);
    return run(update);
}

// Writes the status without comparing ranks, so unlike upsertIncomingFile it can also replace a
// final status.
bool LocalDatabase::setIncomingFileStatus(int64_t id, const std::string& status) {
    Statement update(db_, "UPDATE edo_file_in SET status=?2 WHERE id=?1;");
    update.bindInt64(1, id).bindText(2, status);
    return run(update);
}

} // namespace edo
