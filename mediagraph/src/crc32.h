#pragma once
// CRC-32 of MPEG-2 sections: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection, no
// final inversion. A section followed by its CRC checks to 0.

#include <cstdint>
#include <span>

namespace moxana {

std::uint32_t SectionCrc32(std::span<const std::uint8_t> data);

}  // namespace moxana
