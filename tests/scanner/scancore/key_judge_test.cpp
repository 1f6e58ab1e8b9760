/*
 * Checks who is taken to have pressed a run of keys, a scanner or a person, at three levels.
 * judgeRun gets finished runs together with the field they type into, KeyRuns cuts key times into
 * such runs, and ScanSession gets single key strokes and must report a scan or just show the
 * frame. The judgement draws on the gaps between keys, the closing key, what came before the run
 * and whether the device is the bound scanner. Times are plain milliseconds handed in with the
 * keys, so no test waits on a clock.
 */
#include "scanner/scancore/key_judge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/scancore/scan_session.h"

using namespace scancore;

namespace {

// Gaps lie between keys, so steady(14, 4) gives thirteen gaps of 4 ms. Zero keys are handled
// apart, since 0 - 1 in size_t would ask for a huge vector.
std::vector<uint64_t> steady(size_t keys, uint64_t stepMs) {
    return std::vector<uint64_t>(keys > 0 ? keys - 1 : 0, stepMs);
}

const char* name(RunKind kind) {
    switch (kind) {
    case RunKind::Typing:
        return "typing";
    case RunKind::Scan:
        return "scan";
    default:
        return "unsure";
    }
}

// One run of keys and what it is, wherever it goes.
TEST(KeyJudge, WhoseKeysARunIs) {
    const KeyField none = KeyField::None, text = KeyField::Text, hidden = KeyField::Hidden;
    const RunKind typing = RunKind::Typing, scan = RunKind::Scan, unsure = RunKind::Unsure;
    struct Case {
        const char* what;
        // The middle gap counts, not the mean: {2, 2, 500} is a scan though its mean is 168, and
        // {2, 500, 500} is typing. {45, 25, 50, 40, 45} has the median 45 and stays typing in
        // spite of the 25.
        std::vector<uint64_t> gaps;
        // True when the run holds an acting key such as Enter or Tab. It lowers the number of keys
        // that prove a scan: at 2 to 4 ms two are enough with it, while without it three are too
        // few and four suffice.
        bool closingKey;
        // Time before the run's first key, 0 when there is none to measure. A pair 25 ms apart
        // after 150 ms is a person rolling two keys; a pair 2 ms apart with Enter after 1000 ms is
        // a scan.
        uint64_t pauseBeforeMs;
        // fastBefore lets a suffix sent 40 ms late still count as the scanner's. exclusive changes
        // the answer for the bound device: at 120 ms in a field it makes a scan out of typing,
        // while another device at that pace stays typing.
        bool fastBefore, fromBound, exclusive;
        // What the run is, typed into no field, a plain field, a hidden one.
        RunKind intoNone, intoText, intoHidden;
    } cases[] = {
        {"a code and Enter at 4 ms", steady(14, 4), true, 0, false, false, false, scan, scan, scan},
        {"a code without Enter at 4 ms", steady(13, 4), false, 0, false, false, false, scan, scan, scan},
        {"four keys without Enter at 2 ms", steady(4, 2), false, 0, false, false, false, scan, scan, scan},
        {"three keys without Enter at 2 ms", steady(3, 2), false, 0, false, false, false, typing, typing,
         unsure},
        {"two keys without Enter at 2 ms", steady(2, 2), false, 0, false, false, false, typing, typing,
         unsure},
        {"«12⏎» at 2 ms", steady(3, 2), true, 0, false, false, false, scan, scan, scan},
        {"«a⏎» at 4 ms", steady(2, 4), true, 0, false, false, false, scan, scan, scan},
        {"a Tab right after a key at 4 ms", steady(2, 4), true, 0, false, false, false, scan, scan, scan},
        {"a lone Enter", {}, true, 0, false, false, false, typing, typing, typing},
        {"«hello⏎» at 45 ms", steady(6, 45), true, 0, false, false, false, typing, typing, typing},
        {"a PIN and Enter at 45 ms", steady(5, 45), true, 0, false, false, false, typing, typing, typing},
        {"40 to 50 ms with one rolled pair",
         {45, 25, 50, 40, 45},
         true,
         0,
         false,
         false,
         false,
         typing,
         typing,
         typing},
        {"a PIN at 45 ms with its last two keys rolled",
         {45, 45, 25},
         false,
         0,
         false,
         false,
         false,
         typing,
         typing,
         typing},
        {"a pair rolled amid typing at 150 ms",
         {25},
         false,
         150,
         false,
         false,
         false,
         typing,
         typing,
         typing},
        {"the last key and Enter rolled amid typing at 150 ms",
         {25},
         true,
         150,
         false,
         false,
         false,
         typing,
         typing,
         typing},
        {"a pair after a pause longer than a person's",
         {2},
         true,
         1000,
         false,
         false,
         false,
         scan,
         scan,
         scan},
        {"a pair without Enter after a long pause",
         {2},
         false,
         1000,
         false,
         false,
         false,
         typing,
         typing,
         unsure},
        {"a pair after a scanner's keys (a suffix after a pause)",
         {4},
         true,
         40,
         true,
         false,
         false,
         scan,
         scan,
         scan},
        {"one slow gap among quick ones", {2, 2, 500}, true, 0, false, false, false, scan, scan, scan},
        {"quick gaps among slow ones", {2, 500, 500}, true, 0, false, false, false, typing, typing, typing},
        {"another device's code and Enter at 4 ms", steady(14, 4), true, 0, false, false, true, scan, scan,
         scan},
        {"another device at a person's pace, exclusive capture on", steady(6, 120), true, 0, false, false,
         true, typing, typing, typing},
        // The bound scanner: its keys are the scanner's where they type into
        // no field; in a field, a person typing on it (a keyboard scanner,
        // a remote session's keyboard) is typing.
        {"the bound scanner at 4 ms", steady(14, 4), true, 0, false, true, false, scan, scan, scan},
        {"the bound device at 120 ms", steady(6, 120), true, 0, false, true, false, scan, typing, typing},
        {"the bound device at 45 ms with a rolled pair",
         {45, 25, 45},
         true,
         0,
         false,
         true,
         false,
         scan,
         typing,
         typing},
        {"a lone blank from the bound device", {}, true, 600, false, true, false, scan, typing, typing},
        {"the bound device at 120 ms, exclusive capture on", steady(6, 120), true, 0, false, true, true, scan,
         scan, scan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyRun run;
        run.gaps = c.gaps;
        run.closingKey = c.closingKey;
        run.pauseBeforeMs = c.pauseBeforeMs;
        run.fastBefore = c.fastBefore;
        run.fromBound = c.fromBound;
        run.exclusive = c.exclusive;
        // The same run is judged once per field, as the field alone can change the answer: three
        // quick keys without Enter are typing in no field or a plain one but unsure in a hidden
        // one.
        const std::pair<KeyField, RunKind> fields[] = {
            {none, c.intoNone}, {text, c.intoText}, {hidden, c.intoHidden}};
        for (const auto& [field, expected] : fields) {
            run.field = field;
            EXPECT_STREQ(name(judgeRun(run)), name(expected)) << "field " << int(field);
        }
    }
}

// Keys are cut into runs by the burst gap; a run knows the pause before it
// and whether the keys before that pause came at a scanner's speed.
TEST(KeyJudge, KeysAreCutIntoRuns) {
    KeyRuns runs;
    runs.burstGapMs = 60;
    EXPECT_TRUE(runs.add(1000, false).gaps.empty());
    EXPECT_TRUE(runs.began());
    EXPECT_EQ(runs.add(1004, false).gaps, (std::vector<uint64_t>{4}));
    EXPECT_EQ(runs.add(1064, false).gaps, (std::vector<uint64_t>{4, 60})) << "exactly the burst gap";
    const KeyRun& next = runs.add(1125, true);
    EXPECT_TRUE(next.gaps.empty()) << "61 ms: a new run";
    EXPECT_EQ(next.pauseBeforeMs, 61u);
    EXPECT_FALSE(next.fastBefore) << "median of 4 and 60";
    EXPECT_TRUE(next.closingKey);
    EXPECT_TRUE(runs.add(1127, false).closingKey) << "the run holds its acting key";
    // The run before held the keys at 1125 and 1127, a single gap of 2 ms, so it counts as fast.
    // The 873 ms since then start a new run, which clears closingKey.
    const KeyRun& after = runs.add(2000, false);
    EXPECT_TRUE(after.fastBefore);
    EXPECT_FALSE(after.closingKey);
    EXPECT_EQ(runs.add(0, false).pauseBeforeMs, 0u) << "a key without a time ends every run";
    // The key before this one had no time, so there is no pause to measure.
    EXPECT_EQ(runs.add(5000, false).pauseBeforeMs, 0u);
    // Without the reset the pause below would be 1000, from 5000 to 6000.
    runs.reset();
    EXPECT_EQ(runs.add(6000, false).pauseBeforeMs, 0u);
}

// A text in raw but not in scans is a frame that was shown and judged to be a person's.
struct Typed {
    std::vector<std::string> raw, scans;
};

// Types the keys into a session, each at its time.
Typed typeInto(ScanSession& session, const std::string& text, const std::vector<uint64_t>& times,
               const std::string& device) {
    Typed out;
    session.onRawFrame = [&](const std::string& f, const std::string&, uint64_t,
                             const std::vector<uint64_t>&) { out.raw.push_back(f); };
    session.onScan = [&](const ScanEvent& e) { out.scans.push_back(e.text); };
    for (size_t i = 0; i < text.size(); ++i) {
        KeyStroke key;
        // Each character must be one that charToKey can map, and times needs an entry for each,
        // because both are used unchecked.
        const auto chord = charToKey(text[i]);
        key.scanCode = chord->scanCode;
        key.shift = chord->shift;
        key.timeMs = times[i];
        key.device = device;
        session.feedKey(key);
    }
    session.tick(times.back() + 1000);
    // The callbacks write to out, which ends with this call while the session lives on, so they
    // are taken off before returning.
    session.onRawFrame = nullptr;
    session.onScan = nullptr;
    return out;
}

// at(14, 4) runs from 1000 to 1052, enough for 13 digits and Enter. The start is not 0, because a
// key at time 0 counts as having no time.
std::vector<uint64_t> at(size_t n, uint64_t step, uint64_t start = 1000) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(start + i * step);
    return out;
}

// The decoding session asks the judge for the frames of keys when told to:
// a person's frame is shown but is no scan, with no scanner bound or from
// the bound device in a field; a scanner's frame is a scan.
TEST(KeyJudge, TheSessionAsksTheJudge) {
    const std::string kBound = "usb-1#VID_0C2E&PID_0B61";
    struct Case {
        const char* what;
        std::string bound, device;
        KeyField field;
        std::string text;
        // One entry per character, the closing \r included. The PIN's times give gaps of 45, 25,
        // 45 and 45 ms, one rolled pair at a person's pace.
        std::vector<uint64_t> times;
        // Empty when the frame must not become a scan. The two rows at 55 ms differ in the field
        // alone: with none the bound device scans, in a text field it types.
        std::vector<std::string> scans;
    } cases[] = {
        {"nothing bound, «hello⏎» at 45 ms", "", "kbd", KeyField::Text, "hello\r", at(6, 45), {}},
        {"nothing bound, a code at 4 ms",
         "",
         "kbd",
         KeyField::Text,
         "4600000000008\r",
         at(14, 4),
         {"4600000000008"}},
        {"nothing bound, a PIN at 45 ms with a rolled pair",
         "",
         "kbd",
         KeyField::None,
         "7359\r",
         {1000, 1045, 1070, 1115, 1160},
         {}},
        {"the bound device at 55 ms into no field",
         kBound,
         kBound,
         KeyField::None,
         "4600000000008\r",
         at(14, 55),
         {"4600000000008"}},
        {"the bound device at 55 ms into a field",
         kBound,
         kBound,
         KeyField::Text,
         "4600000000008\r",
         at(14, 55),
         {}},
        {"the bound device at 4 ms into a field",
         kBound,
         kBound,
         KeyField::Text,
         "4600000000008\r",
         at(14, 4),
         {"4600000000008"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanSession session;
        session.judgeKeys = true;
        session.boundDevice = c.bound;
        session.keyField = c.field;
        const Typed typed = typeInto(session, c.text, c.times, c.device);
        EXPECT_EQ(typed.raw.size(), 1u) << "the frame is shown";
        EXPECT_EQ(typed.scans, c.scans);
        // Not told to, the session takes every frame of the bound device, or
        // of any device with none bound, for a scan.
        ScanSession plain;
        plain.boundDevice = c.bound;
        // Even «hello» at 45 ms is one scan here, which shows that the empty lists above come from
        // the judge and not from the framing.
        EXPECT_EQ(typeInto(plain, c.text, c.times, c.device).scans.size(), 1u);
    }
}

} // namespace
