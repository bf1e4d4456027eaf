// Presentation timing of the renderers.

#include "renderer_base.h"

#include <algorithm>

namespace media::av::detail {
namespace {

constexpr platform::Clock::Duration kWaitStep{5};
// A sample this far behind its time counts as late (it is still shown).
constexpr RefTime kLateBy = 40 * 10'000;

}  // namespace

bool RendererBase::WaitForPresentationTime(const MediaSample& sample) {
    if (GetPresentation() == Presentation::AsFastAsPossible) return true;
    RefTime start = 0, stop = 0;
    if (Failed(sample.GetTime(&start, &stop))) return true;
    const auto clock = SyncSource();
    if (!clock) return true;
    platform::Clock& waits = WaitClock();
    for (;;) {
        const FilterState state = State();
        if (state == FilterState::Stopped || Input().IsFlushing()) return false;
        if (state == FilterState::Running) {
            const RefTime target = StartTime() + start;
            const RefTime now = clock->GetTime();
            if (now >= target) {
                if (now - target > kLateBy) late_++;
                return true;
            }
            const auto remaining = std::chrono::milliseconds((target - now + 9'999) / 10'000);
            waits.SleepFor(std::min<platform::Clock::Duration>(remaining, kWaitStep));
        } else {
            waits.SleepFor(kWaitStep);  // paused: the time of running is not known yet
        }
    }
}

}  // namespace media::av::detail
