#pragma once
// One MPE channel: the state of one PID selected for decoding.

#include <cstdint>

#include "continuity.h"
#include "section_assembler.h"

namespace nelvaro::detail {

struct MpeChannel {
    MpeChannel(std::uint16_t pidValue, std::uint8_t slotIndex) : pid(pidValue), slot(slotIndex) {}

    std::uint16_t pid;
    std::uint8_t slot;  // its PidStatSlot
    ContinuityTracker continuity;
    SectionAssembler assembler;
    std::uint32_t packets = 0;
    std::uint32_t continuityErrors = 0;
    std::uint64_t unicastBytes = 0;
};

}  // namespace nelvaro::detail
