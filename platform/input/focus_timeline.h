#pragma once
// When the program's windows held the keyboard focus: a short record of the
// moments the focus came and went, on the monotonic clock, so that a key is
// judged by the moment it was pressed and not by the moment it is read.
// Plain code; the owner fills it from the window system.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace brevanta::platform {

// Microseconds of CLOCK_MONOTONIC, the clock of the input devices' records.
int64_t monotonicMicroseconds();

class FocusTimeline {
public:
    // Changes kept; a key older than the oldest one kept counts as unfocused.
    static constexpr size_t kKeptChanges = 64;

    // The focus state from that moment on. A change dated before the last
    // one takes the last one's time: the record never runs backwards.
    void record(int64_t timeUs, bool focused);
    // Whether the focus was held at that moment; false before the first change.
    bool focusedAt(int64_t timeUs) const;
    // The state after the last change.
    bool focusedNow() const { return !changes_.empty() && changes_.back().focused; }

private:
    struct Change {
        int64_t timeUs = 0;
        bool focused = false;
    };
    std::deque<Change> changes_;
};

} // namespace brevanta::platform
