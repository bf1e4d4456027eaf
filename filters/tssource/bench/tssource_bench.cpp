// The source's read path per chunk (read from a file in the page cache into the sample buffer,
// positions) against memcpy of the same bytes in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "chunk_source.h"
#include "tssource/ts_source_control.h"

namespace {

constexpr std::size_t kChunks = 4096;  // 7.7 MB, read again and again
constexpr std::size_t kFileBytes = kChunks * bexilo::kChunkBytes;

std::string MakeFile() {
    const auto path = std::filesystem::temp_directory_path() / "bexilo-bench.ts";
    std::vector<char> data(kFileBytes, 0x5A);
    for (std::size_t i = 0; i < kFileBytes; i += bexilo::kPacketBytes) data[i] = 0x47;
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return path.string();
}

void BM_ChunkRead(benchmark::State& state) {
    const std::string path = MakeFile();
    bexilo::ChunkSource source;
    std::vector<std::uint8_t> chunk(bexilo::kChunkBytes);
    std::size_t left = 0;
    for (auto _ : state) {
        if (left == 0) {
            state.PauseTiming();
            if (!source.Open(path)) {
                state.SkipWithError("cannot open the stream file");
                break;
            }
            left = kChunks - 2;  // stay clear of the end run
            state.ResumeTiming();
        }
        const bexilo::FillResult r = source.Fill(chunk);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(chunk.data());
        --left;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bexilo::kChunkBytes);
    std::filesystem::remove(path);
}
BENCHMARK(BM_ChunkRead);

// The yardstick: one memcpy of a chunk from a buffer as large as the file.
void BM_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> file(kFileBytes, 0x5A), chunk(bexilo::kChunkBytes);
    std::size_t at = 0;
    for (auto _ : state) {
        std::memcpy(chunk.data(), file.data() + at, bexilo::kChunkBytes);
        at = (at + bexilo::kChunkBytes) % (kFileBytes - bexilo::kChunkBytes);
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bexilo::kChunkBytes);
}
BENCHMARK(BM_Memcpy);

}  // namespace
