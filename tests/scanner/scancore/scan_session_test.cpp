/*
 * Feeds simulated key strokes and serial chunks into a ScanSession and checks what its callbacks
 * receive. No real clock is involved: times are plain numbers passed with the input, and tick(now)
 * closes what has been quiet for too long. A closed frame is reported raw, and then, depending on
 * its length and on the device it came from, as a scan, as a foreign scan or not at all. Recorder
 * collects the three kinds for comparison. The Keys tests check the mapping between scan codes and
 * characters that the typed frames rely on.
 */
#include "scanner/scancore/scan_session.h"

#include <gtest/gtest.h>

#include <limits>

#include "scancore_test_support.h"
#include "scanner/scancore/decode_frame.h"
#include "scanner/scancore/function_keys.h"

using namespace scancore;
using namespace scancore::testing;

namespace {

const std::string kScanner = R"(\\?\HID#VID_1EAB&PID_8203&MI_00#7&1a2b#{884b96c3})";
// Differs from the scanner in the case of its vendor id and in the instance part, so recognising
// the model must ignore both.
const std::string kSameModel = R"(\\?\HID#VID_1eab&PID_8203&MI_00#9&ffff#{884b96c3})";
const std::string kKeyboard = R"(\\?\HID#VID_046D&PID_C31C&MI_00#7&0001#{884b96c3})";

struct RawFrame {
    std::string frame, device;
    uint64_t timeMs;
    // Pauses between successive keys, one fewer than the keys counted; empty for serial frames.
    std::vector<uint64_t> gaps;
    bool operator==(const RawFrame&) const = default;
    // A friend inside the struct is found by argument-dependent lookup, which lets GoogleTest
    // print a type from the unnamed namespace.
    friend void PrintTo(const RawFrame& f, std::ostream* os) {
        *os << "{" << shown(f.frame) << ", " << f.device << ", " << f.timeMs << ", gaps:";
        for (uint64_t g : f.gaps)
            *os << " " << g;
        *os << "}";
    }
};

// A session whose callbacks record what they are given.
struct Recorder {
    ScanSession session;
    std::vector<RawFrame> raw;
    std::vector<ScanEvent> scans;
    std::vector<ScanEvent> foreign;

    // The callbacks capture this, so a Recorder has to stay where it was built: those of a copy
    // would still record into the original. The cases therefore take it by reference.
    Recorder() {
        session.onRawFrame = [this](const std::string& f, const std::string& d, uint64_t t,
                                    const std::vector<uint64_t>& g) {
            raw.push_back({f, d, t, g});
        };
        session.onScan = [this](const ScanEvent& e) { scans.push_back(e); };
        session.onForeign = [this](const ScanEvent& e) { foreign.push_back(e); };
    }

    // Types the text as key-downs, stepMs apart from startMs.
    uint64_t type(const std::string& text, const std::string& device, uint64_t startMs, uint64_t stepMs) {
        uint64_t t = startMs;
        for (char c : text) {
            const auto chord = charToKey(c);
            // The text may hold only characters that charToKey can map, since the chord is
            // dereferenced right after this check.
            EXPECT_TRUE(chord) << int(c);
            KeyStroke k;
            k.scanCode = chord->scanCode;
            k.shift = chord->shift;
            k.ctrl = chord->ctrl;
            k.timeMs = t;
            k.device = device;
            session.feedKey(k);
            t += stepMs;
        }
        // This is one step past the last key, ready as the start of the next call. Callers that
        // need the time of the last key subtract stepMs.
        return t;
    }

    // Sends one key by scan code, for keys that charToKey does not produce: function keys and
    // keypad digits held with Alt.
    void key(uint16_t scanCode, bool alt, uint64_t timeMs, const std::string& device = "kbd") {
        KeyStroke k;
        k.scanCode = scanCode;
        k.alt = alt;
        k.timeMs = timeMs;
        k.device = device;
        session.feedKey(k);
    }

    std::vector<std::string> scanTexts() const {
        std::vector<std::string> out;
        for (const ScanEvent& e : scans)
            out.push_back(e.text);
        return out;
    }
};

// Time and device stay at their defaults, because keyToText is tested on the code and the
// modifiers alone.
KeyStroke stroke(uint16_t code, bool shift = false, bool ctrl = false, bool alt = false, bool caps = false,
                 bool extended = false) {
    KeyStroke k;
    k.scanCode = code;
    k.shift = shift;
    k.ctrl = ctrl;
    k.alt = alt;
    k.capsLock = caps;
    k.extended = extended;
    return k;
}

} // namespace

TEST(Keys, KeyToText) {
    // Enter gives CR whatever modifiers are held. Shift and Caps Lock cancel each other for
    // letters: 0x1E gives "a" with both or neither and "A" with just one. Ctrl turns a key into a
    // control character only without Alt, and gives nothing where there is no such character, as
    // with Ctrl+1.
    const struct {
        KeyStroke key;
        std::string text;
    } cases[] = {
        {stroke(0x1C), "\r"},
        {stroke(0x1C, true, true, true), "\r"},
        {stroke(0x0F, false, true), "\t"},
        {stroke(0x42), F8},
        {stroke(0x57), ESC + "[F11]"},
        {stroke(0x58), ESC + "[F12]"},
        {stroke(0x42, false, false, false, false, true), ""},  // extended: no function key
        {stroke(0x35, false, false, false, false, true), "/"}, // keypad slash
        {stroke(0x48, false, false, false, false, true), "8"}, // cursor up shares the keypad 8
        {stroke(0x1E), "a"},
        {stroke(0x1E, true), "A"},
        {stroke(0x1E, false, false, false, true), "A"},
        {stroke(0x1E, true, false, false, true), "a"},
        {stroke(0x02, false, false, false, true), "1"}, // Caps Lock leaves digits alone
        {stroke(0x09, true), "*"},
        {stroke(0x28, true), "\""},
        {stroke(0x24, false, true), "\n"},      // Ctrl+J
        {stroke(0x1B, false, true), "\x1D"},    // Ctrl+]
        {stroke(0x1A, false, true), "\x1B"},    // Ctrl+[
        {stroke(0x02, false, true), ""},        // Ctrl+1 types nothing
        {stroke(0x24, false, true, true), "j"}, // Ctrl with Alt is no control key
        {stroke(0x39), " "},
        {stroke(0x4E, true), "+"},
        {stroke(0x01), ""}, // Esc
        {stroke(0x2A), ""}, // Shift itself
        {stroke(0x0E), ""}, // Backspace
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyToText(c.key), c.text) << std::hex << c.key.scanCode;
}

TEST(Keys, CharToKeyTypesBackEveryCharacter) {
    const struct {
        char c;
        uint16_t scanCode;
        bool shift, ctrl;
    } cases[] = {
        {'1', 0x02, false, false},  {'*', 0x09, true, false},   {'.', 0x34, false, false},
        {'\r', 0x1C, false, false}, {'\t', 0x0F, false, false}, {'\x1D', 0x1B, false, true},
        {'\n', 0x24, false, true},  {' ', 0x39, false, false},  {'~', 0x29, true, false},
        {'A', 0x1E, true, false},
    };
    for (const auto& c : cases) {
        const auto chord = charToKey(c.c);
        // Has to be an ASSERT, as the lines below dereference the chord.
        ASSERT_TRUE(chord) << int(c.c);
        EXPECT_EQ(chord->scanCode, c.scanCode) << int(c.c);
        EXPECT_EQ(chord->shift, c.shift) << int(c.c);
        EXPECT_EQ(chord->ctrl, c.ctrl) << int(c.c);
    }
    // Bytes from 0x80 up have no key, so a code holding them cannot be typed through charToKey.
    for (const char c : {'\0', '\x1E', '\x1F', '\x7F', '\x80', '\xD0'})
        EXPECT_FALSE(charToKey(c)) << int(c);
    // Whatever can be typed comes out as itself.
    for (int c = 1; c < 0x80; ++c) {
        const auto chord = charToKey(char(c));
        if (!chord) {
            // Only control characters and DEL may lack a chord; a printable character without one
            // fails here.
            EXPECT_TRUE(c < 0x20 || c == 0x7F) << c;
            continue;
        }
        // The round trip for "A", for example: charToKey gives 0x1E with Shift, and keyToText
        // turns that back into "A".
        EXPECT_EQ(keyToText(stroke(chord->scanCode, chord->shift, chord->ctrl)), std::string(1, char(c)))
            << c;
    }
}

TEST(Keys, FunctionKeysAndModelIds) {
    for (int n = 1; n <= 12; ++n) {
        EXPECT_EQ(functionKeyNumber(functionKeyScanCode(n)), n);
        EXPECT_EQ(functionKeyMarker(n), ESC + "[F" + std::to_string(n) + "]");
    }
    // Zero stands for "no function key" in both directions, so a number outside 1 to 12 gives 0
    // and so does a code that belongs to no function key. 0x45 directly follows F10, but F11
    // continues at 0x57.
    EXPECT_EQ(functionKeyScanCode(0), 0);
    EXPECT_EQ(functionKeyScanCode(13), 0);
    EXPECT_EQ(functionKeyNumber(0x45), 0);

    // The ids may come in either order and letter case, and the result is in upper case with the
    // vendor first. Each needs four hex digits; otherwise the result is empty, which means the
    // model is unknown.
    const std::pair<std::string, std::string> ids[] = {
        {kScanner, "1EAB:8203"},
        {"usb-vid_1a2b&pid_3c4d", "1A2B:3C4D"},
        {"PID_3C4D VID_1A2B", "1A2B:3C4D"},
        {"VID_1A2B&PID_3C4", ""}, // the text ends too early
        {"VID_1A2G&PID_3C4D", ""},
        {"VID_XXXX VID_1A2B&PID_3C4D", ""}, // only the first VID_ is tried
        {"/dev/input/event3", ""},
        {"COM3", ""},
    };
    for (const auto& [path, id] : ids)
        EXPECT_EQ(deviceModelId(path), id) << path;
}

// Keyboard frames: pauses, Alt codes, terminators, time-outs, blank and short frames.
TEST(ScanSession, KeyboardFrames) {
    const struct {
        std::string name;
        std::function<void(Recorder&)> act;
        std::vector<RawFrame> raw;
        std::vector<std::string> scans;
    } cases[] = {
        {"a pause longer than the burst gap splits frames",
         [](Recorder& r) {
             // The keys are 80 ms apart, more than the 60 ms that the next case still joins. "a"
             // therefore closes with its own time, 1000, and "b" is left for the tick. Both are
             // too short to be scans.
             r.type("a", "kbd", 1000, 0);
             r.type("b", "kbd", 1080, 0);
             r.session.tick(1300);
         },
         {{"a", "kbd", 1000, {}}, {"b", "kbd", 1080, {}}},
         {}},
        {"a pause of exactly the burst gap keeps the frame",
         [](Recorder& r) { r.type("ABCD\r", "kbd", 1000, 60); },
         {{"ABCD\r", "kbd", 1240, {60, 60, 60, 60}}},
         {"ABCD"}},
        {"Enter closes a frame and the gaps are kept",
         [](Recorder& r) { r.type("ABCD\r", "kbd", 1000, 10); },
         {{"ABCD\r", "kbd", 1040, {10, 10, 10, 10}}},
         {"ABCD"}},
        {"Alt code 029 puts GS before the next key",
         [](Recorder& r) {
             // The keypad codes 0x52, 0x50 and 0x49 are 0, 2 and 9, and 29 is the byte value of
             // GS. Alt digits move the time of the last key but record no gap of their own: C at
             // 1050 is measured from the digit at 1040, so its gap is 10 and not the 40 since B.
             r.type("AB", "kbd", 1000, 10);
             r.key(0x52, true, 1020);
             r.key(0x50, true, 1030);
             r.key(0x49, true, 1040);
             r.type("CD\r", "kbd", 1050, 10);
         },
         {{"AB" + GS + "CD\r", "kbd", 1070, {10, 10, 10, 10}}},
         {"AB" + GS + "CD"}},
        {"Alt codes 000 and 300 give nothing",
         [](Recorder& r) {
             // 000 would be a zero byte and 300 (0x51 is 3) does not fit in a byte, so both are
             // discarded. The keys around them still join into one frame.
             r.type("AB", "kbd", 1000, 10);
             for (uint16_t k : {0x52, 0x52, 0x52})
                 r.key(k, true, 1020);
             r.type("C", "kbd", 1030, 10);
             for (uint16_t k : {0x51, 0x52, 0x52})
                 r.key(k, true, 1040);
             r.type("D\r", "kbd", 1050, 10);
         },
         {{"ABCD\r", "kbd", 1060, {10, 10, 10, 10}}},
         {"ABCD"}},
        {"Alt digits without a further key are committed by the timer",
         [](Recorder& r) {
             r.type("ABC", "kbd", 1000, 10);
             r.key(0x4C, true, 1030); // 5
             r.key(0x50, true, 1040); // 2 -> "4"
             r.session.tick(1180);    // not yet: 140 ms after the last key
             // 141 ms after the last digit, this one tick both turns 52 into "4" and closes the
             // frame. The frame keeps the time of the digit, 1040, and the digits add no gap.
             r.session.tick(1181);
         },
         {{"ABC4", "kbd", 1040, {10, 10}}},
         {"ABC4"}},
        {"a quiet frame is closed by the timer with the time of its last key",
         [](Recorder& r) {
             r.type("ABCD", "kbd", 1000, 10);
             // The last key came at 1030, so 1170 is exactly the 140 ms time-out and the frame
             // must still be open.
             r.session.tick(1170);
             r.session.tick(1171);
         },
         {{"ABCD", "kbd", 1030, {10, 10, 10}}},
         {"ABCD"}},
        {"with terminator TAB, Enter is part of the frame",
         [](Recorder& r) {
             // A configured terminator replaces the usual line ends, so the CR in the middle is
             // plain data.
             r.session.profile.terminator = "\t";
             r.type("AB\rCD\t", "kbd", 1000, 10);
         },
         {{"AB\rCD\t", "kbd", 1050, {10, 10, 10, 10, 10}}},
         {"AB\rCD"}},
        {"a frame of line ends and TABs is dropped",
         [](Recorder& r) {
             // The LF, typed as Ctrl+J, closes a frame that holds nothing but blanks of this kind.
             // It is dropped before the raw callback, so not even a raw frame appears.
             r.session.profile.terminator = "\n";
             r.type("\r\t\r\n", "kbd", 1000, 10);
         },
         {},
         {}},
        {"a short frame is raw but no scan",
         [](Recorder& r) { r.type("ABC\r", "kbd", 1000, 10); },
         {{"ABC\r", "kbd", 1030, {10, 10, 10}}},
         {}},
        {"function keys typed between fields",
         [](Recorder& r) {
             // Twenty keys end at 1095, F8 falls at 1100 and seven more keys run from 1105 to
             // 1135: 28 keys with 27 gaps of 5 ms. Unlike an Alt digit, a function key counts as a
             // key with a gap. The raw frame keeps the F8 marker, while the scan text has GS in
             // its place.
             r.type("01" + kGtin + "21AB", "kbd", 1000, 5);
             r.key(0x42, false, 1100);
             r.type("93abcd\r", "kbd", 1105, 5);
         },
         {{"01" + kGtin + "21AB" + F8 + "93abcd\r", "kbd", 1135, std::vector<uint64_t>(27, 5)}},
         {"01" + kGtin + "21AB" + GS + "93abcd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        c.act(r);
        EXPECT_EQ(r.raw, c.raw);
        EXPECT_EQ(r.scanTexts(), c.scans);
        // No device is bound here, so typing from any keyboard counts as the scanner and nothing
        // can be foreign.
        EXPECT_TRUE(r.foreign.empty());
    }
}

// A frame, or pending Alt digits, quiet for exactly the time-out stay
// open; one millisecond more closes them.
TEST(ScanSession, TheTimeOutClosesOnlyAfterItsLimit) {
    const struct {
        std::string name;
        int32_t timeoutMs;
        std::function<uint64_t(Recorder&)> act; // returns the time of the last key or chunk
        std::string frame;
    } cases[] = {
        {"keys", 140, [](Recorder& r) { return r.type("ABCD", "kbd", 1000, 10) - 10; }, "ABCD"},
        {"Alt digits", 140,
         [](Recorder& r) {
             r.type("ABC", "kbd", 1000, 10);
             r.key(0x4C, true, 1030); // 5
             r.key(0x50, true, 1040); // 2: byte 52, "4"
             // The digits reset the quiet time as ordinary keys do, so the limit runs from the
             // second digit and not from C.
             return uint64_t(1040);
         },
         "ABC4"},
        {"serial bytes without a line end", 300,
         [](Recorder& r) {
             r.session.feedSerial("4600000000008", "/dev/ttyUSB0", 2000);
             return uint64_t(2000);
         },
         "4600000000008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // Set before any input, since the cases use different limits: 300 ms for the serial one,
        // 140 ms for the keyboard ones.
        r.session.profile.frameTimeoutMs = c.timeoutMs;
        const uint64_t last = c.act(r);
        r.session.tick(last + uint64_t(c.timeoutMs));
        EXPECT_TRUE(r.raw.empty()) << "closed at exactly the time-out";
        r.session.tick(last + uint64_t(c.timeoutMs) + 1);
        ASSERT_EQ(r.raw.size(), 1u);
        EXPECT_EQ(r.raw[0].frame, c.frame);
        // The frame carries the time of its last input, not that of the tick that closed it.
        EXPECT_EQ(r.raw[0].timeMs, last);
    }
}

// Which device a frame came from decides whether it is delivered.
TEST(ScanSession, SourceClasses) {
    // Thirteen digits and Enter make 14 keys, enough for the eight that a foreign scan needs.
    const std::string ean = "4600000000008\r";
    const struct {
        std::string name;
        std::function<void(ScannerProfile&)> setup;
        std::string bound, device, text;
        // The keys are evenly spaced, so this is also the median gap by which speed is judged. Up
        // to 30 ms counts as scanner speed; steps must stay within the 60 ms burst gap or the text
        // would split into several frames.
        uint64_t stepMs;
        int scans; // -1: no scan
        ScanSource source;
        bool foreign;
    } cases[] = {
        {"nothing bound: typing is the scanner",
         {},
         "",
         kKeyboard,
         "hello\r",
         40,
         1,
         ScanSource::Bound,
         false},
        {"the bound device, however slow", {}, kScanner, kScanner, ean, 55, 1, ScanSource::Bound, false},
        {"same model typing fast", {}, kScanner, kSameModel, ean, 10, 1, ScanSource::SameModel, false},
        {"same model at 30 ms is still fast",
         {},
         kScanner,
         kSameModel,
         ean,
         30,
         1,
         ScanSource::SameModel,
         false},
        {"same model typing slowly", {}, kScanner, kSameModel, ean, 50, -1, ScanSource::Typing, false},
        {"eight keys at 10 ms", {}, kScanner, kKeyboard, "ABCDEFG\r", 10, -1, ScanSource::ForeignScan, true},
        {"seven keys at 10 ms", {}, kScanner, kKeyboard, "ABCDEF\r", 10, -1, ScanSource::Typing, false},
        {"fingerprint of a configured profile", [](ScannerProfile& p) { p.configured = true; }, kScanner,
         kKeyboard, ean, 20, 1, ScanSource::Fingerprint, false},
        {"fingerprint needs the keys of minLength",
         [](ScannerProfile& p) {
             // The 14 keys fall short of 20, so the fingerprint fails. At 20 ms the frame is still
             // fast and long enough to be a foreign scan.
             p.configured = true;
             p.minLength = 20;
         },
         kScanner, kKeyboard, ean, 20, -1, ScanSource::ForeignScan, true},
        {"fingerprint within the learned gap",
         [](ScannerProfile& p) {
             p.configured = true;
             // 25 ms is over this limit but under the general 30 ms, so the frame is fast yet no
             // fingerprint: a foreign scan.
             p.maxGapMs = 5; // limit 20 ms
         },
         kScanner, kKeyboard, ean, 25, -1, ScanSource::ForeignScan, true},
        {"the gap limit stays at 40 ms",
         [](ScannerProfile& p) {
             p.configured = true;
             // A large learned gap does not widen the limit past 40 ms, so 41 ms is refused. It is
             // over 30 ms too, which makes the frame typing and not a foreign scan.
             p.maxGapMs = 100;
         },
         kScanner, kKeyboard, ean, 41, -1, ScanSource::Typing, false},
        {"fingerprint of the configured framing",
         [](ScannerProfile& p) {
             p.configured = true;
             p.terminator = "\t";
             p.prefix = "P";
             // Terminator, prefix and suffix are all set here, and the typed text carries all
             // three around the digits.
             p.suffix = "S";
         },
         kScanner, kKeyboard, "P4600000000008S\t", 20, 1, ScanSource::Fingerprint, false},
        {"a frame without the configured prefix is no fingerprint",
         [](ScannerProfile& p) {
             p.configured = true;
             p.prefix = "P";
         },
         kScanner, kKeyboard, ean, 20, -1, ScanSource::ForeignScan, true},
        {"no fingerprint for a serial profile",
         [](ScannerProfile& p) {
             p.configured = true;
             // A profile for a serial scanner cannot be recognised by keys, however well their
             // speed and text would fit.
             p.transport = ScannerTransport::Serial;
         },
         kScanner, kKeyboard, ean, 20, -1, ScanSource::ForeignScan, true},
        {"no fingerprint of an empty code",
         [](ScannerProfile& p) {
             p.configured = true;
             // The frame is the prefix and nothing else, so no code remains after decoding. Its
             // seven keys are also one short of a foreign scan, which leaves typing.
             p.prefix = "PREFIX";
         },
         kScanner, kKeyboard, "PREFIX\r", 20, -1, ScanSource::Typing, false},
        {"a bound path without a model id has no same model",
         {},
         "/dev/input/event3",
         "/dev/input/event4",
         ean,
         10,
         -1,
         ScanSource::ForeignScan,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // Rows that leave the profile alone hold an empty std::function, and calling that would
        // throw.
        if (c.setup)
            c.setup(r.session.profile);
        // In the last row neither event path contains a model id. Two empty ids must not count as
        // the same model, or any such keyboard would pass for the scanner.
        r.session.boundDevice = c.bound;
        r.type(c.text, c.device, 1000, c.stepMs);
        // The raw callback fires for every source class, even for typing that is delivered nowhere
        // else.
        ASSERT_EQ(r.raw.size(), 1u);
        EXPECT_EQ(r.scans.size(), c.scans > 0 ? 1u : 0u);
        EXPECT_EQ(r.foreign.size(), c.foreign ? 1u : 0u);
        for (const ScanEvent& e : r.scans) {
            EXPECT_EQ(e.source, c.source);
            EXPECT_EQ(e.device, c.device);
        }
        for (const ScanEvent& e : r.foreign)
            EXPECT_EQ(e.source, ScanSource::ForeignScan);
        const ScanEvent decoded = decodeFrame(r.session.profile, r.raw[0].frame, c.device);
        // Typing reaches neither onScan nor onForeign, so its class can be checked only by
        // decoding the raw frame again and classifying it directly.
        EXPECT_EQ(r.session.classifySource(r.raw[0].frame, c.device, r.raw[0].gaps, decoded), c.source);
    }
}

// A scanner's speed is the median gap: one slow gap among quick ones is a
// scanner, quick ones among slow ones a person.
TEST(ScanSession, AScannersSpeedIsTheMedianGap) {
    const struct {
        // Without gaps there is no speed, so an empty list is not fast. The limit of 30 ms is
        // inclusive. The order does not matter: {40, 10, 10} has the median 10, while {10, 40}
        // takes the upper middle, 40.
        std::vector<uint64_t> gaps;
        bool fast;
    } cases[] = {
        {{}, false},          {{30}, true},           {{31}, false},
        {{2, 2, 500}, true},  {{2, 500, 500}, false}, {{10, 40}, false}, // the upper middle of an even count
        {{40, 10, 10}, true}, {{0, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.gaps));
        EXPECT_EQ(atScannerSpeed(c.gaps), c.fast);
    }
}

// However a serial stream is cut into chunks, the same frames come out.
TEST(ScanSession, SerialFramesDoNotDependOnChunks) {
    const struct {
        std::string terminator;
        // One literal below is split after \x1D, because the characters 9, 3, a, b, c and d are
        // hex digits and would extend the escape.
        std::string stream;
        // Without a terminator CR, LF and CR LF each end a frame, even mixed in one stream. With
        // one configured, other line ends stay inside the frame. Either way the raw frame keeps
        // its end.
        std::vector<std::string> raw;
    } cases[] = {
        {"", "ABCD\rEFGH\r", {"ABCD\r", "EFGH\r"}},
        {"", "ABCD\nEFGH\n", {"ABCD\n", "EFGH\n"}},
        {"", "ABCD\r\nEFGH\r\n", {"ABCD\r\n", "EFGH\r\n"}},
        {"", "ABCD\r\nEFGH\n", {"ABCD\r\n", "EFGH\n"}},
        {"",
         "01" + kGtin +
             "21AB\x1D"
             "93abcd\r\nEFGH\r",
         {"01" + kGtin +
              "21AB\x1D"
              "93abcd\r\n",
          "EFGH\r"}},
        {"\t", "AB\rCD\tEF\nGH\t", {"AB\rCD\t", "EF\nGH\t"}},
        {"\r\n", "AB\rCD\r\nEF\nGH\r\n", {"AB\rCD\r\n", "EF\nGH\r\n"}},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            // Each pair of cuts gives three chunks, and some are empty when cuts coincide or fall
            // at an edge, so an empty chunk must change nothing. Cuts between CR and LF are
            // covered as well.
            for (size_t second = cut; second <= c.stream.size(); ++second) {
                SCOPED_TRACE(shown(c.stream) + " cut at " + std::to_string(cut) + " and " +
                             std::to_string(second));
                Recorder r;
                r.session.profile.terminator = c.terminator;
                r.session.feedSerial(c.stream.substr(0, cut), "/dev/ttyUSB0", 1000);
                r.session.feedSerial(c.stream.substr(cut, second - cut), "/dev/ttyUSB0", 1010);
                r.session.feedSerial(c.stream.substr(second), "/dev/ttyUSB0", 1020);
                // A CR at the very end of the stream is held back in case an LF follows; this late
                // tick releases that frame.
                r.session.tick(5000);
                std::vector<std::string> raw;
                for (const RawFrame& f : r.raw) {
                    raw.push_back(f.frame);
                    EXPECT_EQ(f.device, "/dev/ttyUSB0");
                    EXPECT_TRUE(f.gaps.empty());
                }
                EXPECT_EQ(raw, c.raw);
                // The stream's chunks come from an unbound session, so both frames count as scans.
                // The device and text of an event do not depend on the cuts either.
                ASSERT_EQ(r.scans.size(), 2u);
                for (const ScanEvent& e : r.scans)
                    EXPECT_EQ(e.device, "/dev/ttyUSB0");
            }
        }
    }
}

// Serial bytes lost between two chunks: the frame they cut is dropped whole,
// its start and its rest, and the frames after it come as they are.
TEST(ScanSession, LostSerialBytesDropTheFrameTheyCut) {
    const struct {
        std::string name;
        std::string terminator;
        // A loss is signalled once, between the two lists. Whatever was begun before it is
        // dropped, and input is skipped up to and including the next frame end, even when that end
        // arrives in pieces.
        std::vector<std::string> before, after; // chunks around the loss
        std::vector<std::string> raw;           // frames that come out
    } cases[] = {
        {"inside a frame", "", {"46000"}, {"00008\r4607097291111\r"}, {"4607097291111\r"}},
        {"the rest of the frame over several chunks", "", {"ABCDEF"}, {"GH", "IJ\r", "KLMN\r"}, {"KLMN\r"}},
        {"a CR LF cut between chunks", "", {"ABCDEF"}, {"GH\r", "\nIJKL\r\n"}, {"IJKL\r\n"}},
        {"frames before the loss stay", "", {"ABCD\rEF"}, {"GH\rIJKL\r"}, {"ABCD\r", "IJKL\r"}},
        {"with a terminator", "\t", {"AB"}, {"CD\tEF", "GH\t"}, {"EFGH\t"}},
        {"a terminator cut between chunks", "\r\n", {"AB"}, {"CD\r", "\nEFGH\r\n"}, {"EFGH\r\n"}},
        {"at a frame end: the next frame is dropped as well",
         "",
         {"ABCD\r"},
         {"EFGH\rIJKL\r"},
         {"ABCD\r", "IJKL\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.session.profile.terminator = c.terminator;
        uint64_t t = 1000;
        for (const std::string& chunk : c.before)
            r.session.feedSerial(chunk, "/dev/ttyUSB0", t += 10);
        // In the last row the CR has already completed "ABCD", so that frame still comes out.
        // "EFGH" is dropped, since after a loss it could just as well be the rest of a damaged
        // frame.
        r.session.dropSerialFrame();
        for (const std::string& chunk : c.after)
            r.session.feedSerial(chunk, "/dev/ttyUSB0", t += 10);
        // Releases a last frame whose CR is still waiting for a possible LF.
        r.session.tick(t + 1000);
        std::vector<std::string> raw;
        for (const RawFrame& f : r.raw)
            raw.push_back(f.frame);
        EXPECT_EQ(raw, c.raw);
    }

    // A pause ends the lost frame: what follows is a frame again.
    Recorder r;
    r.session.feedSerial("AB", "COM3", 1000);
    r.session.dropSerialFrame();
    r.session.feedSerial("CDEF", "COM3", 1010);
    // 141 ms after the last chunk, the quiet time ends the skipping although no frame end was
    // seen. "CDEF" is discarded with the lost frame.
    r.session.tick(1151);
    EXPECT_TRUE(r.raw.empty()) << "the rest of a lost frame is no frame";
    r.session.feedSerial("GHIJ", "COM3", 1200);
    // "GHIJ" has no line end either, but this time the same 141 ms of quiet deliver it, which
    // shows that the skipping has stopped.
    r.session.tick(1341);
    ASSERT_EQ(r.raw.size(), 1u);
    EXPECT_EQ(r.raw[0].frame, "GHIJ");
}

// Bytes without a frame end never pile up beyond the longest frame: the
// run is dropped, up to the next frame end.
TEST(ScanSession, ASerialRunWithoutFrameEndsIsBounded) {
    Recorder r;
    const std::string noise(1000, 'A');
    for (int i = 0; i < 50; ++i) {
        // The bound is checked after every chunk, because the 50,000 bytes in total contain no
        // frame end that would empty the buffer.
        r.session.feedSerial(noise, "/dev/ttyUSB0", 1000 + uint64_t(i));
        EXPECT_LE(r.session.buffer.size(), ScanSession::kMaxSerialFrameBytes) << i;
    }
    // "AAAA" still belongs to the dropped run, and its CR ends the skipping. Only the code behind
    // it comes out; the tail of the run must not appear as a short frame.
    r.session.feedSerial("AAAA\r4600000000008\r\n", "/dev/ttyUSB0", 1100);
    std::vector<std::string> raw;
    for (const RawFrame& f : r.raw)
        raw.push_back(f.frame);
    EXPECT_EQ(raw, std::vector<std::string>{"4600000000008\r\n"});

    // A frame of exactly the most still comes whole.
    Recorder longest;
    // The line end is not counted towards the limit, so this many bytes followed by LF are still
    // one whole frame. One chunk boundary falls inside it, at byte 3000.
    const std::string frame = std::string(ScanSession::kMaxSerialFrameBytes, 'B');
    longest.session.feedSerial(frame.substr(0, 3000), "COM3", 1000);
    longest.session.feedSerial(frame.substr(3000) + "\n", "COM3", 1010);
    ASSERT_EQ(longest.raw.size(), 1u);
    EXPECT_EQ(longest.raw[0].frame, frame + "\n");
}

TEST(ScanSession, SerialCarriageReturnWaitsForTheNextChunk) {
    Recorder r;
    r.session.feedSerial("ABCD\r", "COM3", 100);
    // After a bare CR the session cannot know yet whether an LF follows, so the frame is held back
    // and not reported as "ABCD\r".
    EXPECT_TRUE(r.raw.empty());
    r.session.feedSerial("\nEFGH\r", "COM3", 110);
    r.session.feedSerial("IJKL\n", "COM3", 120);
    ASSERT_EQ(r.raw.size(), 3u);
    EXPECT_EQ(r.raw[0], (RawFrame{"ABCD\r\n", "COM3", 110, {}}));
    // The time is that of the chunk that settled the end, not of the one that brought the text:
    // "EFGH\r" arrived at 110, but only the "I" at 120 proved that no LF follows.
    EXPECT_EQ(r.raw[1], (RawFrame{"EFGH\r", "COM3", 120, {}}));
    EXPECT_EQ(r.raw[2], (RawFrame{"IJKL\n", "COM3", 120, {}}));
    EXPECT_EQ(r.scanTexts(), (std::vector<std::string>{"ABCD", "EFGH", "IJKL"}));
}

// Limits from a profile file may be negative or huge: times never wrap.
TEST(ScanSession, TimeArithmeticDoesNotWrap) {
    Recorder r;
    // Converted to an unsigned number, -100 would become an enormous limit and the frame would
    // never close.
    r.session.profile.frameTimeoutMs = -100;
    r.type("ABCD", "kbd", 10, 10);
    r.session.tick(41); // one millisecond after the last key is already past a negative time-out
    EXPECT_EQ(r.scanTexts(), std::vector<std::string>{"ABCD"});

    Recorder late;
    late.session.profile.frameTimeoutMs = std::numeric_limits<int32_t>::max();
    const uint64_t nearEnd = std::numeric_limits<uint64_t>::max() - 50;
    // The keys run up to 10 ms before the tick. Adding the time-out to the last key time would
    // pass the top of uint64_t and wrap to a small number, and the frame would close at once.
    late.type("ABCD", "kbd", nearEnd - 40, 10);
    late.session.tick(nearEnd);
    EXPECT_TRUE(late.raw.empty());
}

TEST(ScanSession, ResetDropsOnlyTheFrame) {
    Recorder r;
    r.session.boundDevice = "kbd";
    // With a minimum of 2, "AB" would be a scan if it survived the reset, and "CD" can be one only
    // if the reset keeps this setting.
    r.session.profile.minLength = 2;
    r.type("AB", "kbd", 1000, 10);
    // Keypad 1 with Alt leaves a digit pending, so the reset has Alt state to clear besides the
    // text. A digit left over would otherwise put a byte in front of the next key.
    r.key(0x4F, true, 1020);
    r.session.reset();
    EXPECT_TRUE(r.session.buffer.empty() && r.session.gaps.empty() && r.session.altDigits.empty());
    EXPECT_FALSE(r.session.altActive);
    EXPECT_EQ(r.session.lastKeyMs, 0u);
    EXPECT_TRUE(r.session.burstDevice.empty());
    // The new frame starts from an empty state, with no gap carried over from the keys before the
    // reset, and it still reaches the callbacks.
    r.type("CD\r", "kbd", 2000, 10);
    EXPECT_EQ(r.scanTexts(), std::vector<std::string>{"CD"});
    // The bound device is a setting like the profile and outlives the frame.
    EXPECT_EQ(r.session.boundDevice, "kbd");
}
