#pragma once
// Everything known about the cashier's scanner, and the exact text of
// "scanner-profile.json": UTF-8 byte strings in and out, no file access.
#include <cstdint>
#include <string>
#include <string_view>

namespace scancore {

enum class ScannerTransport : int {
    None = 0,
    Hid = 1, // keyboard-mode scanner read through raw keyboard input
    Serial = 2,
    Sim = 3, // the built-in simulator
};

struct ScannerProfile {
    ScannerTransport transport = ScannerTransport::Hid;
    std::string deviceId; // the bound device; empty when none is bound
    std::string deviceName;
    int32_t burstGapMs = 60;      // a longer pause between keys splits frames
    int32_t frameTimeoutMs = 140; // a frame quiet for longer is closed by the timer
    int32_t minLength = 4;        // shorter decoded texts are not delivered
    int32_t maxGapMs = -1;        // largest gap of this scanner; negative: burstGapMs / 3
    std::string prefix;
    std::string suffix;
    std::string terminator;   // empty: CR, LF or CR LF
    bool aimId = false;       // the scanner sends symbology identifiers
    std::string gsSubstitute; // what the scanner sends in place of GS
    bool gsMissing = false;   // the scanner drops GS
    int32_t baud = 9600;
    int32_t dataBits = 8;
    char parity = 'N'; // N, E or O
    int32_t stopBits = 1;
    bool rtsCts = false;
    bool exclusiveCapture = false; // the bound scanner's keys do not reach input fields
    bool configured = false;       // the set-up wizard completed for this scanner

    bool operator==(const ScannerProfile&) const = default;
};

// "hid", "serial", "sim"; "none" for None and any other value.
std::string transportName(ScannerTransport transport);
// The inverse; anything else (case matters) is None.
ScannerTransport parseTransport(std::string_view word);

// The file text: 22 lines ending in LF, keys in the file's fixed order.
std::string writeProfile(const ScannerProfile& profile);

// Fills profile member by member as they are read and returns true only when
// the closing brace is reached. Parse into a fresh default profile and adopt
// it only on true: a rejected text may have filled some fields already.
// Numbers are truncated toward zero and held within the 32-bit range.
bool readProfile(std::string_view text, ScannerProfile& profile);

// The caller's side of that: the text parsed into a fresh default profile,
// which replaces profile only when the text is accepted.
bool loadProfile(std::string_view text, ScannerProfile& profile);

} // namespace scancore
