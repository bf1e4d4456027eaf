#pragma once
// CRC-32 of MPEG-2 sections: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection, no
// final XOR. A whole section with its CRC gives 0.

#include <cstdint>
#include <span>

namespace sifta {

std::uint32_t Crc32Mpeg(std::span<const std::uint8_t> bytes);

}  // namespace sifta
