#include "scanner/scancore/key_judge.h"

#include "scanner/scancore/scan_session.h"
#include "scanner/scancore/time_math.h"

namespace scancore {

RunKind judgeRun(const KeyRun& run) {
    // The bound scanner's keys are the scanner's wherever they go when the
    // user chose so, and where they type into no field at any pace.
    if (run.fromBound && (run.exclusive || run.field == KeyField::None))
        return RunKind::Scan;
    if (!atScannerSpeed(run.gaps))
        return RunKind::Typing;
    const size_t keys = run.gaps.size() + 1;
    // Two keys rolled over amid a person's typing.
    if (keys == 2 && run.pauseBeforeMs > 0 && run.pauseBeforeMs <= kPersonPauseMs && !run.fastBefore)
        return RunKind::Typing;
    if (run.closingKey || keys >= kScanKeys)
        return RunKind::Scan;
    return run.field == KeyField::Hidden ? RunKind::Unsure : RunKind::Typing;
}

const KeyRun& KeyRuns::add(uint64_t timeMs, bool acting) {
    if (timeMs == 0) {
        // A key the window system did not date: a program's, not a scanner's.
        reset();
        return run_;
    }
    if (lastMs_ != 0 && elapsedMs(lastMs_, timeMs) <= burstGapMs) {
        run_.gaps.push_back(timeMs > lastMs_ ? timeMs - lastMs_ : 0);
    } else {
        const bool fastBefore = atScannerSpeed(run_.gaps);
        const uint64_t pause = lastMs_ != 0 && timeMs > lastMs_ ? timeMs - lastMs_ : 0;
        run_ = KeyRun{};
        run_.pauseBeforeMs = pause;
        run_.fastBefore = fastBefore;
    }
    lastMs_ = timeMs;
    run_.closingKey = run_.closingKey || acting;
    return run_;
}

void KeyRuns::reset() {
    run_ = KeyRun{};
    lastMs_ = 0;
}

} // namespace scancore
