// Keyboards read from a pipe of input_event records, as the kernel's event
// devices deliver them.
#include "platform/input/evdev_keyboard.h"
#include "platform/input/input_source.h"
#include "tests/gtest_group/gtest_group.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>
#include <vector>

#include "tests/platform/input/fake_input_tree.h"

using namespace brevanta::platform;
using brevanta::platform::testing::inputEvent;
using brevanta::platform::testing::shiftAF8AltGsEnter;

namespace {

// The parts of a KeyDown that the tests compare, without its time. The defaulted equality lets
// whole vectors be compared at once.
struct Pressed {
    uint16_t make;
    bool extended, shift, ctrl, alt, caps;
    bool operator==(const Pressed&) const = default;
};

// GoogleTest prints mismatches through this; a keypad Enter with Alt held shows as {0x1c E0 alt}.
// The hex setting stays on the stream, so it is put back to decimal at the end.
std::ostream& operator<<(std::ostream& os, const Pressed& p) {
    return os << std::hex << "{0x" << p.make << (p.extended ? " E0" : "") << (p.shift ? " shift" : "")
              << (p.ctrl ? " ctrl" : "") << (p.alt ? " alt" : "") << (p.caps ? " caps" : "") << "}"
              << std::dec;
}

// The key-downs a source gives for records written into a pipe, in pieces
// of the given size (so that reads cut records apart).
std::vector<Pressed> readThroughPipe(const std::vector<input_event>& events, size_t piece) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    InputSource source(fds[0], "dev");
    std::vector<Pressed> out;
    // The callback must be in place before the first drain, or early keys would be missed.
    source.onKeyDown = [&](const KeyDown& k) {
        out.push_back({k.make.code, k.make.extended, k.shift, k.ctrl, k.alt, k.capsLock});
    };
    const auto* bytes = reinterpret_cast<const char*>(events.data());
    const size_t total = events.size() * sizeof(input_event);
    // Each piece is drained before the next is written, all on one thread, so drain() has to
    // return when the pipe is empty. The source also has to keep an unfinished record between
    // calls: with 24-byte records and pieces of 7, the first record is complete only after the
    // fourth write, which already brings 4 bytes of the second.
    for (size_t at = 0; at < total; at += piece) {
        EXPECT_EQ(::write(fds[1], bytes + at, std::min(piece, total - at)),
                  ssize_t(std::min(piece, total - at)));
        source.drain();
    }
    ::close(fds[1]);
    // With the write end closed, this drain meets the end of file, which is what makes ended()
    // true.
    source.drain();
    EXPECT_TRUE(source.ended()) << "end of file ends the source";
    return out;
}

TEST(EvdevKeyboard, KeyDownsWithTheModifiersHeldWhateverTheReadsCutApart) {
    // Key releases give no row, but they change the flags of later rows. A modifier's own press
    // already counts itself as held, so the Shift row has shift set. The keypad digits 0, 2, 9
    // typed under Alt spell decimal 029, the code of the GS character.
    const std::vector<Pressed> expected = {
        {0x2A, false, true, false, false, false},  // Shift itself
        {0x1E, false, true, false, false, false},  // a
        {0x42, false, false, false, false, false}, // F8
        {0x38, false, false, false, true, false},  // Alt
        {0x52, false, false, false, true, false},  // keypad 0
        {0x50, false, false, false, true, false},  // keypad 2
        {0x49, false, false, false, true, false},  // keypad 9
        {0x1C, false, false, false, false, false}, // Enter, Alt released
    };
    // From everything in large pieces, through exactly one record a time, to sizes that split
    // records in the middle; the result must not depend on it.
    for (size_t piece : {sizeof(input_event) * 100, sizeof(input_event), size_t(7), size_t(1)})
        EXPECT_EQ(readThroughPipe(shiftAF8AltGsEnter(), piece), expected)
            << "pieces of " << piece << " bytes";
}

TEST(EvdevKeyboard, ExtendedKeysModifiersOnBothSidesAndCapsLockFromTheLed) {
    // Value 1 is a press, 0 a release and 2 an auto-repeat. Caps Lock is never pressed here: its
    // state arrives only as LED records, and the Num Lock LED must not disturb it.
    const std::vector<input_event> events = {
        inputEvent(EV_KEY, KEY_RIGHTCTRL, 1),  inputEvent(EV_KEY, KEY_J, 1),
        inputEvent(EV_KEY, KEY_J, 0),          inputEvent(EV_KEY, KEY_RIGHTCTRL, 0),
        inputEvent(EV_KEY, KEY_KPENTER, 1),    inputEvent(EV_KEY, KEY_KPSLASH, 1),
        inputEvent(EV_KEY, KEY_RIGHTALT, 1),   inputEvent(EV_KEY, KEY_RIGHTALT, 0),
        inputEvent(EV_KEY, KEY_HOME, 1),       inputEvent(EV_KEY, KEY_DELETE, 1),
        inputEvent(EV_LED, LED_CAPSL, 1),      inputEvent(EV_KEY, KEY_B, 1),
        inputEvent(EV_KEY, KEY_RIGHTSHIFT, 1), inputEvent(EV_KEY, KEY_LEFTSHIFT, 1),
        inputEvent(EV_KEY, KEY_LEFTSHIFT, 2),  inputEvent(EV_KEY, KEY_RIGHTSHIFT, 0),
        inputEvent(EV_KEY, KEY_C, 1), // left Shift still held, its auto-repeat no release
        inputEvent(EV_LED, LED_CAPSL, 0),      inputEvent(EV_LED, LED_NUML, 1),
        inputEvent(EV_KEY, KEY_LEFTSHIFT, 0),  inputEvent(EV_KEY, KEY_F12, 1),
        inputEvent(EV_KEY, KEY_MUTE, 1), // no make code: nothing
        inputEvent(EV_KEY, KEY_RESERVED, 1),
    };
    // One row for each press that has a make code, so the repeat of left Shift and the last two
    // presses add none. B comes after the LED is lit and has caps. C still has shift, because
    // releasing the right Shift leaves the left one held. F12 follows the LED going out and the
    // left Shift's release, so its flags are all clear.
    const std::vector<Pressed> expected = {
        {0x1D, true, false, true, false, false},  {0x24, false, false, true, false, false},
        {0x1C, true, false, false, false, false}, {0x35, true, false, false, false, false},
        {0x38, true, false, false, true, false},  {0x47, true, false, false, false, false},
        {0x53, true, false, false, false, false}, {0x30, false, false, false, false, true},
        {0x36, false, true, false, false, true},  {0x2A, false, true, false, false, true},
        {0x2E, false, true, false, false, true},  {0x58, false, false, false, false, false},
    };
    // Three whole records a piece: no record is cut, but one drain has to handle several.
    EXPECT_EQ(readThroughPipe(events, sizeof(input_event) * 3), expected);
}

// Make codes alone are not unique: keypad 0 and Insert are both 0x52 and differ only in the
// extended flag. KEY_F12 is 88, the same number as its make code 0x58, while KEY_KPENTER is 96 and
// has to become 0x1C with the flag. Code 0 means that the key has no make code.
TEST(EvdevKeyboard, MakeCodes) {
    struct Case {
        uint16_t evdev;
        MakeCode make;
    } cases[] = {
        {KEY_ESC, {0x01, false}},
        {KEY_0, {0x0B, false}},
        {KEY_KP0, {0x52, false}},
        {KEY_F11, {0x57, false}},
        {KEY_F12, {0x58, false}},
        {KEY_KPENTER, {0x1C, true}},
        {KEY_RIGHTCTRL, {0x1D, true}},
        {KEY_KPSLASH, {0x35, true}},
        {KEY_RIGHTALT, {0x38, true}},
        {KEY_UP, {0x48, true}},
        {KEY_PAGEUP, {0x49, true}},
        {KEY_LEFT, {0x4B, true}},
        {KEY_RIGHT, {0x4D, true}},
        {KEY_END, {0x4F, true}},
        {KEY_DOWN, {0x50, true}},
        {KEY_PAGEDOWN, {0x51, true}},
        {KEY_INSERT, {0x52, true}},
        {KEY_RESERVED, {0, false}},
        {89, {0, false}},
        {KEY_SYSRQ, {0, false}},
        {KEY_MUTE, {0, false}},
    };
    for (const Case& c : cases) {
        const MakeCode m = makeCodeFor(c.evdev);
        EXPECT_EQ(m.code, c.make.code) << c.evdev;
        EXPECT_EQ(m.extended, c.make.extended) << c.evdev;
    }
}

// The notifier reads on its own while the event loop runs.
TEST(InputSource, ReadsWhenTheEventLoopRuns) {
    // This test never calls drain(); the keys and the end of file must both arrive through the
    // event loop.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    InputSource source(fds[0], "usb-1/input0#VID_0C2E&PID_0B61");
    EXPECT_EQ(source.id(), "usb-1/input0#VID_0C2E&PID_0B61");
    EXPECT_EQ(source.name(), "") << "a pipe has no device name";
    int keys = 0;
    bool ended = false;
    std::vector<int64_t> times;
    // Runs inside processEvents on this thread, so the plain locals need no locking.
    source.onKeyDown = [&](const KeyDown& k) {
        ++keys;
        times.push_back(k.timeUs);
    };
    source.onEnded = [&] { ended = true; };
    // Each key-down carries its record's own time, however late it is read.
    const std::vector<input_event> events = {inputEvent(EV_KEY, KEY_4, 1, 5'000'000'123),
                                             inputEvent(EV_KEY, KEY_4, 0, 5'000'050'000),
                                             inputEvent(EV_KEY, KEY_6, 1, 5'000'100'456)};
    // All three records wait in the pipe before the loop runs, so times taken at reading could not
    // match the expected ones. The release at 5'000'050'000 must leave no time in the list.
    ASSERT_EQ(::write(fds[1], events.data(), sizeof(input_event) * events.size()),
              ssize_t(sizeof(input_event) * events.size()));
    // The limit of 200 rounds turns a key that never arrives into a failed check below instead of
    // an endless loop.
    for (int i = 0; i < 200 && keys < 2; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(keys, 2);
    EXPECT_EQ(times, (std::vector<int64_t>{5'000'000'123, 5'000'100'456}));
    ::close(fds[1]);
    // Closing the write end makes the pipe readable with end of file, which the notifier has to
    // turn into onEnded.
    for (int i = 0; i < 200 && !ended; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(source.ended());
    EXPECT_FALSE(InputSource::open("/nonexistent/event0", "x"))
        << "a node that does not open gives no source";
}

} // namespace

// The application is built before any test runs and lives until the last one ends, as the body
// returns only after RUN_ALL_TESTS().
EDO_GTEST_MAIN(evdev_keyboard_test) {
    QCoreApplication app(argc, argv); // the sources' notifiers need it
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
