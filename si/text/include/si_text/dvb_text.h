#pragma once
// DVB text fields (service and network names) to the 8-bit strings the channel database keeps:
// the two-byte form (selector 0x11) becomes code page 936 bytes, other texts lose their
// character-table selector and keep their bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace si {

// Converts the text field `in` into `out` as a NUL-terminated string and returns its length
// (without the NUL). Nothing is written when `in` is empty. Never writes past `out`: a character
// that does not fit ends the string early.
//  - A first byte below 0x20 is a table selector and is dropped (0x10 takes its two table bytes
//    with it).
//  - After 0x11 every big-endian 16-bit unit becomes its two-byte code page 936 code when the
//    code page has it, its own byte when below 0x100, else 0xFF 0xFF; an odd last byte is dropped.
//  - Otherwise the bytes are copied unchanged.
std::size_t ConvertDVBText(std::span<char> out, std::span<const std::uint8_t> in);

// The code page table: 8836 code points for the two-byte codes 0xA1A1-0xFEFE in row-major order
// (code page 936 for lead bytes 0xA1-0xF7, U+5C6F filler rows after).
std::span<const std::uint16_t> CodePage936Table();

}  // namespace si
