// Receipts with their lines, marking codes and discrepancies, and the export log.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "edo/core/dates.h"
#include "edo/core/local_database.h"
#include "edo/core/local_database_internal.h"
#include "edo/core/status_words.h"

namespace edo {

namespace {

using StoredCode = LocalDatabase::StoredCode;

// The rows a line's codes become: one per (GTIN, serial), listed codes first.
// A code listed and scanned is "both"; one listed twice or scanned twice
// keeps its own source.
std::vector<StoredCode> codeRows(const ReceiptLine& line) {
    // Rows keep the order of first appearance. With A and B listed and B and C scanned, the result
    // is A "doc", B "both", C "scan".
    std::vector<StoredCode> rows;
    std::map<std::pair<std::string, std::string>, size_t> index;
    auto add = [&](const MarkCode& code, const char* source) {
        // The map holds each pair's position in rows, not a pointer, because rows may reallocate
        // as it grows. A row that has become "both" stays so: either source differs from it and
        // sets "both" again.
        auto [it, inserted] = index.try_emplace({code.gtin, code.serial}, rows.size());
        if (inserted)
            rows.push_back({code.gtin, code.serial, source});
        else if (rows[it->second].source != source)
            rows[it->second].source = "both";
    };
    // Listed codes must go first: callers compare and write the rows in this order.
    for (const MarkCode& code : line.expectedCodes)
        add(code, "doc");
    for (const MarkCode& code : line.scannedCodes)
        add(code, "scan");
    return rows;
}

// Covers the columns that bindLineColumns writes, and leaves the code lists to the caller. A
// column added to the table has to be added here, in storedPart and in bindLineColumns, or a
// change in it alone would not reach the file. The double unitRatio is compared exactly.
bool sameColumns(const ReceiptLine& a, const ReceiptLine& b) {
    return a.lineNo == b.lineNo && a.itemRef == b.itemRef && a.itemName == b.itemName &&
           a.supplierName == b.supplierName && a.supplierSku == b.supplierSku && a.gtin == b.gtin &&
           a.qtyDoc == b.qtyDoc && a.qtyFact == b.qtyFact && a.price == b.price && a.vatRate == b.vatRate &&
           a.unitRatio == b.unitRatio && a.volumeSort == b.volumeSort;
}

// Compares every field that bindDiscrepancy writes, so two equal items would give the same row,
// apart from its id and receipt.
bool sameDiscrepancy(const Discrepancy& x, const Discrepancy& y) {
    return x.lineNo == y.lineNo && x.kind == y.kind && x.delta == y.delta && x.summary == y.summary &&
           x.resolution == y.resolution && x.reason == y.reason && x.user == y.user &&
           x.decidedAt == y.decidedAt;
}

// Order and length count too: the same discrepancies in another order are a change, since
// loadReceipt returns them in row order.
bool sameDiscrepancies(const std::vector<Discrepancy>& a, const std::vector<Discrepancy>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameDiscrepancy);
}

// What the image keeps of a line: the stored columns and the code lists.
ReceiptLine storedPart(const ReceiptLine& line) {
    ReceiptLine kept;
    kept.lineNo = line.lineNo;
    kept.itemRef = line.itemRef;
    kept.itemName = line.itemName;
    kept.supplierName = line.supplierName;
    kept.supplierSku = line.supplierSku;
    kept.gtin = line.gtin;
    kept.qtyDoc = line.qtyDoc;
    kept.qtyFact = line.qtyFact;
    kept.price = line.price;
    kept.vatRate = line.vatRate;
    kept.unitRatio = line.unitRatio;
    kept.volumeSort = line.volumeSort;
    kept.expectedCodes = line.expectedCodes;
    kept.scannedCodes = line.scannedCodes;
    return kept;
}

// Fills ?2 to ?13 and leaves ?1 to the caller, for whom it is the receipt id in an INSERT and the
// line's own row id in an UPDATE. Both statements have to number their columns alike.
void bindLineColumns(Statement& statement, const ReceiptLine& line) {
    statement.bindInt64(2, line.lineNo).bindText(3, line.itemRef).bindText(4, line.itemName);
    statement.bindText(5, line.supplierName).bindText(6, line.supplierSku).bindText(7, line.gtin);
    statement.bindInt64(8, line.qtyDoc).bindInt64(9, line.qtyFact).bindInt64(10, line.price);
    statement.bindText(11, line.vatRate)
        .bindDouble(12, line.unitRatio)
        .bindInt64(13, line.volumeSort ? 1 : 0);
}

const char* const kInsertCode =
    "INSERT INTO marking_code(line_id,gtin,serial,source,scanned_at) VALUES(?1,?2,?3,?4,?5);";

} // namespace

// Writes one line with its codes and fills `cached` to match the rows. On false `cached` may be
// half filled and some rows may already be written, so the caller drops it and relies on the
// transaction around the save.
bool LocalDatabase::insertReceiptLine(int64_t receiptId, const ReceiptLine& line, CachedLine& cached) {
    Statement insert(
        db_, "INSERT INTO receipt_line(receipt_id,line_no,item_ref,item_name,supplier_name,supplier_sku,"
             "gtin,qty_doc,qty_fact,price,vat_rate,unit_ratio,volume_sort) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13);");
    insert.bindInt64(1, receiptId);
    bindLineColumns(insert, line);
    if (!run(insert))
        return false;
    // Read before the codes go in: each code's INSERT replaces the connection's last row id, and
    // the codes need the line's.
    cached.id = sqlite3_last_insert_rowid(db_);
    cached.line = storedPart(line);
    cached.codes = codeRows(line);
    if (cached.codes.empty())
        return true;
    Statement code(db_, kInsertCode);
    for (const StoredCode& row : cached.codes) {
        // The statement is prepared once and run for each code. SQLite refuses new bindings on a
        // statement that has been stepped and not reset, so the reset comes first.
        code.reset();
        code.bindInt64(1, cached.id).bindText(2, row.gtin).bindText(3, row.serial).bindText(4, row.source);
        code.bindInt64(5, now());
        if (!run(code))
            return false;
    }
    return true;
}

bool LocalDatabase::writeReceiptLines(int64_t receiptId, const ReceiptSnapshot& snapshot,
                                      CachedReceipt& image) {
    // The marking codes go with their lines through the foreign key's cascade.
    Statement clear(db_, "DELETE FROM receipt_line WHERE receipt_id=?1;");
    clear.bindInt64(1, receiptId);
    if (!run(clear))
        return false;
    // A patch given up halfway may have left lines in the image. They are dropped here, just as
    // the DELETE above drops the rows that patch wrote.
    image.lines.clear();
    image.lines.reserve(snapshot.lines.size());
    for (const ReceiptLine& line : snapshot.lines) {
        CachedLine cached;
        if (!insertReceiptLine(receiptId, line, cached))
            return false;
        image.lines.push_back(std::move(cached));
    }
    return true;
}

bool LocalDatabase::patchReceiptLines(int64_t receiptId, const ReceiptSnapshot& snapshot,
                                      CachedReceipt& before, CachedReceipt& image, bool& stale) {
    // There are three outcomes: true means rows and image match the snapshot; false with `stale`
    // set asks for a whole write; false without it means a statement failed and the save has to
    // end. Lines of `before` may have been moved out by then, so its lines are not to be used
    // afterwards.
    stale = false;
    // Every change must touch exactly the row the image names; anything else
    // means the file changed behind our back and the lines are written whole.
    auto changedOne = [&](Statement& statement) {
        if (!run(statement))
            return false;
        // The count belongs to the statement just run, so nothing may be executed in between. Zero
        // means that the row the image names is gone.
        if (sqlite3_changes(db_) != 1) {
            stale = true;
            return false;
        }
        return true;
    };

    // Lines of the image that stay are moved into the new image, not copied:
    // a save after one scan costs the same for 100 codes or 10,000.
    std::unordered_map<int, CachedLine*> previous;
    // The pointers stay valid because before.lines is not resized below. If two image lines share
    // a number, emplace keeps the first; the other is matched by no snapshot line and is deleted
    // at the end.
    for (CachedLine& line : before.lines)
        previous.emplace(line.line.lineNo, &line);
    // Row ids already taken by a snapshot line. They stop a second line with the same number from
    // claiming the same row, and tell the last loop which rows to leave.
    std::unordered_set<int64_t> kept;

    image.lines.clear();
    image.lines.reserve(snapshot.lines.size());
    for (const ReceiptLine& line : snapshot.lines) {
        auto found = previous.find(line.lineNo);
        // Either the number is new, or an earlier snapshot line with this number has taken the
        // row. Both cases get a row of their own.
        if (found == previous.end() || kept.count(found->second->id)) {
            CachedLine cached;
            if (!insertReceiptLine(receiptId, line, cached))
                return false;
            image.lines.push_back(std::move(cached));
            continue;
        }
        CachedLine& old = *found->second;
        kept.insert(old.id);
        // The lists are compared in order, so merely reordered codes count as changed here. The
        // comparison by rows further down then finds the same keys and sources and runs no
        // statement.
        const bool sameCodes =
            old.line.expectedCodes == line.expectedCodes && old.line.scannedCodes == line.scannedCodes;
        // Moving leaves old.id readable, as it is a plain integer; the lookup above and the last
        // loop still depend on it.
        if (sameCodes && sameColumns(old.line, line)) {
            image.lines.push_back(std::move(old));
            continue;
        }
        CachedLine cached;
        cached.id = old.id;
        cached.line = storedPart(line);
        // Columns and codes are checked apart: a scan that changes qtyFact and adds one code costs
        // one UPDATE and one INSERT, whatever the number of codes already stored.
        if (!sameColumns(old.line, line)) {
            Statement update(db_,
                             "UPDATE receipt_line SET line_no=?2,item_ref=?3,item_name=?4,supplier_name=?5,"
                             "supplier_sku=?6,gtin=?7,qty_doc=?8,qty_fact=?9,price=?10,vat_rate=?11,"
                             "unit_ratio=?12,volume_sort=?13 WHERE id=?1;");
            update.bindInt64(1, old.id);
            bindLineColumns(update, line);
            if (!changedOne(update))
                return false;
        }
        if (sameCodes) {
            cached.codes = std::move(old.codes);
            image.lines.push_back(std::move(cached));
            continue;
        }
        cached.codes = codeRows(line);
        // The old rows by key, pointing into old.codes, which is not moved on this path. Each row
        // found again is erased, so what remains after the loop has left both lists.
        std::map<std::pair<std::string, std::string>, const StoredCode*> stored;
        for (const StoredCode& row : old.codes)
            stored.emplace(std::make_pair(row.gtin, row.serial), &row);
        for (const StoredCode& row : cached.codes) {
            auto it = stored.find({row.gtin, row.serial});
            if (it == stored.end()) {
                Statement insert(db_, kInsertCode);
                insert.bindInt64(1, old.id)
                    .bindText(2, row.gtin)
                    .bindText(3, row.serial)
                    .bindText(4, row.source);
                insert.bindInt64(5, now());
                if (!run(insert))
                    return false;
                continue;
            }
            // The usual case is a listed code that has now been scanned: its row goes from "doc"
            // to "both". Taking the scan back turns it into "doc" again.
            if (it->second->source != row.source) {
                Statement update(
                    db_, "UPDATE marking_code SET source=?4 WHERE line_id=?1 AND gtin=?2 AND serial=?3;");
                update.bindInt64(1, old.id)
                    .bindText(2, row.gtin)
                    .bindText(3, row.serial)
                    .bindText(4, row.source);
                if (!changedOne(update))
                    return false;
            }
            stored.erase(it);
        }
        // For example, with A "doc" and B "scan" stored, and only A in the new lists, B is still
        // here and its row is deleted.
        for (const auto& [key, row] : stored) {
            Statement remove(db_, "DELETE FROM marking_code WHERE line_id=?1 AND gtin=?2 AND serial=?3;");
            remove.bindInt64(1, old.id).bindText(2, row->gtin).bindText(3, row->serial);
            if (!changedOne(remove))
                return false;
        }
        image.lines.push_back(std::move(cached));
    }
    for (const CachedLine& line : before.lines) {
        if (kept.count(line.id))
            continue; // moved into the new image above
        // SQLite's change count leaves out rows removed by a foreign key's cascade, so a line
        // deleted together with fifty codes still counts as one.
        Statement remove(db_, "DELETE FROM receipt_line WHERE id=?1;");
        remove.bindInt64(1, line.id);
        if (!changedOne(remove))
            return false;
    }
    return true;
}

namespace {

// The column order follows bindDiscrepancy, with ?1 left for the receipt id.
const char* const kInsertDiscrepancy =
    "INSERT INTO discrepancy(receipt_id,line_no,kind,delta,summary,resolution,reason,user,decided_at) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9);";

// Binds ?2 to ?9 of a statement over the discrepancy's columns.
void bindDiscrepancy(Statement& statement, const Discrepancy& item) {
    // Kind and resolution are stored as words, not as enum numbers. loadReceipt parses them back
    // and checks that the word survives the round trip.
    statement.bindInt64(2, item.lineNo).bindText(3, discrepancyKindName(item.kind));
    statement.bindInt64(4, item.delta).bindText(5, item.summary).bindText(6, resolutionName(item.resolution));
    statement.bindText(7, item.reason).bindText(8, item.user).bindInt64(9, item.decidedAt);
}

} // namespace

bool LocalDatabase::writeDiscrepancies(int64_t receiptId, const std::vector<Discrepancy>& now,
                                       CachedReceipt& image) {
    // `now` is the new list in this method and hides the now() that gives the time elsewhere.
    // Deleting by receipt also clears whatever an abandoned patch had written.
    Statement clear(db_, "DELETE FROM discrepancy WHERE receipt_id=?1;");
    clear.bindInt64(1, receiptId);
    if (!run(clear))
        return false;
    // discrepancies and discrepancyIds run in parallel: the id at index i belongs to the item at
    // index i. patchDiscrepancies picks its rows by that index.
    image.discrepancies = now;
    image.discrepancyIds.clear();
    image.discrepancyIds.reserve(now.size());
    Statement insert(db_, kInsertDiscrepancy);
    for (const Discrepancy& item : now) {
        insert.reset();
        insert.bindInt64(1, receiptId);
        bindDiscrepancy(insert, item);
        if (!run(insert))
            return false;
        image.discrepancyIds.push_back(sqlite3_last_insert_rowid(db_));
    }
    return true;
}

// The rows keep the order a whole write gives them (their ids rise with
// the list): the discrepancies alike at the head and at the tail stay as
// they are, those between are rewritten in the rows they had, rows left
// over go, and new rows are added only after the last one. Anything else,
// or a row no longer as the image knew it (`stale`), is for a whole write.
bool LocalDatabase::patchDiscrepancies(int64_t receiptId, const std::vector<Discrepancy>& now,
                                       const CachedReceipt& before, CachedReceipt& image, bool& stale) {
    // Set in advance so that both early returns below ask for a whole write; no statement has run
    // by then.
    stale = true;
    const std::vector<Discrepancy>& old = before.discrepancies;
    // loadReceipt empties the ids when a row could not be written back as it stands. The sizes
    // then differ and the rows cannot be addressed.
    if (before.discrepancyIds.size() != old.size())
        return false;
    size_t head = 0;
    while (head < old.size() && head < now.size() && sameDiscrepancy(old[head], now[head]))
        ++head;
    size_t tail = 0;
    // The tail is limited to what the head has left, so no item is counted twice. With A, A stored
    // and a single A now, head is 1 and tail 0, and the second row is removed as left over.
    while (tail < old.size() - head && tail < now.size() - head &&
           sameDiscrepancy(old[old.size() - 1 - tail], now[now.size() - 1 - tail]))
        ++tail;
    // With A, B, C, D stored and A, X, D now, head and tail are 1, oldMiddle is 2 and newMiddle 1:
    // X is written into B's row and C's row is deleted.
    const size_t oldMiddle = old.size() - head - tail;
    const size_t newMiddle = now.size() - head - tail;
    // An added row would get an id after the tail's and load in the wrong place. Going from A, C
    // to A, B, C has a tail of 1 and nothing to overwrite, so B would come back last.
    if (newMiddle > oldMiddle && tail > 0)
        return false;
    // From here on false means a failed statement, unless a row count below sets this again.
    stale = false;
    std::vector<int64_t> ids(before.discrepancyIds.begin(),
                             before.discrepancyIds.begin() + static_cast<std::ptrdiff_t>(head));
    // The receipt id is ?10 because bindDiscrepancy takes ?2 to ?9. Naming it in the WHERE keeps
    // an id that now belongs to another receipt from being overwritten: the count is then 0 and
    // the rows are stale.
    Statement update(db_, "UPDATE discrepancy SET line_no=?2,kind=?3,delta=?4,summary=?5,resolution=?6,"
                          "reason=?7,user=?8,decided_at=?9 WHERE id=?1 AND receipt_id=?10;");
    Statement insert(db_, kInsertDiscrepancy);
    for (size_t i = 0; i < newMiddle; ++i) {
        const Discrepancy& item = now[head + i];
        // Old rows are used up first, in their order, so the ids still rise with the list. Inserts
        // begin once those run out, which the check above allows only when there is no tail.
        if (i < oldMiddle) {
            const int64_t id = before.discrepancyIds[head + i];
            update.reset();
            update.bindInt64(1, id).bindInt64(10, receiptId);
            bindDiscrepancy(update, item);
            if (!run(update))
                return false;
            if (sqlite3_changes(db_) != 1) {
                stale = true;
                return false;
            }
            ids.push_back(id);
        } else {
            insert.reset();
            insert.bindInt64(1, receiptId);
            bindDiscrepancy(insert, item);
            if (!run(insert))
                return false;
            ids.push_back(sqlite3_last_insert_rowid(db_));
        }
    }
    Statement remove(db_, "DELETE FROM discrepancy WHERE id=?1 AND receipt_id=?2;");
    // Runs only when the middle has shrunk; the rows from newMiddle on have no item left to hold.
    for (size_t i = newMiddle; i < oldMiddle; ++i) {
        remove.reset();
        remove.bindInt64(1, before.discrepancyIds[head + i]).bindInt64(2, receiptId);
        if (!run(remove))
            return false;
        if (sqlite3_changes(db_) != 1) {
            stale = true;
            return false;
        }
    }
    // Head, middle and tail ids have been joined in list order, one for each item of `now`. The
    // image is changed only below, after every statement has succeeded.
    ids.insert(ids.end(), before.discrepancyIds.end() - static_cast<std::ptrdiff_t>(tail),
               before.discrepancyIds.end());
    image.discrepancies = now;
    image.discrepancyIds = std::move(ids);
    return true;
}

int64_t LocalDatabase::saveReceipt(int64_t docId, const ReceiptSnapshot& snapshot, const std::string& state) {
    if (!db_)
        return 0;
    // Any failed step rolls the whole save back: the caller gets 0 and the
    // stored receipt stays as the previous save left it.
    Transaction transaction(*this);
    // The image is taken out for the length of the save. If any step fails, none is left, and the
    // next save writes the lines and discrepancies whole instead of trusting an image that may be
    // half moved.
    std::optional<CachedReceipt> before = std::move(receiptImage_);
    // A moved-from optional still holds a value, so it has to be emptied explicitly.
    receiptImage_.reset();
    auto fail = [&]() -> int64_t {
        transaction.rollback();
        return 0;
    };
    if (!transaction.begun())
        return fail();

    int64_t receiptId = 0;
    {
        Statement select(db_, "SELECT id FROM receipt WHERE doc_id=?1;");
        // Without this check a failed prepare would look like a document with no receipt yet, and
        // the code below would try to insert another one.
        if (!select.prepared()) {
            noteError("prepare failed");
            return fail();
        }
        select.bindInt64(1, docId);
        if (select.step())
            receiptId = select.columnInt64(0);
    }
    if (receiptId > 0) {
        // created_at and signed_at are left out, so saving again does not change them.
        Statement update(db_, "UPDATE receipt SET check_mode=?2,state=?3,total=?4 WHERE id=?1;");
        update.bindInt64(1, receiptId).bindText(2, checkModeName(snapshot.checkMode)).bindText(3, state);
        update.bindInt64(4, snapshot.total);
        if (!run(update))
            return fail();
    } else {
        Statement insert(
            db_, "INSERT INTO receipt(doc_id,check_mode,state,total,created_at) VALUES(?1,?2,?3,?4,?5);");
        insert.bindInt64(1, docId).bindText(2, checkModeName(snapshot.checkMode)).bindText(3, state);
        insert.bindInt64(4, snapshot.total).bindInt64(5, now());
        if (!run(insert))
            return fail();
        receiptId = sqlite3_last_insert_rowid(db_);
    }

    CachedReceipt image;
    image.docId = docId;
    image.receiptId = receiptId;
    // The receipt id is compared as well as the document's: if the receipt was deleted and created
    // anew, the image's row ids belong to the old one.
    const bool known = before && before->docId == docId && before->receiptId == receiptId;
    bool patched = false;
    if (known) {
        bool stale = false;
        patched = patchReceiptLines(receiptId, snapshot, *before, image, stale);
        // A stale image is not a failure. The patch's partial changes are still inside this
        // transaction, and the whole write below deletes them along with the receipt's other
        // lines.
        if (!patched && !stale)
            return fail();
    }
    if (!patched && !writeReceiptLines(receiptId, snapshot, image))
        return fail();

    // Nothing is written for an unchanged list. The ids are carried over as they are, even when
    // empty because the rows are unknown; the next real change then takes the whole write.
    if (patched && sameDiscrepancies(before->discrepancies, snapshot.discrepancies)) {
        image.discrepancies = snapshot.discrepancies;
        image.discrepancyIds = before->discrepancyIds;
    } else {
        // A scan in full check changes its line's discrepancy: only that row
        // is written, not every line's again.
        bool stale = false;
        // `patched` is tested first because it implies that `before` holds a value. Patching the
        // lines moved only its lines, so its discrepancies and their ids are still complete here.
        if (!patched || !patchDiscrepancies(receiptId, snapshot.discrepancies, *before, image, stale)) {
            if (patched && !stale)
                return fail();
            if (!writeDiscrepancies(receiptId, snapshot.discrepancies, image))
                return fail();
        }
    }

    if (!transaction.commit())
        return fail();
    // Kept only after the commit, so that the image does not describe rows that were rolled back.
    receiptImage_ = std::move(image);
    return receiptId;
}

std::optional<LocalDatabase::CachedReceipt> LocalDatabase::takeReceiptImage(int64_t docId) {
    // An image of another document stays where it is; only a matching one is handed over.
    if (!receiptImage_ || receiptImage_->docId != docId)
        return std::nullopt;
    std::optional<CachedReceipt> image = std::move(receiptImage_);
    // The caller is now the sole holder. Until adoptReceiptImage, a save or a load sets an image
    // again, saveReceipt has nothing to patch from and writes whole.
    receiptImage_.reset();
    return image;
}

void LocalDatabase::adoptReceiptImage(CachedReceipt image) {
    receiptImage_ = std::move(image);
}

int64_t LocalDatabase::receiptIdOf(int64_t docId) {
    // Zero stands for "no receipt" and also for a closed database or an id that is not positive.
    if (!db_ || docId <= 0)
        return 0;
    Statement select(db_, "SELECT id FROM receipt WHERE doc_id=?1;");
    select.bindInt64(1, docId);
    return select.step() ? select.columnInt64(0) : 0;
}

// Besides the snapshot this builds the image that the next saveReceipt patches from, so row ids
// are collected along with the values. A document without a receipt gives nullopt.
std::optional<ReceiptSnapshot> LocalDatabase::loadReceipt(int64_t docId) {
    Statement select(db_, "SELECT id,check_mode,total,signed_at FROM receipt WHERE doc_id=?1;");
    select.bindInt64(1, docId);
    if (!select.step())
        return std::nullopt;
    const int64_t receiptId = select.columnInt64(0);
    ReceiptSnapshot snapshot;
    snapshot.checkMode = parseCheckMode(select.columnText(1));
    snapshot.total = select.columnInt64(2);
    snapshot.signedAt = select.columnInt64(3);

    CachedReceipt image;
    image.docId = docId;
    image.receiptId = receiptId;
    // Room for every line at once: a large receipt's lines are not moved
    // again and again as the lists grow.
    Statement count(db_, "SELECT COUNT(*),MIN(id),MAX(id) FROM receipt_line WHERE receipt_id=?1;");
    count.bindInt64(1, receiptId);
    // Unknown until counted: every line id, so that the codes are read.
    int64_t firstLineId = std::numeric_limits<int64_t>::min();
    int64_t lastLineId = std::numeric_limits<int64_t>::max();
    if (count.step()) {
        const auto lineCount = static_cast<size_t>(std::max<int64_t>(0, count.columnInt64(0)));
        snapshot.lines.reserve(lineCount);
        image.lines.reserve(lineCount);
        // A receipt without lines gets the range 0 to -1, which matches nothing, so the codes
        // query is not run.
        firstLineId = lineCount > 0 ? count.columnInt64(1) : 0;
        lastLineId = lineCount > 0 ? count.columnInt64(2) : -1;
    }
    Statement lines(
        db_, "SELECT id,line_no,item_ref,item_name,supplier_name,supplier_sku,gtin,qty_doc,qty_fact,"
             "price,vat_rate,unit_ratio,volume_sort FROM receipt_line WHERE receipt_id=?1 ORDER BY line_no;");
    lines.bindInt64(1, receiptId);
    // The receipt's codes in one query, in the order of their lines (and
    // within a line by GTIN and serial, as the index keeps them): a query
    // per line cost a large receipt more than reading the lines themselves.
    // That query looks for codes line by line; a receipt whose lines have
    // none (goods without marking) is told by one look at the range of its
    // line ids.
    Statement codes(db_,
                    "SELECT c.line_id,c.gtin,c.serial,c.source FROM receipt_line l JOIN marking_code c ON "
                    "c.line_id=l.id WHERE l.receipt_id=?1 ORDER BY l.line_no,c.gtin,c.serial;");
    codes.bindInt64(1, receiptId);
    // Skipped only when the look says so: a look that fails reads them.
    Statement anyCode(db_, "SELECT EXISTS(SELECT 1 FROM marking_code WHERE line_id BETWEEN ?1 AND ?2);");
    // The range may also take in other receipts' lines, so a hit proves nothing about this one; it
    // only lets the codes query run. No hit does prove that there are no codes.
    anyCode.bindInt64(1, firstLineId).bindInt64(2, lastLineId);
    const bool noCodes = anyCode.step() && anyCode.columnInt64(0) == 0;
    // True while `codes` stands on a row that no line has taken yet.
    bool codeRow = !noCodes && codes.step();
    bool imageUsable = true;
    while (lines.step()) {
        ReceiptLine line;
        const int64_t lineId = lines.columnInt64(0);
        line.lineNo = static_cast<int>(lines.columnInt64(1));
        line.itemRef = lines.columnText(2);
        line.itemName = lines.columnText(3);
        line.supplierName = lines.columnText(4);
        line.supplierSku = lines.columnText(5);
        line.gtin = lines.columnText(6);
        line.qtyDoc = lines.columnInt64(7);
        line.qtyFact = lines.columnInt64(8);
        line.price = lines.columnInt64(9);
        line.vatRate = lines.columnText(10);
        line.unitRatio = lines.columnDouble(11);
        line.volumeSort = lines.columnInt64(12) != 0;

        CachedLine cached;
        cached.id = lineId;
        for (; codeRow && codes.columnInt64(0) == lineId; codeRow = codes.step()) {
            StoredCode row{codes.columnText(1), codes.columnText(2), codes.columnText(3)};
            const MarkCode code{row.gtin, row.serial};
            if (row.source == "doc") {
                line.expectedCodes.push_back(code);
            } else if (row.source == "scan") {
                line.scannedCodes.push_back(code);
            } else if (row.source == "both") {
                // The reverse of codeRows: one stored row fills both lists, and the next save
                // folds them into one again.
                line.expectedCodes.push_back(code);
                line.scannedCodes.push_back(code);
            } else {
                imageUsable = false; // a row the lists cannot show: the next save writes all lines
                continue;
            }
            cached.codes.push_back(std::move(row));
        }
        // Has to come before `line` is moved into the snapshot below.
        cached.line = storedPart(line);
        image.lines.push_back(std::move(cached));
        snapshot.lines.push_back(std::move(line));
    }

    // In the order of their rows, with each row's id: a later save rewrites
    // only the rows that changed. A row that would not be written back as
    // it stands (a word or an empty column this program does not write)
    // leaves the rows unknown, and the next change writes them all.
    Statement discrepancies(
        db_, "SELECT id,line_no,kind,delta,summary,resolution,reason,user,decided_at,line_no IS NULL OR "
             "delta IS NULL OR summary IS NULL OR reason IS NULL OR user IS NULL OR decided_at IS NULL FROM "
             "discrepancy WHERE receipt_id=?1 ORDER BY id;");
    discrepancies.bindInt64(1, receiptId);
    bool idsKnown = true;
    while (discrepancies.step()) {
        Discrepancy item;
        // Collected for every row and thrown away together below if one of them proves unfit,
        // because patching needs an id for each item.
        image.discrepancyIds.push_back(discrepancies.columnInt64(0));
        item.lineNo = static_cast<int>(discrepancies.columnInt64(1));
        const std::string kind = discrepancies.columnText(2);
        item.kind = parseDiscrepancyKind(kind);
        item.delta = discrepancies.columnInt64(3);
        item.summary = discrepancies.columnText(4);
        const std::string resolution = discrepancies.columnText(5);
        item.resolution = parseResolution(resolution);
        item.reason = discrepancies.columnText(6);
        item.user = discrepancies.columnText(7);
        item.decidedAt = discrepancies.columnInt64(8);
        // NULL reads as zero or empty text, and an unknown word parses to a kind or resolution
        // with another name. Either would make the item look equal to a row that differs, so both
        // are checked against what was stored.
        idsKnown = idsKnown && discrepancies.columnInt64(9) == 0 && discrepancyKindName(item.kind) == kind &&
                   resolutionName(item.resolution) == resolution;
        snapshot.discrepancies.push_back(std::move(item));
    }
    if (!idsKnown)
        image.discrepancyIds.clear();
    image.discrepancies = snapshot.discrepancies;
    // An image kept from an earlier load or save is dropped too when this one cannot be used.
    if (imageUsable)
        receiptImage_ = std::move(image);
    else
        receiptImage_.reset();
    return snapshot;
}

// The receipt's signature and the document's status change in one transaction, so neither is
// stored without the other's step having run.
bool LocalDatabase::markReceiptSigned(int64_t docId, int64_t signedAt) {
    Transaction transaction(*this);
    if (!transaction.begun())
        return false;
    Statement update(db_, "UPDATE receipt SET signed_at=?2,state='signed' WHERE doc_id=?1;");
    update.bindInt64(1, docId).bindInt64(2, signedAt);
    if (!run(update))
        return false;
    // A document completed, refused or cancelled meanwhile keeps its status.
    std::vector<std::string> from = unansweredStatuses();
    // Signed itself is among the starting statuses, so marking a document that already has it is
    // accepted as well.
    from.push_back(kStatusSigned);
    // Only Failed stops the call. A document whose status is not in the list keeps it, and the
    // receipt is still marked as signed.
    if (changeDocumentStatus(docId, from, kStatusSigned) == StatusChange::Failed)
        return false;
    return transaction.commit();
}

bool LocalDatabase::isReceiptDelivered(int64_t docId) {
    if (docId < 1)
        return false;
    // Either sign is enough: the receipt's own state, or a 'delivered' entry in the audit log,
    // whose entity_id is matched against the document id. Whether a row comes back is the whole
    // answer.
    Statement select(db_,
                     "SELECT 1 FROM receipt WHERE doc_id=?1 AND state='signed' UNION ALL SELECT 1 FROM "
                     "audit_log WHERE entity='receipt' AND entity_id=?1 AND action='delivered' LIMIT 1;");
    select.bindInt64(1, docId);
    return select.step();
}

bool LocalDatabase::exportExists(const std::string& target, const std::string& payloadHash) {
    // Without a hash there is nothing to tell one payload from another, so the export counts as
    // not made.
    if (payloadHash.empty())
        return false;
    // Only 'ok' and 'sent' count as made. A row logged with another status does not stop the same
    // payload from going to that target again.
    Statement select(
        db_, "SELECT 1 FROM export_log WHERE target=?1 AND payload_hash=?2 AND status IN ('ok','sent') "
             "LIMIT 1;");
    select.bindText(1, target).bindText(2, payloadHash);
    return select.step();
}

bool LocalDatabase::logExport(int64_t receiptId, const std::string& target, const std::string& status,
                              const std::string& payloadHash, const std::string& ack,
                              const std::string& error) {
    // Each call adds a row, so repeated attempts stay side by side. The hash is bound before the
    // status, the reverse of the parameter order; exportExists later searches by these two and the
    // target.
    Statement insert(
        db_, "INSERT INTO export_log(receipt_id,target,payload_hash,status,ack_json,error,exported_at) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7);");
    insert.bindInt64(1, receiptId).bindText(2, target).bindText(3, payloadHash).bindText(4, status);
    insert.bindText(5, ack).bindText(6, error).bindInt64(7, now());
    return run(insert);
}

} // namespace edo
