#include "scanner/scancore/key_pace.h"

namespace scancore {

KeyPace::Step KeyPace::key(uint64_t timeMs, bool acting) {
    Step step;
    if (timeMs == 0) {
        // A key the window system did not date: a program's, not a scanner's.
        step.waitingJudged = waiting_;
        reset();
        return step;
    }
    runs_.burstGapMs = burstGapMs;
    // Judged as the run so far, without the keys before it: a pair rolled
    // over amid typing is told from a scan's first keys only by the keys
    // after it, and the key cannot wait for them. A person's pair that
    // holds an Enter, Tab or blank acts on nothing; its characters stay.
    KeyRun run = runs_.add(timeMs, acting);
    run.pauseBeforeMs = 0;
    const bool scan = judgeRun(run) == RunKind::Scan;
    if (waiting_) {
        waiting_ = false;
        step.waitingJudged = true;
        step.waitingHeld = scan;
    }
    if (!acting)
        return step;
    if (run.gaps.empty()) {
        waiting_ = true;
        step.verdict = KeyVerdict::Wait;
    } else if (scan) {
        step.verdict = KeyVerdict::Hold;
    }
    return step;
}

bool KeyPace::expire() {
    const bool was = waiting_;
    waiting_ = false;
    return was;
}

void KeyPace::reset() {
    runs_.reset();
    waiting_ = false;
}

} // namespace scancore
