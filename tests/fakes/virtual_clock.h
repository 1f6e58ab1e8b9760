#pragma once
// A clock for the marking-system code whose waits pass at once: a wait gives
// other threads a moment (and ends early when woken), then moves the clock to
// its deadline. Wall and steady time move together. Every wait is recorded,
// so tests can read how long the code meant to wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "edo/core/dates.h"
#include "services/chz/chz_clock.h"

namespace edo::testing {

class VirtualClock : public brevanta::services::chz::ChzClock {
public:
    using Milliseconds = std::chrono::milliseconds;

    // With realTimeFlows false the wall clock moves only by advance(), so a
    // test can stand exactly on a second.
    explicit VirtualClock(int64_t wallStart = edo::now(), bool realTimeFlows = true)
        : wallStart_(wallStart), realTimeFlows_(realTimeFlows),
          steadyStart_(std::chrono::steady_clock::now()) {}

    int64_t wallSeconds() const override {
        const auto moved =
            realTimeFlows_ ? steadyNow() - steadyStart_ : std::chrono::nanoseconds(offset_.load());
        return wallStart_ + std::chrono::duration_cast<std::chrono::seconds>(moved).count();
    }
    SteadyTime steadyNow() const override {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset_.load());
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                   const std::function<bool()>& done) override {
        if (done())
            return;
        const auto left = deadline - steadyNow();
        if (left <= std::chrono::nanoseconds::zero())
            return;
        {
            std::lock_guard<std::mutex> guard(recordMutex_);
            waits_.push_back(std::chrono::round<Milliseconds>(left));
        }
        if (std::chrono::duration_cast<Milliseconds>(left).count() > holdThresholdMs_.load()) {
            // Held: only the waiter's own wake-up ends this wait (a safety
            // limit keeps a broken wake-up from hanging the test).
            ++held_;
            cv.wait_for(lock, std::chrono::seconds(10), done);
            --held_;
            if (done())
                return;
        }
        cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(2)), done);
        if (done())
            return;
        const auto rest = deadline - steadyNow();
        if (rest > std::chrono::nanoseconds::zero())
            advance(rest);
    }

    void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }
    // Waits longer than the threshold no longer pass at once: they last
    // until the waiter is woken, so a test can stop it mid-wait.
    void holdWaitsLongerThan(Milliseconds threshold) { holdThresholdMs_ = threshold.count(); }
    int heldWaits() const { return held_.load(); }
    std::vector<Milliseconds> waits() const {
        std::lock_guard<std::mutex> guard(recordMutex_);
        return waits_;
    }
    void clearWaits() {
        std::lock_guard<std::mutex> guard(recordMutex_);
        waits_.clear();
    }

private:
    const int64_t wallStart_;
    const bool realTimeFlows_;
    const std::chrono::steady_clock::time_point steadyStart_;
    std::atomic<int64_t> offset_{0};
    std::atomic<int64_t> holdThresholdMs_{INT64_MAX};
    std::atomic<int> held_{0};
    mutable std::mutex recordMutex_;
    std::vector<Milliseconds> waits_;
};

} // namespace edo::testing
