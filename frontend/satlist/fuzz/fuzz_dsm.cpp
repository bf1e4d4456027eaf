// Fuzzes the satellite file parser with arbitrary file contents.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "satlist/satlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto sat = satlist::ParseSatelliteFile(text);
    if (sat) {
        uint32_t previous = 0;
        bool first = true;
        for (const auto& t : sat->transponders) {
            // Transponders come out in strictly rising line order.
            if (!first && t.line_index <= previous) __builtin_trap();
            if (t.polarisation > DSM_POL_HORIZONTAL) __builtin_trap();
            previous = t.line_index;
            first = false;
        }
    }
    satlist::ParseTransponderLine(text, 0);
    return 0;
}
