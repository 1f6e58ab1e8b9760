/*
 * Turns raw evdev records into key-downs that carry a make code and the modifier state.
 * EvdevKeyboard::feed must see the records of one device in order, key-ups included, because it
 * keeps Shift, Ctrl, Alt and Caps Lock between calls and copies them into the KeyDown it returns;
 * makeCodeFor is a pure lookup.
 */
#include "platform/input/evdev_keyboard.h"

#include <linux/input.h>

namespace brevanta::platform {

MakeCode makeCodeFor(uint16_t evdevCode) {
    // KEY_A is 30 and gives 0x1E as it stands; KEY_KPENTER is 96, misses this range and shares
    // 0x1C with the main Enter, told apart by the extended flag.
    if (evdevCode >= 1 && evdevCode <= 88)
        return {evdevCode, false};
    switch (evdevCode) {
    case KEY_KPENTER:
        return {0x1C, true};
    case KEY_RIGHTCTRL:
        return {0x1D, true};
    case KEY_KPSLASH:
        return {0x35, true};
    case KEY_RIGHTALT:
        return {0x38, true};
    case KEY_HOME:
        return {0x47, true};
    case KEY_UP:
        return {0x48, true};
    case KEY_PAGEUP:
        return {0x49, true};
    case KEY_LEFT:
        return {0x4B, true};
    case KEY_RIGHT:
        return {0x4D, true};
    case KEY_END:
        return {0x4F, true};
    case KEY_DOWN:
        return {0x50, true};
    case KEY_PAGEDOWN:
        return {0x51, true};
    case KEY_INSERT:
        return {0x52, true};
    case KEY_DELETE:
        return {0x53, true};
    default:
        return {};
    }
}

std::optional<KeyDown> EvdevKeyboard::feed(const input_event& event) {
    if (event.type == EV_LED) {
        if (event.code == LED_CAPSL)
            capsLock_ = event.value != 0;
        return std::nullopt;
    }
    if (event.type != EV_KEY || (event.value != 0 && event.value != 1))
        return std::nullopt; // auto-repeats (2) and everything else
    const bool down = event.value == 1;
    // Left and right are tracked apart, so releasing one Shift while the other is held keeps shift
    // set. This runs before the make-code lookup, so pressing Shift itself yields a KeyDown with
    // shift true.
    switch (event.code) {
    case KEY_LEFTSHIFT:
        leftShift_ = down;
        break;
    case KEY_RIGHTSHIFT:
        rightShift_ = down;
        break;
    case KEY_LEFTCTRL:
        leftCtrl_ = down;
        break;
    case KEY_RIGHTCTRL:
        rightCtrl_ = down;
        break;
    case KEY_LEFTALT:
        leftAlt_ = down;
        break;
    case KEY_RIGHTALT:
        rightAlt_ = down;
        break;
    default:
        break;
    }
    if (!down)
        return std::nullopt;
    const MakeCode make = makeCodeFor(event.code);
    if (make.code == 0)
        return std::nullopt;
    KeyDown key;
    key.evdevCode = event.code;
    // Widened before multiplying, so the product cannot overflow 32 bits: 12 s and 345 us give
    // 12000345.
    key.timeUs = int64_t(event.input_event_sec) * 1000000 + int64_t(event.input_event_usec);
    key.make = make;
    key.shift = leftShift_ || rightShift_;
    key.ctrl = leftCtrl_ || rightCtrl_;
    key.alt = leftAlt_ || rightAlt_;
    key.capsLock = capsLock_;
    return key;
}

} // namespace brevanta::platform
