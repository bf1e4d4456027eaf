#pragma once
// The yardstick of the benchmarks: the time of one memcpy of a buffer, measured in the same run
// as the code it is compared with, so a ratio holds however fast or busy the machine is.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// Seconds per memcpy of `bytes`, averaged over `rounds` copies.
inline double MemcpySeconds(std::size_t bytes, int rounds = 4000) {
    std::vector<std::uint8_t> from(bytes, 0x47), to(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace bench
