#include "si/wait_clock.h"

#include "platform/clock.h"

namespace si {

bool RealWaitClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                            const std::function<bool()>& signalled) {
    return cv.wait_for(lock, timeout, signalled);
}

RealWaitClock& RealWaitClock::Instance() {
    static RealWaitClock clock;
    return clock;
}

bool ManualWaitClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
                              const std::function<bool()>& signalled) {
    const auto deadline = clock_.Now() + timeout;
    {
        std::lock_guard guard(mutex_);
        timeouts_.push_back(timeout);
        ++waiting_;
    }
    changed_.notify_all();
    // Nobody notifies `cv` when the manual clock moves, so look at it in short real slices.
    while (!signalled() && clock_.Now() < deadline) cv.wait_for(lock, std::chrono::milliseconds(1));
    {
        std::lock_guard guard(mutex_);
        --waiting_;
    }
    changed_.notify_all();
    return signalled();
}

bool ManualWaitClock::AwaitWaits(std::size_t count, std::chrono::seconds guard) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, guard, [&] { return timeouts_.size() >= count; });
}

std::vector<WaitClock::Duration> ManualWaitClock::Timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

void ManualWaitClock::ExpireLatest() {
    Duration d{};
    {
        std::lock_guard lock(mutex_);
        if (timeouts_.empty()) return;
        d = timeouts_.back();
    }
    clock_.Advance(d);
}

bool ManualWaitClock::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
}

}  // namespace si
