/*
 * Checks the live decision on keys that act, such as Enter, Tab or a blank: deliver, hold, or wait
 * for more. KeyPace sees one key at a time; an acting key that opens a run has no gap to go by, so
 * it waits until the next key judges it or expire lets it act. The helpers replay a whole sequence
 * and write the fate of each key into a string to compare.
 */
#include "scanner/scancore/key_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scancore;

namespace {

// What became of each key: '.' a character (never acts), 'D' an acting key
// that acts (a waiting one at the latest when no key follows), 'H' one held.
std::string judge(const std::string& keys, const std::vector<uint64_t>& times, int64_t burstGapMs = 60) {
    KeyPace pace;
    pace.burstGapMs = burstGapMs;
    std::string out;
    // Index of the one key still undecided, npos when there is none. Its place in out holds '?'
    // until the verdict comes.
    size_t waitingAt = std::string::npos;
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool acting = keys[i] == '\r' || keys[i] == '\n' || keys[i] == '\t' || keys[i] == ' ';
        const KeyPace::Step step = pace.key(times[i], acting);
        // The earlier key is settled first, since this one may start waiting itself. With Enter
        // and then Tab 200 ms later, the Tab turns the Enter into D, waits in its turn and becomes
        // D at expire.
        if (step.waitingJudged) {
            EXPECT_NE(waitingAt, std::string::npos);
            out[waitingAt] = step.waitingHeld ? 'H' : 'D';
            waitingAt = std::string::npos;
        }
        out += !acting                            ? '.'
               : step.verdict == KeyVerdict::Hold ? 'H'
               : step.verdict == KeyVerdict::Wait ? '?'
                                                  : 'D';
        if (step.verdict == KeyVerdict::Wait)
            waitingAt = i;
    }
    if (pace.expire())
        out[waitingAt] = 'D';
    return out;
}

// Times from start, step apart; pauses[i] added before key i.
std::vector<uint64_t> evenly(size_t n, uint64_t start, uint64_t step,
                             std::vector<std::pair<size_t, uint64_t>> pauses = {}) {
    std::vector<uint64_t> out;
    uint64_t t = start;
    for (size_t i = 0; i < n; ++i) {
        // A pause comes on top of the step and shifts all later keys too: step 4 with 41 extra
        // puts the key 45 ms after the one before.
        for (const auto& [at, extra] : pauses) {
            if (at == i)
                t += extra;
        }
        out.push_back(t);
        t += step;
    }
    return out;
}

struct Case {
    const char* what;
    std::string keys;
    uint64_t stepMs;
    std::vector<std::pair<size_t, uint64_t>> pauses;
    std::string expected;
};

TEST(KeyPace, ActingKeysAtAScannersSpeedActOnNothing) {
    const std::string code = "4600000000008";
    const std::string dots(code.size(), '.');
    // One slow gap does not undo a scan: twelve gaps of 4 ms and one of 45 have the median 4, so
    // the suffix is held. An Enter after 1004 ms is a run of its own and acts.
    const Case cases[] = {
        {"a code and CR LF (LF typed as a second Enter)", code + "\r\r", 4, {}, dots + "HH"},
        {"a code, CR and LF as Ctrl+J", code + "\r\n", 4, {}, dots + "HH"},
        {"«a⏎»", "a\r", 4, {}, ".H"},
        {"«12⏎»", "12\r", 4, {}, "..H"},
        {"a code starting with Enter", "\r" + code + "\r", 4, {}, "H" + dots + "H"},
        {"a code starting with a blank", " " + code + "\r", 4, {}, "H" + dots + "H"},
        {"a Tab inside a code", "46000\t00000008\r", 4, {}, ".....H........H"},
        {"five Enters", "\r\r\r\r\r", 4, {}, "HHHHH"},
        {"CR LF alone", "\r\r", 4, {}, "HH"},
        {"a Tab alone, then a key at a scanner's speed", "\ta", 4, {}, "H."},
        {"the suffix comes 45 ms after the code", code + "\r", 4, {{code.size(), 41}}, dots + "H"},
        {"LF 45 ms after the code's Enter", code + "\r\r", 4, {{code.size() + 1, 41}}, dots + "HH"},
        {"a person's code and Enter", code + "\r", 150, {}, dots + "D"},
        {"a person's «12⏎»", "12\r", 150, {}, "..D"},
        {"a person's quick pair, Enter 45 ms later", "12\r", 45, {}, "..D"},
        {"a person's Enter, then Tab", "\r\t", 200, {}, "DD"},
        {"a person's lone Enter", "\r", 4, {}, "D"},
        {"a person's blank between words", "ab cd", 150, {}, "..D.."},
        {"a scan, then a person's Enter a second later",
         code + "\r\r",
         4,
         {{code.size() + 1, 1000}},
         dots + "HD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts well above 0, which would mean a key without a time.
        EXPECT_EQ(judge(c.keys, evenly(c.keys.size(), 100000, c.stepMs, c.pauses)), c.expected);
    }
}

TEST(KeyPace, AWaitingKeyActsWhenNothingFollows) {
    KeyPace pace;
    EXPECT_EQ(pace.key(1000, true).verdict, KeyVerdict::Wait);
    EXPECT_TRUE(pace.waiting());
    EXPECT_TRUE(pace.expire());
    EXPECT_FALSE(pace.expire()) << "judged once";
    // The next key is a new run: it waits again.
    EXPECT_EQ(pace.key(1500, true).verdict, KeyVerdict::Wait);
}

TEST(KeyPace, KeysWithoutATimeAreAPersons) {
    KeyPace pace;
    EXPECT_EQ(pace.key(1000, true).verdict, KeyVerdict::Wait);
    // Time 0 cannot be measured against the waiting key, so that one is released and this one is
    // delivered at once, without waiting.
    const KeyPace::Step step = pace.key(0, true);
    EXPECT_TRUE(step.waitingJudged);
    EXPECT_FALSE(step.waitingHeld);
    EXPECT_EQ(step.verdict, KeyVerdict::Deliver);
    EXPECT_EQ(pace.key(0, true).verdict, KeyVerdict::Deliver);
    EXPECT_FALSE(pace.waiting());
}

// The profile's burst gap cuts runs: a scanner set up to pause 30 ms at
// most begins a new run after 40 ms.
TEST(KeyPace, TheBurstGapCutsRuns) {
    // With 60 the gaps 4 and 40 share a run and the larger counts, so Enter acts. With 30 the 40
    // ms gap cuts: the first Enter waits, and the second, 4 ms later, gets both held.
    EXPECT_EQ(judge("ab\r", {1000, 1004, 1044}, 60), "..D") << "one run, median 40";
    EXPECT_EQ(judge("ab\r\r", {1000, 1004, 1044, 1048}, 30), "..HH") << "a new run at the first Enter";
}

} // namespace
