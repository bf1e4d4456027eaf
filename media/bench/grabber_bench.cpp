// The grabber's delivery path (copy into a staging buffer, hand over to its thread, callback)
// against a plain memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/push_source.h"
#include "media/graph.h"
#include "media/ts_grabber.h"

namespace {

int Discard(std::uint8_t* data, int length) {
    benchmark::DoNotOptimize(data[length - 1]);
    return 0;
}

constexpr std::size_t kBytes = media::kTsGrabberMaxBuffer;

void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> from(kBytes, 0x47), to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy);

void BM_GrabberDelivery(benchmark::State& state) {
    media::FilterGraph graph;
    std::shared_ptr<media::BaseFilter> grabber;
    graph.AddFilterByClassId(media::kClsidTsGrabber, "Test Filter", &grabber);
    auto source = std::make_shared<media::test::PushSource>(media::TransportStreamType(),
                                                            media::AllocatorProperties{4, kBytes, 0, 0});
    graph.AddFilter(source, "Source");
    graph.ConnectDirect(&source->Output(), grabber->PinByDirection(media::PinDirection::Input, 0).get(), nullptr);
    grabber->As<media::ITsGrabber>()->SetGrabberCallback(Discard);
    graph.Run();
    std::vector<std::uint8_t> data(kBytes, 0x47);
    for (auto _ : state) {
        source->Push(data);
    }
    graph.Stop();
    const auto stats = grabber->As<media::ITsGrabber>()->Statistics();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
    state.counters["dropped_share"] =
        stats.bytes_received ? static_cast<double>(stats.bytes_dropped) / static_cast<double>(stats.bytes_received) : 0;
}
BENCHMARK(BM_GrabberDelivery)->UseRealTime();

}  // namespace
