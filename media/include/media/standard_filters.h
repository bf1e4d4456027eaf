#pragma once
// The standard filters and their registration.

#include <memory>

#include "media/filter.h"
#include "media/registry.h"

namespace media {

// One input "Input" taking any type; outputs "Capture" (the input's samples) and "Preview"
// (copies without time stamps), both offering the input's type.
std::shared_ptr<BaseFilter> CreateSmartTee();

// Registers the Smart Tee, the MPEG-2 demultiplexer and the TS grabber, all with do-not-use
// merit so automatic connection never picks them.
void RegisterStandardFilters(FilterRegistry& registry);

}  // namespace media
