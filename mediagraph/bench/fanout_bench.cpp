// The grabber fan-out with all seven slots registered, against a memcpy of the same buffer.
// "x_memcpy" is the fan-out's time per buffer as a multiple of one memcpy of that buffer,
// measured in the same run (goal: below 0.05).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/memcpy_baseline.h"
#include "mediagraph/graph.h"

namespace {

constexpr std::size_t kBytes = 96'256;  // the largest buffer the grabber hands out

// Consumers that look at the buffer the way a cheap filter does: the first packet's PID.
std::int32_t Peek(std::uint8_t* data, std::int32_t length) {
    benchmark::DoNotOptimize(length > 3 ? ((data[1] & 0x1F) << 8) | data[2] : 0);
    return 0;
}

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> from(kBytes, 0x47), to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy);

void BM_FanOutSevenSlots(benchmark::State& state) {
    moxana::CGraph graph(u"none");
    for (int id = 0; id < moxana::kGrabberSlotCount; ++id) {
        graph.RegisterTsGrabberCallBackFunc(Peek, id);
    }
    const double memcpy_seconds = bench::MemcpySeconds(kBytes);
    std::vector<std::uint8_t> data(kBytes, 0x47);
    for (auto _ : state) {
        benchmark::DoNotOptimize(moxana::CGraph::DispatchTsBuffer(data.data(), static_cast<int>(kBytes)));
    }
    for (int id = 0; id < moxana::kGrabberSlotCount; ++id) graph.UnregisterTsGrabberCallBackFunc(id);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
    state.counters["x_memcpy"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * memcpy_seconds,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FanOutSevenSlots);

}  // namespace
