#pragma once
// The process-wide grabber callback slots and the recorder hook of the fan-out.

#include <cstdint>

#include "mediagraph/graph.h"

namespace moxana {

// Stores `callback` in slot `id` (0..6); other ids are ignored.
void SetGrabberSlot(std::int32_t id, TsCallback callback);
TsCallback GrabberSlot(std::int32_t id);

// What the fan-out hands every buffer to while a recording runs.
using RecorderFeed = void (*)(const std::uint8_t* data, std::int32_t length);
void SetRecorderFeed(RecorderFeed feed);

// Calls the set slots in delivery order, then the recorder feed when one is set.
int FanOut(std::uint8_t* data, std::int32_t length);

}  // namespace moxana
