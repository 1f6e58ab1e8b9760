#pragma once
// The scanner set-up wizard: it shows five test codes of known content,
// compares every frame the scanner sends with what was shown, names each
// difference in a finding (what happened, what to change in the scanner) and
// fills in a proposed profile. Writes no file and shows nothing; the owner
// feeds it raw frames and reads its state, on one thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/scancore/reference_check.h"
#include "scanner/scancore/scanner_profile.h"

namespace scancore {

struct WizardTestCode {
    std::string id;
    std::string title; // the step's prompt; names the code inside findings
    std::string hint;
    std::string symbology; // "ean13", "code128" or "datamatrix"
    std::string payload;   // exactly the bytes the scanner should deliver
    std::string aimId;     // the identifier a scanner reports for this code
    bool gs1 = false;      // encoded in GS1 form, with a leading FNC1
};

// The five test codes in the order of the steps; built once, thread-safe.
const std::vector<WizardTestCode>& wizardTestCodes();

// One raw frame as frame assembly delivered it, before any decoding.
struct WizardFrame {
    std::string raw;    // terminator included
    std::string device; // may be empty
    uint64_t timeMs = 0;
    std::vector<uint64_t> gapsMs; // may be empty
};

enum class FindingLevel : int { Ok = 0, Warn = 1, Fail = 2 };

struct WizardFinding {
    FindingLevel level = FindingLevel::Ok;
    std::string title;
    std::string detail;
    std::string advice; // may be empty
};

class ScannerWizard {
public:
    int step = 0; // the current test code; wizardTestCodes().size() when finished
    ScannerProfile proposal;
    std::vector<WizardFinding> findings;
    std::string lastRaw;
    uint64_t lastTimeMs = 0;
    bool duplicateReported = false;
    bool realDeviceSeen = false; // a frame from a device other than "SIM" was taken
    int verified = 0;            // test codes read fully correct

    // Begins a run with a default proposal of that transport and device.
    void start(ScannerTransport transport, const std::string& deviceId);
    // True when the frame was taken (the state changed and should be shown).
    // A frame that repeats the previous one within 400 ms raises the
    // duplicate finding once per run and is set aside without a verdict.
    bool feed(const WizardFrame& frame);
    void skip();
    bool finished() const;
    // The current test code, or null when finished.
    const WizardTestCode* current() const;
    static int total();
    std::string prompt() const;
    std::string hint() const;
    std::string summary() const;

    void judge(const WizardTestCode& code, const ReferenceCheck& check, const WizardFrame& frame);
    void learnTiming(const WizardFrame& frame);

private:
    void raise(FindingLevel level, std::string title, std::string detail, std::string advice = {});
};

// Whether a frame carries the start of the reference (or the reference
// without its GS), so that a device can be bound by it.
bool looksLikeReference(std::string_view reference, const WizardFrame& frame);

// Raw bytes for display: TAB, LF, CR, GS and RS by name, a function-key
// marker as F and its number, any other byte below 0x20 by its decimal
// value, each between ⟨ and ⟩; every other byte unchanged.
std::string visibleText(std::string_view text);
// The same between other brackets (the scanner object shows raw frames in < >).
std::string visibleText(std::string_view text, std::string_view open, std::string_view close);

} // namespace scancore
