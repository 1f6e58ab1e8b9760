#pragma once
// Time as the marking-system code sees it: the wall clock behind stored time
// stamps, token expiries and the load queue's retry times, and a steady
// clock behind call spacing and every wait. The system clock serves the
// program; tests put a virtual clock in its place so that minutes of waiting
// pass at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace brevanta::services::chz {

class ChzClock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~ChzClock() = default;
    // Unix seconds.
    virtual int64_t wallSeconds() const;
    virtual SteadyTime steadyNow() const;
    // Waits on cv, with lock held, until the deadline passes or done() holds
    // (checked first, and after every wake-up).
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           SteadyTime deadline, const std::function<bool()>& done);
};

// The clock of the program: edo::now() and std::chrono::steady_clock.
std::shared_ptr<ChzClock> systemClock();

} // namespace brevanta::services::chz
