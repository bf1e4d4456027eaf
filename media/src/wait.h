#pragma once
// Waiting with a time-out measured on a platform clock: the wait proceeds in short sleeps of that
// clock, so a manual clock in tests lets a time-out pass without real waiting.

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/clock.h"

namespace media::detail {

inline constexpr platform::Clock::Duration kWaitStep{5};

// Waits until `done()` (checked under `lock`) or `timeout` passed on `clock`. True when done.
template <class Lock, class Pred>
bool WaitOnClock(platform::Clock& clock, Lock& lock, platform::Clock::Duration timeout, Pred done) {
    const auto deadline = clock.Now() + timeout;
    while (!done()) {
        const auto now = clock.Now();
        if (now >= deadline) return false;
        const auto step = std::min<platform::Clock::Duration>(deadline - now, kWaitStep);
        lock.unlock();
        clock.SleepFor(step);
        lock.lock();
    }
    return true;
}

}  // namespace media::detail
