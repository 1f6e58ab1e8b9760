#pragma once
// The document open for acceptance: one receipt line per goods line with the
// quantity actually accepted, the marking codes scanned so far, the
// discrepancies between the document and what was accepted, and the check
// mode that says how strictly codes are reconciled. Plain data with
// operations; the only outside calls go to the item catalog.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "edo/core/item_catalog.h"
#include "edo/core/op_status.h"
#include "edo/core/records.h"
#include "edo/core/upd_document.h"

namespace edo {

// Check modes: no code reconciliation, sampling (the default), full.
enum CheckMode : int { CheckNone = 0, CheckSampling = 1, CheckFull = 2 };

// Resolutions of a discrepancy; 0 = not decided yet.
enum Resolution : int {
    ResolutionNone = 0,
    ResolutionAcceptAsIs = 1,
    ResolutionAcceptWithRemark = 2,
    ResolutionRequestUkd = 3,
    ResolutionRequestCorrectedUpd = 4,
    ResolutionReject = 5,
};

// What signing the open document sends (AnswerPlan::kind).
enum AnswerKind : int {
    AnswerAccept = 0,            // the buyer's title: accepted as the document says
    AnswerAcceptWithRemarks = 1, // the buyer's title with remarks or other quantities
    AnswerRefuse = 2,            // a clarification notice: the document is refused
};

// The answers to one scan; ScanAccepted is the only success.
enum ScanAnswer : int {
    ScanAccepted = 0,
    ScanAlreadyScanned = 1,
    ScanNotInDocument = 2, // the goods are listed, this code is not
    ScanForeignGoods = 3,  // no line of the document has these goods
    ScanOverQuantity = 4,
    ScanUnreadable = 5,
    ScanTransportPackage = 6,
    ScanVolumeSort = 7, // the line came without individual codes
    ScanCheckOff = 8,   // no reconciliation: checking is off, or nothing may change
};

// What a reconciliation ends in (ReconciliationSession::outcome).
enum Outcome : int {
    OutcomeAccept = 0,
    OutcomeRequestAdjustment = 1,
    OutcomeRequestCorrected = 2,
    OutcomeRefuse = 3,
};

// The answer to one scan (table of scanResultTitle).
struct ScanResult {
    int code = ScanCheckOff;
    int lineNo = -1;
    std::string gtin;
    std::string serial;
    int scanned = 0;
    int expected = 0;
    std::string raw;
    std::string message;
};

// The answer that signing will send, as the decisions (outcome) and the
// accepted quantities decide it. The screen, the PIN prompt and the signing
// all read it from ReconciliationSession::answerPlan.
struct AnswerPlan {
    int kind = AnswerAccept;
    // The remarks of an acceptance; the reason of a refusal.
    std::string remarks;
    // Lines accepted in another quantity than the document's.
    int changedLines = 0;
};

// One resolution offered for a kind of discrepancy.
struct ResolutionOption {
    int resolution = 0;
    std::string title;
    std::string consequence;
    bool recommended = false;
};

// Short title of a scan result code, "" for an unknown code.
std::string scanResultTitle(int code);
// Title of a discrepancy kind 1-8, "" for any other number.
std::string discrepancyKindTitle(int kind);
// The resolutions offered for a kind, the recommended one first.
std::vector<ResolutionOption> resolutionOptions(int kind);
// A decision of this resolution makes the answer a refusal.
bool resolutionRefuses(int resolution);
// A decided discrepancy of this resolution goes into the remarks.
bool resolutionRemarked(int resolution);
// The sentence that says what the answer sends, for the screen and the PIN
// prompt: "Будет отправлен отказ с уточнением: …". Long remarks are cut.
std::string answerPlanText(const AnswerPlan& plan);
// A document in this status is answered for good and opens read-only:
// "signed", "completed", "rejected" and "cancelled".
bool isFinalStatus(const std::string& status);

// Codes a line expects: the document's identified codes plus its package codes.
int expectedCodeCount(const ReceiptLine& line);
// A line is marked when it carries codes, packages or the volume-sort flag.
bool isMarkedLine(const ReceiptLine& line);

class ReconciliationSession {
public:
    // Whether a new session works out its discrepancies at once, or leaves
    // them to its maker, who sets the check mode or restores a saved receipt
    // first and then calls rebuildDiscrepancies().
    enum class Discrepancies { Now, Later };
    // Builds the lines from the document and maps them through the catalog
    // (a sure GTIN match only). The catalog is not owned and may be null.
    ReconciliationSession(UpdDocument document, IItemCatalog* catalog,
                          Discrepancies discrepancies = Discrepancies::Now);
    // Maps every goods line that has a sure match in the catalog (a GTIN)
    // to it, all lines in one call; a line whose `keep` entry is true stays
    // as it is. Nothing without a catalog.
    void mapSureMatches(const std::vector<bool>& keep = {});

    ScanResult scan(const std::string& raw);
    // The line with that key (ReceiptLine::lineNo); null when none.
    ReceiptLine* lineByNo(int lineNo);
    const ReceiptLine* lineByNo(int lineNo) const;
    // The seller's number of the line with that key; the key when none.
    int sellerLineNo(int lineNo) const;
    // Sets the mode; under full check a line with codes to scan takes the
    // quantity its scans prove. Discrepancies are rebuilt.
    void setCheckMode(int mode);
    void acceptAll();
    bool setFactQty(int lineNo, int64_t qty);
    void mapLine(int lineNo, const std::string& ref, const std::string& name, double unitRatio);
    std::vector<ItemCandidate> itemCandidates(int lineNo, OpStatus& status);
    // Restores one saved scan without comparing it with the document and
    // without rebuilding the discrepancies.
    void addScannedCode(int lineNo, const MarkCode& code);
    int64_t lineAmount(const ReceiptLine& line) const;
    int unmappedCount() const;
    // The first `lineCount` lines (all by default); the total is always
    // the whole document's.
    ReceiptSnapshot snapshot(size_t lineCount = static_cast<size_t>(-1)) const;

    void rebuildDiscrepancies();
    bool resolve(int lineNo, int resolution, const std::string& reason, const std::string& user);
    // One of Outcome.
    int outcome() const;
    std::string remarksText() const;
    AnswerPlan answerPlan() const;
    bool prepareForSigning(OpStatus& status);
    bool validateForSigning(OpStatus& status, bool allowUnmappedLines) const;

    UpdDocument document;
    IItemCatalog* catalog = nullptr;
    bool allowUnmapped = false;
    std::vector<ReceiptLine> lines;
    std::vector<Discrepancy> discrepancies;
    std::vector<std::string> foreignCodes;
    std::set<std::string> scannedKeys;
    int checkMode = CheckSampling;
    // Something was accepted, scanned or decided (or a saved receipt was
    // restored): before that the lines differ only because nothing is
    // accepted yet.
    bool worked = false;
    std::string receiptId;
    PartyInfo organization;

private:
    // Scans are matched through these indexes so that a scan costs the same
    // in a receipt of ten thousand codes as in one of a hundred. They are
    // built from the lines at construction.
    void buildIndexes();
    bool buildIndexesNeeded() const { return documentLineOf_.size() != lines.size(); }
    void setFactFromScans(ReceiptLine& line);
    // Whether a code of that key is among the foreign codes already.
    bool isForeignCode(const std::string& key) const;
    ItemQuery queryFor(const ReceiptLine& line) const;

    std::unordered_map<std::string, size_t> lineOfCode_; // document or package code key -> first line
    std::unordered_map<std::string, size_t> lineOfGtin_; // GTIN -> first line with it
    std::unordered_map<std::string, size_t> lineOfScan_; // scanned key -> line
    std::vector<size_t> documentLineOf_;                 // receipt line -> its document line
};

} // namespace edo
