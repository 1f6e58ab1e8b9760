#pragma once
// The pace of the keys that act on a screen: Enter (and keypad Enter), LF,
// Tab and a blank outside a text field press the focused button, submit a
// dialog or move the focus. Such a key that comes at a scanner's speed is
// part of a scan and acts on nothing: inside a run of keys at a scanner's
// speed (a frame of any length, the keys of a frame's end, a frame of
// Enters alone), or right after such a run; the judge of runs (key_judge.h)
// says which runs are a scanner's. A key that begins a run cannot be judged
// when it comes: it waits for the next key, and acts when that key comes
// later than a scanner types, or none comes. Plain code on the keys' own
// times in milliseconds; the owner keeps the waiting key.
#include <cstdint>

#include "scanner/scancore/key_judge.h"

namespace scancore {

enum class KeyVerdict {
    Deliver, // the key acts as a person's key
    Hold,    // part of a scan: the key acts on nothing
    Wait,    // begins a run: judged by the next key (see KeyPace::key)
};

class KeyPace {
public:
    // Keys further apart than this belong to different runs (the profile's burst gap).
    int64_t burstGapMs = 60;

    struct Step {
        KeyVerdict verdict = KeyVerdict::Deliver; // of this key
        // A key waited and is judged now, before this key: held when the
        // two came at a scanner's speed, else it acts first.
        bool waitingJudged = false;
        bool waitingHeld = false;
    };

    // A key that types something, at its time; acting: a key that presses,
    // submits or moves (see above). A key without a time (0) is a person's
    // and ends the run.
    Step key(uint64_t timeMs, bool acting);
    // No key came after the waiting one: it is a person's. False when no key waited.
    bool expire();
    bool waiting() const { return waiting_; }
    // Forgets the run (and the waiting key, which the owner then drops).
    void reset();

private:
    KeyRuns runs_;
    bool waiting_ = false;
};

} // namespace scancore
