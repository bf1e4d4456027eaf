// The buffering path per sample: PID filter in place, ring write and ring read of the record,
// against memcpy of the same bytes in the same run. The ring file is small enough to stay in
// the page cache.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "pid_filter.h"
#include "time_shift_buffer.h"

namespace {

constexpr std::size_t kSampleBytes = 188 * 128;
constexpr std::uint32_t kRingBytes = 64 << 20;

std::vector<std::uint8_t> Stream(std::size_t packets, int kept_every) {
    std::vector<std::uint8_t> s(packets * 188, 0x5A);
    for (std::size_t i = 0; i < packets; ++i) {
        std::uint8_t* p = s.data() + i * 188;
        const std::uint16_t pid = (static_cast<int>(i) % kept_every == 0) ? 0x100 : 0x200;
        p[0] = 0x47;
        p[1] = static_cast<std::uint8_t>(pid >> 8);
        p[2] = static_cast<std::uint8_t>(pid);
        p[3] = 0x10;
    }
    return s;
}

// range(0): keep one packet in N (1: the whole stream).
void BM_FilterWriteRead(benchmark::State& state) {
    const auto source = Stream(kSampleBytes / 188, static_cast<int>(state.range(0)));
    const std::string path =
        (std::filesystem::temp_directory_path() / "pellora-bench.tmp").string();
    pellora::TimeShiftBuffer buffer;
    if (buffer.OpenFile(path) != 0) {
        state.SkipWithError("cannot create the ring file");
        return;
    }
    buffer.SetCapacity(kRingBytes);
    pellora::PidFilter filter;
    const std::uint16_t pids[] = {0x100, 0x101};
    filter.SetPids(pids, 2);
    std::vector<std::uint8_t> sample(kSampleBytes);
    std::vector<std::uint8_t> out(kSampleBytes + 188);
    const pellora::BufferNode meta;
    for (auto _ : state) {
        std::memcpy(sample.data(), source.data(), kSampleBytes);  // a fresh input sample
        auto kept = filter.Apply(sample);
        const std::array<std::span<const std::uint8_t>, 2> pieces{kept->completed, kept->packets};
        buffer.Write(pieces, meta);
        media::MediaSample s(out.data(), static_cast<std::int32_t>(out.size()));
        buffer.ReadNext(s);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSampleBytes);
}
BENCHMARK(BM_FilterWriteRead)->Arg(1)->Arg(4);

// The yardstick: the input copy the loop above also makes, plus one memcpy of the sample.
void BM_Memcpy(benchmark::State& state) {
    const auto source = Stream(kSampleBytes / 188, 1);
    std::vector<std::uint8_t> sample(kSampleBytes), out(kSampleBytes);
    for (auto _ : state) {
        std::memcpy(sample.data(), source.data(), kSampleBytes);
        std::memcpy(out.data(), sample.data(), kSampleBytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSampleBytes);
}
BENCHMARK(BM_Memcpy);

}  // namespace
