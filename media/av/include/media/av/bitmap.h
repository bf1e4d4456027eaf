#pragma once
// Device-independent bitmaps of decoded pictures: the packed form (bitmap info header followed by
// the pixels) and the bitmap file (a 14-byte file header in front of it).

#include <cstdint>
#include <span>
#include <vector>

namespace media::av {

inline constexpr std::size_t kBitmapInfoHeaderSize = 40;
inline constexpr std::size_t kBitmapFileHeaderSize = 14;

// A packed 32-bit bitmap (bottom-up rows, no colour table) of a top-down picture of
// `width * 4`-byte rows. Empty when the sizes are not positive or `pixels` is too short.
std::vector<std::uint8_t> MakePackedBitmap(std::int32_t width, std::int32_t height,
                                           std::span<const std::uint8_t> pixels);

// A bitmap file of a packed bitmap: its colour table (used colours, or the full table of a depth
// of 8 bits or less when none is given) counted in the pixel offset and the size alike. Empty when
// the packed bitmap is malformed (short header, sizes beyond the data).
std::vector<std::uint8_t> MakeBitmapFile(std::span<const std::uint8_t> packed);

}  // namespace media::av
