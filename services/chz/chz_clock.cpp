/*
 * Supplies the real time behind the virtual clock interface: whole Unix seconds for stored times,
 * the steady clock for waiting. The program shares one instance, while a test can override each of
 * the three methods.
 */
#include "services/chz/chz_clock.h"

#include "edo/core/dates.h"

namespace brevanta::services::chz {

int64_t ChzClock::wallSeconds() const {
    return edo::now();
}

ChzClock::SteadyTime ChzClock::steadyNow() const {
    return std::chrono::steady_clock::now();
}

void ChzClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                         const std::function<bool()>& done) {
    cv.wait_until(lock, deadline, done);
}

std::shared_ptr<ChzClock> systemClock() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static const std::shared_ptr<ChzClock> clock = std::make_shared<ChzClock>();
    return clock;
}

} // namespace brevanta::services::chz
