// The record of focus changes that keys are judged by.
#include "platform/input/focus_timeline.h"

#include <gtest/gtest.h>

#include <vector>

using brevanta::platform::FocusTimeline;

namespace {

// One call of record(): from the moment at, the window has the focus or has lost it. A row's
// changes are recorded in the order written, which need not be the order of their times.
struct Change {
    int64_t at;
    bool focused;
};

struct Probe {
    int64_t at;
    bool focused;
};

// Each row records all its changes first and probes afterwards, so a probe asks about a past
// moment, not the latest state. In the row with changes at 1000, 2000 and 1500, the last gain is
// moved up to 2000: 1999 still counts as focused through the gain at 1000, and 2000 through the
// moved one.
TEST(FocusTimeline, AKeyCountsByTheStateAtItsOwnMoment) {
    const struct {
        const char* what;
        std::vector<Change> changes;
        std::vector<Probe> probes;
    } cases[] = {
        {"nothing known: unfocused", {}, {{0, false}, {1000, false}}},
        {"before the first change: unfocused", {{1000, true}}, {{999, false}, {1000, true}, {5000, true}}},
        {"a loss counts from its own moment",
         {{1000, true}, {2000, false}},
         {{1999, true}, {2000, false}, {2001, false}}},
        {"away and back",
         {{1000, true}, {2000, false}, {3000, true}},
         {{1500, true}, {2500, false}, {2999, false}, {3000, true}}},
        {"a change dated before the last one takes the last one's moment",
         {{1000, true}, {2000, false}, {1500, true}},
         {{1500, true}, {1999, true}, {2000, true}}},
        {"a loss dated before a gain within the gain's margin wins from the gain's moment",
         {{1000, false}, {1002, true}, {1001, false}},
         {{1001, false}, {1002, false}, {1003, false}}},
        {"a repeated state changes nothing", {{1000, true}, {2000, true}}, {{1500, true}, {2500, true}}},
    };
    for (const auto& c : cases) {
        // A fresh timeline for each row, since recorded changes would carry over into the next
        // one.
        FocusTimeline timeline;
        for (const Change& ch : c.changes)
            timeline.record(ch.at, ch.focused);
        for (const Probe& p : c.probes)
            EXPECT_EQ(timeline.focusedAt(p.at), p.focused) << c.what << " at " << p.at;
    }
}

TEST(FocusTimeline, KeysOlderThanTheKeptChangesCountAsUnfocused) {
    FocusTimeline timeline;
    // Three more than are kept, so the changes at 1000, 2000 and 3000 drop out and 4000 is the
    // oldest left. The last change is a gain only while kKeptChanges is even, which the last two
    // checks rely on.
    const int64_t changes = int64_t(FocusTimeline::kKeptChanges) + 3;
    for (int64_t i = 0; i < changes; ++i)
        timeline.record(1000 * (i + 1), i % 2 == 0); // focused from 1000, 3000, 5000 ...
    // Both moments followed a gain, at 1000 and at 3000, so they would be focused if those changes
    // were still held.
    EXPECT_FALSE(timeline.focusedAt(1500)) << "forgotten";
    EXPECT_FALSE(timeline.focusedAt(3500)) << "forgotten";
    EXPECT_TRUE(timeline.focusedAt(5500));
    EXPECT_TRUE(timeline.focusedAt(1000 * changes + 500));
    EXPECT_TRUE(timeline.focusedNow());
}

} // namespace
