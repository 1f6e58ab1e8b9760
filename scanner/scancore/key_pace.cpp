#include "scanner/scancore/key_pace.h"

#include "scanner/scancore/scan_session.h"
#include "scanner/scancore/time_math.h"

namespace scancore {

KeyPace::Step KeyPace::key(uint64_t timeMs, bool acting) {
    Step step;
    if (timeMs == 0) {
        // A key the window system did not date: a program's, not a scanner's.
        step.waitingJudged = waiting_;
        reset();
        return step;
    }
    if (lastMs_ != 0 && elapsedMs(lastMs_, timeMs) <= burstGapMs)
        runGaps_.push_back(timeMs > lastMs_ ? timeMs - lastMs_ : 0);
    else
        runGaps_.clear();
    lastMs_ = timeMs;
    const bool fast = atScannerSpeed(runGaps_);
    if (waiting_) {
        waiting_ = false;
        step.waitingJudged = true;
        step.waitingHeld = fast;
    }
    if (!acting)
        return step;
    if (runGaps_.empty()) {
        waiting_ = true;
        step.verdict = KeyVerdict::Wait;
    } else if (fast) {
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
    lastMs_ = 0;
    runGaps_.clear();
    waiting_ = false;
}

} // namespace scancore
