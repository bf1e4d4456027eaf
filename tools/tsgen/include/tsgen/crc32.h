#pragma once
// CRC-32 of MPEG-2 sections: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection,
// no final XOR. A section with its CRC appended checks to 0.

#include <cstdint>
#include <span>

namespace tsgen {

uint32_t Crc32Mpeg2(std::span<const uint8_t> data, uint32_t crc = 0xFFFFFFFFu);

}  // namespace tsgen
