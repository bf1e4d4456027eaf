// Arbitrary bytes as NIT sections: each input is cut into up to four sections by its first bytes.

#include <cstring>

#include "nit_collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nit::NitCollector collector;
    std::span<const std::uint8_t> rest(data, size);
    for (int i = 0; i < 4 && rest.size() >= 2; ++i) {
        const std::size_t n = std::min<std::size_t>(rest.size(), 3 + (((rest[1] & 0x0F) << 8) | (rest.size() > 2 ? rest[2] : 0)));
        collector.OnSection(rest.first(n));
        rest = rest.subspan(n);
    }
    std::size_t count = 0;
    std::uint32_t last_frequency = 0;
    for (auto* n = collector.Link(); n; n = n->next) {
        if (n->frequency < last_frequency || n->network_name[15] != '\0') __builtin_trap();
        last_frequency = n->frequency;
        ++count;
    }
    if (count != collector.Size()) __builtin_trap();
    return 0;
}
