#pragma once
// The two events a scan worker waits on: section-done (auto-reset: a wait that returns on it
// clears it) and stop (manual-reset: stays set).

#include <condition_variable>
#include <mutex>

#include "si/wait_clock.h"

namespace si {

enum class WakeReason { kSection, kStop, kTimeout };

class ScanEvents {
public:
    explicit ScanEvents(WaitClock& clock) : clock_(clock) {}

    void SetSection();
    void ResetSection();
    void SetStop();
    bool StopRequested() const;
    // Waits for either event; the stop event wins when both are set.
    WakeReason Wait(WaitClock::Duration timeout);

private:
    WaitClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool section_ = false;
    bool stop_ = false;
};

}  // namespace si
