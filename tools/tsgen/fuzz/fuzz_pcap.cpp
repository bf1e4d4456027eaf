// Capture files are outside input: the pcap reader must stay within the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tsgen/mpe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = tsgen::ReadPcapIpv4(std::span<const uint8_t>(data, size));
    size_t total = 0;
    for (const auto& g : r.datagrams) total += g.size();
    return total > size ? 1 : 0;
}
