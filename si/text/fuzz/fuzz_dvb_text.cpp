// Arbitrary text fields through the conversion, into outputs of every small size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "si_text/dvb_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t room = data[0] % 40;
    std::array<char, 48> out;
    out.fill('#');
    const std::size_t n = si::ConvertDVBText(std::span<char>(out.data(), room), std::span(data + 1, size - 1));
    const bool written = room > 0 && size > 1;  // empty text: nothing is written
    if (written && (n >= room || out[n] != '\0')) __builtin_trap();
    if (!written && (n != 0 || out[0] != '#')) __builtin_trap();
    for (std::size_t i = room; i < out.size(); ++i) {
        if (out[i] != '#') __builtin_trap();
    }
    return 0;
}
