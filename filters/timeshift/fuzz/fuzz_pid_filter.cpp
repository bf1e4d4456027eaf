// Arbitrary bytes, cut into arbitrary samples, through the PID filter.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pid_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    pellora::PidFilter filter;
    const std::uint16_t pids[] = {static_cast<std::uint16_t>(data[0] << 5), 0x100, 0x1FFF};
    filter.SetPids(pids, data[1] % 4);
    data += 2;
    size -= 2;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(size - at, 300 + (data[at] * 7));
        std::vector<std::uint8_t> sample(data + at, data + at + n);
        if (auto r = filter.Apply(sample)) {
            if (r->Size() > n + pellora::kPacketSize) __builtin_trap();
        }
        at += n;
    }
    return 0;
}
