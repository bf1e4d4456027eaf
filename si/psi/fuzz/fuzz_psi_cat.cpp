// Arbitrary bytes as a CAT section.
#include "psi_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint16_t emm = psi::ParseCat(std::span(data, size), 0x4900);
    if (emm > 0x1FFF) __builtin_trap();
    psi::ParseCat(std::span(data, size), 0);
    return 0;
}
