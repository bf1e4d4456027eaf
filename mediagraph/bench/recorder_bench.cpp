// The recorder's feed path: the grabber's call into the fan-out with recordings running, writing
// to /dev/null. "x_memcpy" is the time per grabber buffer as a multiple of one memcpy of that
// buffer, measured in the same run; "GBps" the bytes fed per second (goal: at least 2 on one
// core). When the writer is behind, the clock is paused until it has room again, so no buffer
// is dropped and every byte is copied ("writer_waits" counts those pauses).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/memcpy_baseline.h"
#include "mediagraph/graph.h"
#include "recorder.h"

namespace {

constexpr std::size_t kBytes = 96'256;  // the largest buffer the grabber hands out
constexpr int kStreamPids = 24;         // a transponder's worth of elementary streams
constexpr std::uint16_t kFirstPid = 0x100;

// 512 packets whose PIDs cycle through kStreamPids streams, with a PAT now and then.
std::vector<std::uint8_t> Transponder() {
    std::vector<std::uint8_t> b(kBytes, 0xAA);
    for (std::size_t i = 0, n = 0; i < kBytes; i += 188, ++n) {
        const std::uint16_t pid =
            n % 64 == 0 ? 0 : static_cast<std::uint16_t>(kFirstPid + n % kStreamPids);
        b[i] = 0x47;
        b[i + 1] = static_cast<std::uint8_t>(pid >> 8);
        b[i + 2] = static_cast<std::uint8_t>(pid);
        b[i + 3] = static_cast<std::uint8_t>(0x10 | (n & 0x0F));
    }
    return b;
}

void FeedRecording(benchmark::State& state, bool raw) {
    moxana::recordProgramStruct r;
    const std::u16string path = u"/dev/null";
    r.pszFileName = path.c_str();
    if (!raw) {
        // Six of the streams and the PAT: one program's video, audio, teletext and subtitles.
        r.wPIDs[0] = 0;
        for (int i = 0; i < 6; ++i) r.wPIDs[i + 1] = static_cast<std::uint16_t>(kFirstPid + 4 * i);
        r.nCount = 7;
        r.wPMTPID = 0x20;
        r.wProgramNumber = 1;
    }
    r.byRaw = raw ? 1 : 0;
    auto& recorder = moxana::Recorder::Instance();
    const moxana::RecordHandle handle = recorder.Start(r);
    if (handle == 0) {
        state.SkipWithError("cannot record to /dev/null");
        return;
    }
    const double memcpy_seconds = bench::MemcpySeconds(kBytes);
    std::vector<std::uint8_t> data = Transponder();
    std::int64_t waits = 0;
    for (auto _ : state) {
        if (moxana::CGraph::RecordingHeadroom() < 1) {
            state.PauseTiming();
            ++waits;
            while (moxana::CGraph::RecordingHeadroom() < 1) std::this_thread::yield();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(moxana::CGraph::DispatchTsBuffer(data.data(), static_cast<int>(kBytes)));
    }
    recorder.Stop(handle);
    moxana::RecordingStats stats;
    recorder.Stats(handle, &stats);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
    state.counters["x_memcpy"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * memcpy_seconds,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GBps"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBytes / 1e9,
                                                benchmark::Counter::kIsRate);
    state.counters["writer_waits"] = static_cast<double>(waits);
    state.counters["dropped_bytes"] = static_cast<double>(stats.bytes_dropped);
}

void BM_RecorderFeedFilteredSixPids(benchmark::State& state) { FeedRecording(state, false); }
BENCHMARK(BM_RecorderFeedFilteredSixPids)->UseRealTime();

void BM_RecorderFeedRaw(benchmark::State& state) { FeedRecording(state, true); }
BENCHMARK(BM_RecorderFeedRaw)->UseRealTime();

}  // namespace
