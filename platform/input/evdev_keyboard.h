#pragma once
// One keyboard's stream of Linux input events turned into key-downs: the
// make code of scan-code set 1 with its E0 flag and the modifiers held at
// that moment. Plain code over input_event records; no file access.
#include <cstdint>
#include <optional>

struct input_event;

namespace brevanta::platform {

struct MakeCode {
    uint16_t code = 0;     // 0: the key has no make code of its own
    bool extended = false; // sent with the E0 prefix
};

// Evdev key codes 1 to 88 are the make codes themselves; the E0 keys
// (keypad Enter and slash, right Ctrl and Alt, the cursor block) come from
// a small table; every other key gives code 0.
MakeCode makeCodeFor(uint16_t evdevCode);

struct KeyDown {
    uint16_t evdevCode = 0;
    int64_t timeUs = 0; // the record's own time (the device's clock, monotonic once the source sets it)
    MakeCode make;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool capsLock = false;
};

class EvdevKeyboard {
public:
    // A key-down (value 1) of a key with a make code gives a record; key-ups
    // only update Shift, Ctrl and Alt; auto-repeats and every other event
    // give nothing. Caps Lock follows the device's LED events.
    std::optional<KeyDown> feed(const input_event& event);

    void setCapsLock(bool on) { capsLock_ = on; }
    bool capsLock() const { return capsLock_; }

private:
    bool leftShift_ = false, rightShift_ = false;
    bool leftCtrl_ = false, rightCtrl_ = false;
    bool leftAlt_ = false, rightAlt_ = false;
    bool capsLock_ = false;
};

} // namespace brevanta::platform
