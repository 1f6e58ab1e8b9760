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

#include "scanner/scancore/key_judge.h"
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
    // Serial bytes up to the next frame end belong to a frame whose start was
    // lost (see dropSerialFrame); they are dropped.
    bool skippingFrame = false;

    // Frames of keys are judged by their pace (judgeRun) when set: a frame a
    // person typed is shown (onRawFrame) but is no scan, whatever device
    // typed it. Serial frames are not judged.
    bool judgeKeys = false;
    // Where the keys go now: the owner sets it before each key, and a frame
    // takes that of its first key.
    KeyField keyField = KeyField::None;
    // The frame being closed, as the judge saw it, while the callbacks run.
    RunKind frameKind = RunKind::Scan;

    // A serial frame never grows longer: the longest code with its framing
    // fits many times over.
    static constexpr size_t kMaxSerialFrameBytes = 4096;

    void feedKey(const KeyStroke& key);
    void feedSerial(std::string_view chunk, const std::string& device, uint64_t timeMs);
    // Serial bytes were lost before the next chunk: the frame being assembled
    // is dropped, and so is the next chunk's start up to its first frame end
    // (or a pause), so that no frame is made of two codes' pieces.
    void dropSerialFrame();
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

private:
    // What the judge needs of the frame being assembled besides its gaps.
    bool frameOfKeys_ = false;
    KeyField frameField_ = KeyField::None;
    uint64_t framePauseMs_ = 0;
    bool fastBefore_ = false;
    bool lastFrameFast_ = false; // the frame closed last came at a scanner's speed

    // Whether a frame ends with its closing key: the terminator, else CR or LF.
    bool closedByFraming(std::string_view frame) const;
    // Where the serial frame that starts at from ends (after its terminator,
    // or after CR, LF or CR LF without one); npos when it does not end yet.
    size_t serialFrameEnd(const std::string& bytes, size_t from) const;
};

// Keys at a scanner's speed: at least one gap between them, and the median
// gap (the middle one of the sorted gaps) at most 30 ms. A person's keys come
// further apart.
bool atScannerSpeed(const std::vector<uint64_t>& gaps);

// At most one character, or a function-key marker; empty for keys that type nothing.
std::string keyToText(const KeyStroke& key);
// The keys that type a byte, or nothing when it cannot be typed.
std::optional<KeyChord> charToKey(char c);
// "VVVV:PPPP" from the VID_ and PID_ of a device path, or empty.
std::string deviceModelId(std::string_view devicePath);

} // namespace scancore
