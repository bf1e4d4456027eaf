#pragma once
// How the scanners' workers wait for a section with a time-out: on the real clock in the
// programs, on a scripted clock in tests, so no test waits out a real time-out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {
class ManualClock;
}

namespace si {

class WaitClock {
public:
    using Duration = std::chrono::milliseconds;
    virtual ~WaitClock() = default;
    // Blocks until `signalled()` holds (re-checked under `lock` whenever `cv` is notified) or
    // `timeout` has elapsed on this clock. Returns signalled().
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                         const std::function<bool()>& signalled) = 0;
};

// The steady clock; one process-wide instance.
class RealWaitClock final : public WaitClock {
public:
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& signalled) override;
    static RealWaitClock& Instance();
};

// Waits measured on a platform::ManualClock: a wait times out only once the test has advanced
// that clock past its deadline. The clock records every time-out asked for, so a test can see
// which phase a worker is in and expire exactly that wait.
class ManualWaitClock final : public WaitClock {
public:
    explicit ManualWaitClock(platform::ManualClock& clock) : clock_(clock) {}
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                 const std::function<bool()>& signalled) override;

    // Blocks until at least `count` waits have begun (a safety limit of `guard` real time keeps a
    // broken test from hanging); false when the guard ran out.
    bool AwaitWaits(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(30));
    // The time-outs of all waits begun so far, in order.
    std::vector<Duration> Timeouts() const;
    // Advances the clock by the time-out of the most recent wait, so that wait expires.
    void ExpireLatest();
    bool Waiting() const;

private:
    platform::ManualClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Duration> timeouts_;
    int waiting_ = 0;
};

}  // namespace si
