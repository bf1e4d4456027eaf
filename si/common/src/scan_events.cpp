#include "si/scan_events.h"

namespace si {

void ScanEvents::SetSection() {
    {
        std::lock_guard lock(mutex_);
        section_ = true;
    }
    cv_.notify_all();
}

void ScanEvents::ResetSection() {
    std::lock_guard lock(mutex_);
    section_ = false;
}

void ScanEvents::SetStop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

bool ScanEvents::StopRequested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

WakeReason ScanEvents::Wait(WaitClock::Duration timeout) {
    std::unique_lock lock(mutex_);
    clock_.WaitFor(lock, cv_, timeout, [this] { return section_ || stop_; });
    if (stop_) return WakeReason::kStop;
    if (section_) {
        section_ = false;
        return WakeReason::kSection;
    }
    return WakeReason::kTimeout;
}

}  // namespace si
