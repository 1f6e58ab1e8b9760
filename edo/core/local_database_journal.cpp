// Answer titles, signatures, sent unformalized documents and the outgoing journal.
#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/local_database_internal.h"

namespace edo {

// Keeps what was sent or answered and reads it back, down to one merged journal. Titles and
// signatures are only ever inserted here, and their readers take the highest id for a document and
// role, so a later save supersedes an earlier one without deleting it. Rows written by
// logUnformalizedSent come back through both listUnformalizedSent and journal, which joins them
// with events from the audit log. Columns are read by position, so a select list and the indexes
// below it must change together.
bool LocalDatabase::saveOutgoingTitle(int64_t docId, const std::string& role,
                                      const std::vector<uint8_t>& xml) {
    Statement insert(db_, "INSERT INTO edo_outgoing_title(doc_id,role,xml,created_at) VALUES(?1,?2,?3,?4);");
    insert.bindInt64(1, docId).bindText(2, role).bindBlob(3, xml).bindInt64(4, now());
    return run(insert);
}

std::vector<uint8_t> LocalDatabase::outgoingTitle(int64_t docId, const std::string& role) {
    Statement select(
        db_, "SELECT xml FROM edo_outgoing_title WHERE doc_id=?1 AND role=?2 ORDER BY id DESC LIMIT 1;");
    select.bindInt64(1, docId).bindText(2, role);
    // With no row the result is an empty vector, not an error, so a caller has to test for
    // emptiness.
    return select.step() ? select.columnBlob(0) : std::vector<uint8_t>{};
}

// The signing time stored is the moment of this call; it is not read out of the CMS.
bool LocalDatabase::saveSignature(int64_t docId, const std::string& role, const std::vector<uint8_t>& cms,
                                  const std::string& certThumbprint, const std::string& certSubject) {
    Statement insert(db_, "INSERT INTO edo_signature(doc_id,role,cms,cert_thumbprint,cert_subject,signed_at) "
                          "VALUES(?1,?2,?3,?4,?5,?6);");
    insert.bindInt64(1, docId).bindText(2, role).bindBlob(3, cms).bindText(4, certThumbprint);
    insert.bindText(5, certSubject).bindInt64(6, now());
    return run(insert);
}

std::vector<uint8_t> LocalDatabase::signature(int64_t docId, const std::string& role) {
    Statement select(db_,
                     "SELECT cms FROM edo_signature WHERE doc_id=?1 AND role=?2 ORDER BY id DESC LIMIT 1;");
    select.bindInt64(1, docId).bindText(2, role);
    return select.step() ? select.columnBlob(0) : std::vector<uint8_t>{};
}

// Returns the new row's id, or 0 when the database is not open or the insert fails. The id inside
// the entry is ignored.
int64_t LocalDatabase::logUnformalizedSent(const UnformalizedSentEntry& entry) {
    if (!db_)
        return 0;
    Statement insert(db_,
                     "INSERT INTO edo_unformalized_out(operator_id,operator_doc_id,recipient_edo_id,"
                     "recipient_name,file_name,mime_type,topic,number,doc_date,signed,cert_thumbprint,status,"
                     "error,sent_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14);");
    insert.bindText(1, entry.operatorId).bindText(2, entry.operatorDocId).bindText(3, entry.recipientEdoId);
    insert.bindText(4, entry.recipientName).bindText(5, entry.fileName).bindText(6, entry.mimeType);
    insert.bindText(7, entry.topic).bindText(8, entry.number).bindInt64(9, entry.docDate);
    insert.bindInt64(10, entry.isSigned ? 1 : 0)
        .bindText(11, entry.certThumbprint)
        .bindText(12, entry.status);
    // A positive sentAt is kept; 0 or a negative value becomes the current time, which both lists
    // sort by.
    insert.bindText(13, entry.error).bindInt64(14, entry.sentAt > 0 ? entry.sentAt : now());
    if (!run(insert))
        return 0;
    // SQLite keeps this value per connection, so it must be read before another insert runs on
    // db_.
    return sqlite3_last_insert_rowid(db_);
}

std::vector<UnformalizedSentEntry> LocalDatabase::listUnformalizedSent(int limit) {
    std::vector<UnformalizedSentEntry> entries;
    Statement select(
        db_, "SELECT id,operator_id,operator_doc_id,recipient_edo_id,recipient_name,file_name,mime_type,"
             "topic,number,doc_date,signed,cert_thumbprint,status,error,sent_at FROM "
             "edo_unformalized_out ORDER BY sent_at DESC, id DESC LIMIT ?1;");
    // A limit of 0 or -1 becomes 100; passed on as is, 0 would give no rows and -1 would lift the
    // cap in SQLite.
    select.bindInt64(1, limit > 0 ? limit : 100);
    while (select.step()) {
        UnformalizedSentEntry entry;
        entry.id = select.columnInt64(0);
        entry.operatorId = select.columnText(1);
        entry.operatorDocId = select.columnText(2);
        entry.recipientEdoId = select.columnText(3);
        entry.recipientName = select.columnText(4);
        entry.fileName = select.columnText(5);
        entry.mimeType = select.columnText(6);
        entry.topic = select.columnText(7);
        entry.number = select.columnText(8);
        entry.docDate = select.columnInt64(9);
        entry.isSigned = select.columnInt64(10) != 0;
        entry.certThumbprint = select.columnText(11);
        entry.status = select.columnText(12);
        entry.error = select.columnText(13);
        entry.sentAt = select.columnInt64(14);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<JournalEntry> LocalDatabase::journal(int limit) {
    std::vector<JournalEntry> entries;
    // The three branches must yield the same 13 columns in the same order. The left joins keep an
    // event whose document or counterparty row is gone, with blanks in its place. A rejection
    // counts as successful yet still carries its payload in the error column. The sort names
    // columns by number: 13 is the time, 2 the id, which only breaks ties. The limit cuts the
    // merged list, so a busy source can crowd out the others.
    Statement select(
        db_,
        "SELECT 'file',u.id,0,u.operator_id,IFNULL(u.recipient_name,''),IFNULL(u.recipient_edo_id,''),"
        "CASE WHEN IFNULL(u.topic,'')<>'' THEN u.topic ELSE u.file_name END,'',IFNULL(u.number,''),"
        "IFNULL(u.doc_date,0),u.status='sent',IFNULL(u.error,''),u.sent_at FROM edo_unformalized_out u "
        "UNION ALL "
        "SELECT a.action,a.id,a.entity_id,IFNULL(d.operator_id,''),IFNULL(c.name,''),IFNULL(c.inn,''),'',"
        "IFNULL(d.type,''),IFNULL(d.number,''),IFNULL(d.doc_date,0),(a.action NOT LIKE '%failed'),"
        "CASE WHEN a.action LIKE '%failed' OR a.action='rejected' THEN IFNULL(a.payload,'') ELSE '' END,a.at "
        "FROM audit_log a LEFT JOIN edo_document d ON d.id=a.entity_id LEFT JOIN counterparty c ON "
        "c.id=d.counterparty_id WHERE a.entity='receipt' AND a.action IN ('signed','rejected','resent',"
        "'sign_failed','reject_failed','resend_failed') "
        "UNION ALL "
        "SELECT 'invite',a.id,0,'',IFNULL(a.payload,''),'','Приглашение к обмену','','',0,1,'',a.at "
        "FROM audit_log a WHERE a.entity='invite' AND a.action='sent' "
        "ORDER BY 13 DESC, 2 DESC LIMIT ?1;");
    select.bindInt64(1, limit);
    while (select.step()) {
        JournalEntry entry;
        entry.kind = select.columnText(0);
        // Ids come from two tables, so a file and a signed receipt may both have id 7; only kind
        // and id together identify an entry.
        entry.id = select.columnInt64(1);
        // Zero for files and invitations, which refer to no document row.
        entry.docId = select.columnInt64(2);
        entry.operatorId = select.columnText(3);
        entry.party = select.columnText(4);
        // For a file this is the recipient's EDO id, for a receipt the counterparty's INN, and for
        // an invitation it is empty.
        entry.partyId = select.columnText(5);
        entry.title = select.columnText(6);
        const std::string type = select.columnText(7);
        entry.documentType = type;
        // Only receipt events can carry a type; for other entries the kind name keeps its default.
        if (!type.empty())
            entry.documentKind = documentKindName(documentKindFromType(type));
        entry.number = select.columnText(8);
        entry.docDate = select.columnInt64(9);
        entry.ok = select.columnInt64(10) != 0;
        entry.error = select.columnText(11);
        entry.at = select.columnInt64(12);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace edo
