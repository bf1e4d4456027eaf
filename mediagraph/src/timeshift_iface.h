#pragma once
// The time-shift filter's control interface, as CGraph holds it.

#include "timeshift/time_shift_control.h"

namespace moxana {
using TimeShiftControl = pellora::ITimeShiftControl;
}  // namespace moxana
