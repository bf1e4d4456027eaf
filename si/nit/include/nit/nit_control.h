#pragma once
// The NIT scanner's C++ side: a start on a given clock (tests script it), and a wait for the end
// of the scan.

#include "nit/nit.h"

namespace si {
class WaitClock;
}

namespace nit {

inline constexpr int kNitTimeoutMs = 8000;

int StartSearchNITWithClock(void* context, NITResultCallback callback, void* graph, si::WaitClock& clock);
void WaitForNITIdle();
// Sections the running scan's handler has taken so far (0 when no scan runs).
unsigned SectionsSeenByNITScan();

}  // namespace nit
