/*
 * Keeps focus changes in time order and finds the one in force at a given moment.
 */
#include "platform/input/focus_timeline.h"

#include <algorithm>
#include <ctime>

namespace brevanta::platform {

int64_t monotonicMicroseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void FocusTimeline::record(int64_t timeUs, bool focused) {
    if (!changes_.empty()) {
        // Keeps the deque sorted, which the binary search in focusedAt relies on.
        timeUs = std::max(timeUs, changes_.back().timeUs);
        if (changes_.back().focused == focused)
            return; // no change
    }
    changes_.push_back({timeUs, focused});
    while (changes_.size() > kKeptChanges)
        changes_.pop_front();
}

bool FocusTimeline::focusedAt(int64_t timeUs) const {
    // The last change at or before the moment.
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), timeUs,
                                        [](int64_t t, const Change& c) { return t < c.timeUs; });
    // With a gain at 100 and a loss at 200, 150 finds the gain and gives true; 200 finds the loss,
    // since a change counts from its own time on.
    return after != changes_.begin() && std::prev(after)->focused;
}

} // namespace brevanta::platform
