#pragma once
// One decoded scan: what the scanner delivered between two frame boundaries
// with its framing removed, the code kind, the GS1 fields, flags and the
// warnings for the operator. All texts are byte strings; lengths count bytes.
#include <string>
#include <vector>

namespace scancore {

enum class CodeKind : int {
    Unknown = 0,
    Ean8 = 1,
    Ean13 = 2,
    UpcA = 3,
    Itf14 = 4,
    Code39 = 5,
    Code128 = 6,    // also every other non-empty text
    Gs1_128 = 7,    // a GS1 element string that is no marking code
    DataMatrix = 8, // a marking code
    Qr = 9,
    Weight = 10,      // EAN-13 beginning with 2
    LoyaltyCard = 11, // 16 or more digits
    ExciseStamp = 12,
};

enum class ScanSource : int {
    Bound = 0,       // no scanner bound, or the bound device
    SameModel = 1,   // another device of the bound scanner's vendor and product, typing fast
    Fingerprint = 2, // a keyboard frame matching the profile's framing and timing
    ForeignScan = 3, // another device typing a long frame fast
    Typing = 4,
};

struct ScanEvent {
    std::string text; // the decoded data
    CodeKind kind = CodeKind::Unknown;
    std::string aimId;  // "]" and two bytes when the frame began with one
    std::string device; // device path, serial port name or "SIM"
    ScanSource source = ScanSource::Bound;
    std::string gtin;      // AI 01
    std::string serial;    // AI 21
    std::string checkPart; // AI 91, 92 and 93 joined by "|"
    double weightKg = 0;
    std::string itemCode;
    bool gsRepaired = false; // missing group separators were restored by structure
    bool gsGuess = false;    // ... and the restoration was ambiguous
    bool suspect = false;    // misread or mangled; a warning says why
    bool truncated = false;  // shorter than its format requires
    std::vector<std::string> warnings;

    // Sets kind, the GS1, weight and stamp fields and the warnings from text
    // and aimId. Resets only kind; flags set before stay set.
    void classify();
};

// Display name of a code kind ("неизвестный" for anything outside 1 to 12).
std::string kindName(CodeKind kind);
// "bound", "same_model", "fingerprint", "foreign_scan"; "typing" for the rest.
std::string sourceName(ScanSource source);

} // namespace scancore
