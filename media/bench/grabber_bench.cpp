// The grabber's delivery path (copy into a staging buffer, hand over to its thread, callback)
// against a plain memcpy of the same bytes. "x_memcpy" is the time per buffer as a multiple of
// one memcpy of that buffer measured in the same run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/memcpy_baseline.h"
#include "../tests/push_source.h"
#include "media/graph.h"
#include "media/ts_grabber.h"

namespace {

constexpr std::size_t kBytes = media::kTsGrabberMaxBuffer;
std::atomic<std::uint64_t> g_called{0};

int Count(std::uint8_t* data, int length) {
    benchmark::DoNotOptimize(data[length - 1]);
    g_called.fetch_add(1, std::memory_order_release);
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

// range(0) == 0: the streaming side only (the grabber drops what its thread has not taken);
// range(0) == 1: each buffer waits until the callback has had it (copy, hand-over, call).
void BM_GrabberDelivery(benchmark::State& state) {
    const bool end_to_end = state.range(0) == 1;
    media::FilterGraph graph;
    std::shared_ptr<media::BaseFilter> grabber;
    graph.AddFilterByClassId(media::kClsidTsGrabber, "Test Filter", &grabber);
    auto source = std::make_shared<media::test::PushSource>(media::TransportStreamType(),
                                                            media::AllocatorProperties{4, kBytes, 0, 0});
    graph.AddFilter(source, "Source");
    graph.ConnectDirect(&source->Output(), grabber->PinByDirection(media::PinDirection::Input, 0).get(), nullptr);
    grabber->As<media::ITsGrabber>()->SetGrabberCallback(Count);
    graph.Run();
    const double memcpy_seconds = bench::MemcpySeconds(kBytes);
    std::vector<std::uint8_t> data(kBytes, 0x47);
    g_called = 0;
    std::uint64_t pushed = 0;
    for (auto _ : state) {
        source->Push(data);
        ++pushed;
        if (end_to_end) {
            while (g_called.load(std::memory_order_acquire) < pushed) std::this_thread::yield();
        }
    }
    graph.Stop();
    const auto stats = grabber->As<media::ITsGrabber>()->Statistics();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
    state.counters["dropped_share"] =
        stats.bytes_received ? static_cast<double>(stats.bytes_dropped) / static_cast<double>(stats.bytes_received) : 0;
    state.counters["x_memcpy"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * memcpy_seconds,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GrabberDelivery)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
