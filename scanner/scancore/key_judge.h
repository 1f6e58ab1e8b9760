#pragma once
// Whether a run of keys is a scanner's or a person's: the one rule that
// every path reading keys asks (the decoding session cutting frames of a
// keyboard, the guard over the window's own keys, the eating of the bound
// scanner's keys). A run is keys no further apart than the burst gap. A
// scanner types a run at a steady pace, a median gap of 30 ms at most, and
// ends it with its closing key; a person types slower, 40 to 50 ms a key
// when practised, and may roll two keys over within a few milliseconds.
// Plain code on the keys' own times in milliseconds.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace scancore {

// Where the keys of a run go.
enum class KeyField {
    None,   // no text field: a button, a list, a window that takes no text
    Text,   // a text field that shows what it holds
    Hidden, // a text field that hides what it holds (a PIN, a password)
};

struct KeyRun {
    std::vector<uint64_t> gaps; // milliseconds between consecutive keys of the run
    // The run holds the scanner's closing key (the terminator, else Enter or
    // LF) or a key that acts on the screen (Tab, a blank outside a text field).
    bool closingKey = false;
    // The pause before the run's first key since the key before it; 0 when
    // there was none.
    uint64_t pauseBeforeMs = 0;
    // The keys before that pause were at a scanner's speed.
    bool fastBefore = false;
    // A device named the bound scanner as the run's typist.
    bool fromBound = false;
    // Every key of the bound scanner is the scanner's (exclusive capture).
    bool exclusive = false;
    KeyField field = KeyField::None;
};

enum class RunKind {
    Typing, // a person's keys: they act as typed and are no scan
    Scan,   // a scanner's: no key of it acts, and it is a scan
    // Two or three keys at a scanner's speed without a closing key, typed
    // into a field that hides its text: a short scan and a person's quick
    // keys look alike there, and the person cannot see which it was.
    Unsure,
};

// The fewest keys at a scanner's speed that make a scan without its closing key.
constexpr size_t kScanKeys = 4;
// The longest pause between two keys of a person's typing.
constexpr uint64_t kPersonPauseMs = 750;

RunKind judgeRun(const KeyRun& run);

// Cuts keys into runs by the burst gap and keeps what the judge needs of the
// run so far.
class KeyRuns {
public:
    int64_t burstGapMs = 60;

    // A key that types something, at its time (0: a key without a time,
    // which ends the run); acting: it closes a frame or acts on the screen.
    // Returns the run so far, this key included.
    const KeyRun& add(uint64_t timeMs, bool acting);
    const KeyRun& run() const { return run_; }
    // Whether the last key began a run.
    bool began() const { return run_.gaps.empty(); }
    void reset();

private:
    KeyRun run_;
    uint64_t lastMs_ = 0;
};

} // namespace scancore
