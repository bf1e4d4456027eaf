#pragma once
// A tiny built-in 5x7 bitmap font for the test pictures (capitals, digits, a little punctuation;
// small letters are drawn as capitals, anything else as a blank).

#include <array>
#include <cstdint>

namespace tsgen {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Seven rows, bit 4 the leftmost pixel.
using Glyph = std::array<uint8_t, kGlyphHeight>;

const Glyph& GlyphFor(char c);

}  // namespace tsgen
