#pragma once
// Frame assembly: keystrokes of keyboard-mode scanners and byte chunks of
// serial scanners become frames, closed on a terminator, a pause or a
// time-out; each frame is decoded, its source classed, and handed to the
// owner's callbacks. Not safe for concurrent use: the owner calls every
// operation on one thread. Times are milliseconds of the owner's monotonic
// clock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/scancore/scan_event.h"
#include "scanner/scancore/scanner_profile.h"

namespace scancore {

// One key-down (key-ups are never fed).
struct KeyStroke {
    uint16_t scanCode = 0; // make code of scan-code set 1
    bool extended = false; // the E0 prefix
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool capsLock = false;
    uint64_t timeMs = 0;
    std::string device; // device path of the keyboard, or "SIM"
};

// The keys that type a character.
struct KeyChord {
    uint16_t scanCode = 0;
    bool shift = false;
    bool ctrl = false;
};

class ScanSession {
public:
    using ScanCallback = std::function<void(const ScanEvent&)>;
    using RawFrameCallback = std::function<void(const std::string& frame, const std::string& device,
                                                uint64_t timeMs, const std::vector<uint64_t>& gaps)>;

    ScannerProfile profile;
    ScanCallback onScan;         // accepted scans
    RawFrameCallback onRawFrame; // every frame that is not blank, before decoding
    ScanCallback onForeign;      // frames from another scanner
    std::string boundDevice;     // empty when none is bound and while the set-up wizard runs

    // The frame being assembled.
    std::string buffer;
    std::vector<uint64_t> gaps; // between consecutive keys
    std::string burstDevice;
    uint64_t lastKeyMs = 0;
    std::string altDigits; // keypad digits typed with Alt held
    bool altActive = false;

    void feedKey(const KeyStroke& key);
    void feedSerial(std::string_view chunk, const std::string& device, uint64_t timeMs);
    // Closes a frame quiet for longer than the profile's frameTimeoutMs.
    void tick(uint64_t nowMs);
    // Closes the frame being assembled now.
    void flush(uint64_t timeMs);
    // Drops the frame being assembled; profile, callbacks and boundDevice stay.
    void reset();
    ScanSource classifySource(const std::string& frame, const std::string& device,
                              const std::vector<uint64_t>& gaps, const ScanEvent& event) const;
    // Turns pending Alt digits into one byte (1 to 255; anything else is dropped).
    void commitAltCode();
};

// At most one character, or a function-key marker; empty for keys that type nothing.
std::string keyToText(const KeyStroke& key);
// The keys that type a byte, or nothing when it cannot be typed.
std::optional<KeyChord> charToKey(char c);
// "VVVV:PPPP" from the VID_ and PID_ of a device path, or empty.
std::string deviceModelId(std::string_view devicePath);

} // namespace scancore
