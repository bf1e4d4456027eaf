// The reading and position rules on files in memory: chunks and padding, the trailing position,
// the end of the stream, seeks, failing and shrinking files.

#include <gtest/gtest.h>

#include <algorithm>

#include "chunk_source.h"
#include "helpers.h"

namespace bexilo {
namespace {

using test::Bytes;

// Tests the chunk reader against files held in memory: each test opens "mem.ts" through a memory
// opener, drives Fill, Seek and Open, and checks the chunks delivered, the reported position, the
// end state and the media time. PlayOut records one Step per delivered chunk until Fill stops
// delivering. Because the Fixture and its source share one MemoryFileData, a test can make reads
// fail from an offset or shrink the file while it is open. The sizes are multiples of 1880 bytes,
// the chunk size the tests use, so each chunk's contents can be checked with ChunkOf.
struct Step {
    Bytes data;
    bool pace = false;
    std::int64_t media_time = 0;
    std::int64_t current = 0;  // reported after the chunk
};

// Fills until the stream ends (bounded, so a fault cannot loop forever).
std::vector<Step> PlayOut(ChunkSource& source, std::size_t limit = 100000) {
    std::vector<Step> steps;
    // The 0xEE filler is never a file or padding byte, so ExpectFileThenZeros fails if Fill leaves
    // any part of a chunk unwritten.
    Bytes chunk(kChunkBytes, 0xEE);
    while (steps.size() < limit) {
        const FillResult r = source.Fill(chunk);
        if (!r.deliver) break;
        // Current() is read after each Fill, so each Step holds the position as it stands once
        // that chunk has been delivered.
        steps.push_back({chunk, r.pace, r.media_time, source.Current()});
    }
    return steps;
}

struct Fixture {
    explicit Fixture(std::size_t size) : data(std::make_shared<test::MemoryFileData>()),
                                         source(test::MemoryOpener(data)) {
        // The bytes are set after the source is built; this works because the opener only reads
        // the size when Open is called.
        data->bytes = test::NumberedStream(size);
    }
    std::shared_ptr<test::MemoryFileData> data;
    ChunkSource source;
};

// Every delivered byte is the file's, in order, then zeros.
void ExpectFileThenZeros(const std::vector<Step>& steps, const Bytes& file) {
    Bytes all;
    for (const auto& s : steps) all.insert(all.end(), s.data.begin(), s.data.end());
    // The delivered data is whole chunks, so it is at least as long as the file; with 188001 bytes
    // it is 109 × 1880 bytes.
    ASSERT_GE(all.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<std::ptrdiff_t>(file.size()), all.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

struct EndCase {
    const char* name;
    std::size_t size;
    std::int64_t total;
    std::size_t delivered;  // chunks, padding included
    int paced;              // chunks delivered after a padding wait
};

// Total is the file size divided by 1880 and rounded down. For the 188001-byte file that gives 100
// whole chunks, and the partial chunk makes 101 data chunks, leaving 109 − 101 = 8 zero chunks.
const EndCase kEndCases[] = {
    // 100 whole chunks, the 101st read brings 1 byte, then 8 zero chunks.
    {"188001 bytes", 188001, 100, 109, 9},
    {"40 whole chunks", 40 * 1880, 40, 49, 9},
    {"empty file", 0, 0, 9, 9},
    {"shorter than a chunk", 1000, 0, 9, 9},
    // Long files reach the end state one chunk before the last is read.
    {"1000 whole chunks", 1000 * 1880, 1000, 1007, 8},
    {"1000 chunks and 5 bytes", 1000 * 1880 + 5, 1000, 1007, 8},
};

TEST(ChunkSource, PlaysTheFileThenPadsAndEnds) {
    for (const auto& c : kEndCases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.size);
        ASSERT_TRUE(f.source.Open("mem.ts"));
        EXPECT_EQ(f.source.Total(), c.total);
        EXPECT_EQ(f.source.Stop(), c.total);
        const auto steps = PlayOut(f.source);
        ASSERT_EQ(steps.size(), c.delivered);
        ExpectFileThenZeros(steps, f.data->bytes);
        EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.pace; }),
                  c.paced);
        // The paced chunks are the last ones.
        EXPECT_TRUE(std::all_of(steps.end() - c.paced, steps.end(),
                                [](const Step& s) { return s.pace; }));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // The media time is a plain count of Fill calls, padding included, so it keeps going
            // up through the end run.
            EXPECT_EQ(steps[i].media_time, static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(steps.back().current, c.total) << "the position runs up to the length";
        EXPECT_FALSE(f.source.IsOpen()) << "the file is closed at the end";
        Bytes after(kChunkBytes);
        EXPECT_FALSE(f.source.Fill(after).deliver) << "nothing after the end";
    }
}

TEST(ChunkSource, The101stReadOfA188001ByteFileIsOneByteThenZeros) {
    Fixture f(188001);
    ASSERT_TRUE(f.source.Open("mem.ts"));
    const auto steps = PlayOut(f.source);
    ASSERT_GT(steps.size(), 100u);
    EXPECT_FALSE(steps[99].pace);
    EXPECT_EQ(steps[100].data[0], 0x47);
    EXPECT_TRUE(std::all_of(steps[100].data.begin() + 1, steps[100].data.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(steps[100].pace);
}

TEST(ChunkSource, ReportedPositionTrailsTheReadBy800Chunks) {
    Fixture f(900 * 1880);
    ASSERT_TRUE(f.source.Open("mem.ts"));
    Bytes chunk(kChunkBytes);
    for (std::int64_t n = 1; n <= 898; ++n) {
        ASSERT_TRUE(f.source.Fill(chunk).deliver);
        // A 900-chunk file reports 0 for the first 800 fills and then n − 800; after fill 850 it
        // reports 50.
        ASSERT_EQ(f.source.Current(), std::max<std::int64_t>(0, n - 800)) << "after " << n;
        ASSERT_FALSE(f.source.AtEnd());
    }
    // Reading up to one chunk before the last starts the end run.
    ASSERT_TRUE(f.source.Fill(chunk).deliver);
    EXPECT_TRUE(f.source.AtEnd());
    // The 899th fill begins the end run: 899 − 800 = 99, and EndCounter stands at 100 at that
    // point.
    EXPECT_EQ(f.source.Current(), 99);
    EXPECT_EQ(f.source.EndCounter(), 100);
}

TEST(ChunkSource, FilesShorterThan801ChunksReportZeroUntilTheirEnd) {
    for (std::size_t chunks : {1u, 40u, 800u}) {
        SCOPED_TRACE(chunks);
        Fixture f(chunks * 1880);
        ASSERT_TRUE(f.source.Open("mem.ts"));
        const auto steps = PlayOut(f.source);
        ASSERT_EQ(steps.size(), chunks + 9);
        // Index `chunks` is the first padding chunk (the empty read), and it still reports 0.
        for (std::size_t i = 0; i <= chunks; ++i) EXPECT_EQ(steps[i].current, 0) << i;
        // Then the position runs up by 100 chunks per padding chunk, up to the length.
        for (std::size_t i = chunks + 1; i < steps.size(); ++i) {
            // For 800 chunks, step 801 reports min(100, 800) = 100 and step 808 reports 800. For
            // 40 chunks, step 41 already reaches the cap of 40.
            EXPECT_EQ(steps[i].current,
                      std::min<std::int64_t>(static_cast<std::int64_t>(i - chunks) * 100,
                                             static_cast<std::int64_t>(chunks)));
        }
    }
}

struct SeekCase {
    const char* name;
    std::int64_t to;
    std::int64_t current;     // reported after the seek
    std::int64_t next_chunk;  // the chunk the next fill delivers; -1: padding
};

// On a 40-chunk file a target of 40 is allowed and lands at the end; a target of 50 or −5 falls
// back to chunk 0 instead of being refused.
const SeekCase kSeekCases[] = {
    {"inside the file", 10, 10, 10},
    {"to the first chunk", 0, 0, 0},
    {"to the last chunk", 39, 39, 39},
    {"to the length", 40, 40, -1},
    {"past the end starts over", 50, 0, 0},
    {"negative starts over", -5, 0, 0},
};

TEST(ChunkSource, SeeksByChunk) {
    for (const auto& c : kSeekCases) {
        SCOPED_TRACE(c.name);
        Fixture f(40 * 1880);
        ASSERT_TRUE(f.source.Open("mem.ts"));
        Bytes chunk(kChunkBytes);
        // One chunk is read first, so a seek to 0 actually has to move the position back.
        ASSERT_TRUE(f.source.Fill(chunk).deliver);  // somewhere other than the start
        ASSERT_TRUE(f.source.Seek(c.to));
        EXPECT_EQ(f.source.Current(), c.current);
        ASSERT_TRUE(f.source.Fill(chunk).deliver);
        if (c.next_chunk < 0) {
            EXPECT_TRUE(std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0; }));
            EXPECT_TRUE(f.source.AtEnd());
        } else {
            const auto want = test::ChunkOf(f.data->bytes, static_cast<std::size_t>(c.next_chunk));
            EXPECT_TRUE(std::equal(want.begin(), want.end(), chunk.begin()));
        }
    }
}

TEST(ChunkSource, RefusesSeeksWithoutAFileOrAfterTheEnd) {
    Fixture f(3 * 1880);
    EXPECT_FALSE(f.source.Seek(0)) << "nothing open";
    ASSERT_TRUE(f.source.Open("mem.ts"));
    Bytes chunk(kChunkBytes);
    // A 3-chunk file needs 4 fills: chunks 0–2, then the read that finds nothing and starts the
    // end run.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.source.Fill(chunk).deliver);
    ASSERT_TRUE(f.source.AtEnd());
    EXPECT_FALSE(f.source.Seek(1));
    // Reopening clears the end state; the media time goes on counting.
    ASSERT_TRUE(f.source.Open("mem.ts"));
    EXPECT_FALSE(f.source.AtEnd());
    EXPECT_EQ(f.source.EndCounter(), 0);
    EXPECT_TRUE(f.source.Seek(1));
    const FillResult r = f.source.Fill(chunk);
    // The four fills made before the reopen used media times 0–3, so the count carries over and
    // the next one is 4.
    EXPECT_EQ(r.media_time, 4);
    const auto want = test::ChunkOf(f.data->bytes, 1);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), chunk.begin()));
}

TEST(ChunkSource, AFailedOpenKeepsTheNameAndPlaysNothing) {
    Fixture f(40 * 1880);
    ASSERT_TRUE(f.source.Open("mem.ts"));
    // The failed open drops the file that was open, and it does not keep the old length.
    EXPECT_FALSE(f.source.Open("missing.ts"));
    EXPECT_EQ(f.source.Path(), "missing.ts");
    EXPECT_FALSE(f.source.IsOpen());
    EXPECT_EQ(f.source.Total(), 0);
    EXPECT_EQ(f.source.Current(), 0);
    Bytes chunk(kChunkBytes);
    EXPECT_FALSE(f.source.Fill(chunk).deliver);
}

TEST(ChunkSource, AReadErrorEndsTheStreamLikeTheEndOfTheFile) {
    Fixture f(40 * 1880);
    f.data->fail_from = 3 * 1880;
    ASSERT_TRUE(f.source.Open("mem.ts"));
    const auto steps = PlayOut(f.source);
    // Failing reads from offset 5640 stop the stream after three whole chunks. The nine paced
    // chunks that follow match the run for a file that ends exactly there.
    ASSERT_EQ(steps.size(), 3u + 9u);
    ExpectFileThenZeros(steps, Bytes(f.data->bytes.begin(), f.data->bytes.begin() + 3 * 1880));
    // The position still runs up to the length found on opening (40), not to the 3 chunks that
    // were actually read.
    EXPECT_EQ(steps.back().current, 40);
    EXPECT_FALSE(f.source.IsOpen());
}

TEST(ChunkSource, AFileThatShrinksEndsAtItsNewEnd) {
    Fixture f(40 * 1880);
    ASSERT_TRUE(f.source.Open("mem.ts"));
    Bytes chunk(kChunkBytes);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(f.source.Fill(chunk).deliver);
    // After chunks 0–4, the file is cut to 2 whole chunks plus 10 bytes beyond the read point.
    // That yields 2 unpaced chunks, then a partial chunk and 8 zero chunks.
    f.data->bytes.resize(7 * 1880 + 10);
    const auto steps = PlayOut(f.source);
    ASSERT_EQ(steps.size(), 2u + 9u);
    const Bytes rest(f.data->bytes.begin() + 5 * 1880, f.data->bytes.end());
    ExpectFileThenZeros(steps, rest);
    EXPECT_EQ(f.source.Total(), 40) << "the length is the one found on opening";
    EXPECT_EQ(steps.back().current, 40);
}

}  // namespace
}  // namespace bexilo
