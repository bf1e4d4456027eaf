#pragma once
// The carrier search of kinds 1 and 3: settle at the requested IF, then step around it.

#include <functional>

#include "demod.h"

namespace sattuner {

// `program` tunes a position (the IF in kHz); `lock_check` runs the kind's lock check. Writes
// the steps code into the offset field when it ends locked.
inline bool SteppedSearch(const Attempt& a, Pace& pace, const std::function<void(int64_t)>& program,
                          const std::function<bool()>& lock_check) {
    if (pace.Cancelled()) return false;
    pace.Wait(a.timing.wait_ms);
    if (pace.Cancelled()) return false;
    pace.Wait(a.timing.wait_ms);
    if (pace.Cancelled()) return false;
    if (lock_check()) {
        *a.offset = StepsCode(0);
        return true;
    }
    for (int i = 1; i < a.timing.positions; ++i) {
        const int k = SearchSteps(i);
        program(a.if_khz + int64_t(k) * a.timing.step_khz);
        if (pace.Cancelled()) return false;
        pace.Wait(a.timing.wait_ms / 2);
        if (lock_check()) {
            *a.offset = StepsCode(k);
            return true;
        }
        if (pace.Cancelled()) return false;
    }
    return false;
}

}  // namespace sattuner
