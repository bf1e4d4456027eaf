// The worker's path for one filled buffer: cutting it into packets and batching them into
// transport packet requests, against memcpy of the same bytes. Reported as bytes per second;
// the ratio to BM_Memcpy is the figure to watch. BM_CutAndSendToAdapter adds the socket and the
// adapter served in-process.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "control_channel.h"
#include "nelvaro_testkit/mpe_stream.h"
#include "packet_batcher.h"
#include "packet_cutter.h"
#include "../tests/recording_adapter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FullBuffer(std::size_t offset) {
    nelvaro_testkit::TsPacketizer packetizer(0x0123);
    Bytes stream(offset, 0x00);
    while (stream.size() < lumeth::kBufferBytes) {
        const Bytes d = nelvaro_testkit::BuildUdpDatagram({10, 0, 0, 1}, {239, 1, 1, 1}, 1000);
        const Bytes p = packetizer.Packetize(
            {nelvaro_testkit::BuildDatagramSection({0x01, 0x00, 0x5E, 0x01, 0x01, 0x01}, d)});
        stream.insert(stream.end(), p.begin(), p.end());
    }
    stream.resize(lumeth::kBufferBytes);
    return stream;
}

// Takes every request and copies it once, as a channel hands it to the kernel.
class CopyingChannel final : public lumeth::ControlChannel {
public:
    lumeth::DeviceResult Call(std::uint32_t, std::span<const std::uint8_t> input,
                              std::span<std::uint8_t>) override {
        std::memcpy(sink_.data(), input.data(), input.size());
        benchmark::DoNotOptimize(sink_.data());
        return {true, 0};
    }

private:
    Bytes sink_ = Bytes(lumeth::kBufferBytes);
};

void BM_Memcpy(benchmark::State& state) {
    const Bytes in = FullBuffer(0);
    Bytes out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Memcpy);

// Aligned buffers, and buffers offset by 100 bytes so each one completes a carried packet.
void BM_CutAndBatch(benchmark::State& state) {
    const Bytes in = FullBuffer(static_cast<std::size_t>(state.range(0)));
    CopyingChannel channel;
    lumeth::PacketBatcher batcher(channel);
    lumeth::PacketCutter cutter;
    for (auto _ : state) {
        cutter.Cut(in, batcher);
        batcher.Flush();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["requests_per_buffer"] =
        static_cast<double>(batcher.Counters().requests) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CutAndBatch)->Arg(0)->Arg(100);

void BM_CutAndSendToAdapter(benchmark::State& state) {
    const Bytes in = FullBuffer(0);
    lumeth_test::RecordingAdapter::Options options;
    options.record = false;
    lumeth_test::RecordingAdapter adapter(options);
    int error = 0;
    auto channel = lumeth::SocketControlChannel::Open(adapter.SocketPath(), error);
    if (!channel) {
        state.SkipWithError("cannot connect");
        return;
    }
    lumeth::PacketBatcher batcher(*channel);
    lumeth::PacketCutter cutter;
    for (auto _ : state) {
        cutter.Cut(in, batcher);
        batcher.Flush();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_CutAndSendToAdapter);

}  // namespace
