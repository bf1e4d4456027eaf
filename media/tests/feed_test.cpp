// File feeds: PCR pacing on a manual clock, as fast as possible, looping, stopping.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/ts_feed.h"
#include "ts_builder.h"

namespace media {
namespace {

using test::Bytes;

constexpr std::uint64_t kPcrPerMs = 27'000;

// Packets with a PCR on PID 0x100 at each of `pcr_ms` (relative to a base), each followed by
// `filler` packets of PID 0x101.
Bytes PcrStream(const std::vector<std::uint64_t>& pcr_ms, int filler, std::uint64_t base_ms = 5000) {
    Bytes out;
    std::uint8_t cc = 0, fcc = 0;
    for (std::uint64_t ms : pcr_ms) {
        auto p = test::TsPacket(0x100, false, cc++, Bytes(100, 0x11), (base_ms + ms) * kPcrPerMs);
        out.insert(out.end(), p.begin(), p.end());
        for (int i = 0; i < filler; ++i) {
            auto f = test::TsPacket(0x101, false, fcc++, Bytes(184, 0x22));
            out.insert(out.end(), f.begin(), f.end());
        }
    }
    return out;
}

std::vector<std::uint64_t> Every(std::uint64_t step_ms, std::uint64_t last_ms) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t t = 0; t <= last_ms; t += step_ms) v.push_back(t);
    return v;
}

class FeedFixture : public ::testing::Test {
protected:
    std::filesystem::path Write(const Bytes& b, std::size_t garbage_front = 0) {
        const auto path = std::filesystem::temp_directory_path() /
                          ("media_feed_" + std::to_string(::getpid()) + "_" + std::to_string(paths_.size()) + ".ts");
        paths_.push_back(path);
        std::ofstream out(path, std::ios::binary);
        const Bytes junk(garbage_front, 0x00);
        out.write(reinterpret_cast<const char*>(junk.data()), static_cast<std::streamsize>(junk.size()));
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return path;
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& p : paths_) std::filesystem::remove(p, ec);
    }
    // Reads to the end in reads of `chunk` bytes, returning everything.
    static Bytes ReadAll(TsFeed& feed, std::size_t chunk, std::size_t limit = 1 << 30) {
        Bytes all, buffer(chunk);
        std::stop_source never;
        while (all.size() < limit) {
            const auto n = feed.Read(buffer, never.get_token());
            if (n <= 0) break;
            all.insert(all.end(), buffer.begin(), buffer.begin() + n);
        }
        return all;
    }
    platform::ManualClock clock;
    std::vector<std::filesystem::path> paths_;  // every file a case wrote
};

TEST_F(FeedFixture, PcrPacingFollowsTheStreamOnTheClock) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> pcr_ms;
        std::int64_t elapsed_ms;
    };
    std::vector<std::uint64_t> jump = Every(100, 1000);
    for (std::uint64_t t : Every(100, 500)) jump.push_back(t);  // back to the start: a new base
    std::vector<std::uint64_t> leap = Every(100, 300);
    leap.push_back(60'000);  // a minute ahead: a new base too
    leap.push_back(60'200);
    const Case kCases[] = {
        {"steady", Every(100, 2000), 2000},
        {"backwards", jump, 1500},
        {"leap", leap, 500},
    };
    for (const auto& c : kCases) {
        const Bytes stream = PcrStream(c.pcr_ms, 9);
        auto feed = FileFeed::Open(Write(stream), FeedPacing::Pcr, clock);
        ASSERT_NE(feed, nullptr);
        const auto start = clock.Now();
        EXPECT_EQ(ReadAll(*feed, 188 * 7), stream) << c.what;
        EXPECT_EQ((clock.Now() - start).count(), c.elapsed_ms) << c.what;
    }
}

TEST_F(FeedFixture, PcrPacingHandsOutNothingBeforeItsTime) {
    const Bytes stream = PcrStream(Every(100, 1000), 3);
    auto feed = FileFeed::Open(Write(stream), FeedPacing::Pcr, clock);
    ASSERT_NE(feed, nullptr);
    const auto start = clock.Now();
    Bytes buffer(188 * 50);
    std::stop_source never;
    std::size_t total = 0;
    while (true) {
        const auto n = feed->Read(buffer, never.get_token());
        if (n <= 0) break;
        // The packets handed out carry PCRs no later than the clock says.
        for (std::size_t pos = 0; pos < static_cast<std::size_t>(n); pos += 188) {
            const std::size_t index = (total + pos) / 188;
            if (index % 4 == 0) {
                const auto due = static_cast<std::int64_t>(index / 4 * 100);
                EXPECT_LE(due, (clock.Now() - start).count());
            }
        }
        total += static_cast<std::size_t>(n);
        EXPECT_EQ(n % 188, 0);
    }
    EXPECT_EQ(total, stream.size());
}

TEST_F(FeedFixture, AsFastAsPossibleLeavesTheClockAlone) {
    const Bytes stream = PcrStream(Every(100, 2000), 9);
    auto feed = FileFeed::Open(Write(stream), FeedPacing::AsFastAsPossible, clock);
    ASSERT_NE(feed, nullptr);
    const auto start = clock.Now();
    EXPECT_EQ(ReadAll(*feed, 1000), stream);
    EXPECT_EQ(clock.Now(), start);
}

TEST_F(FeedFixture, PacedReadsSkipToTheFirstPacket) {
    const Bytes stream = PcrStream(Every(100, 300), 2);
    auto feed = FileFeed::Open(Write(stream, 50), FeedPacing::Pcr, clock);
    ASSERT_NE(feed, nullptr);
    EXPECT_EQ(ReadAll(*feed, 188 * 3), stream);
    Bytes tiny(100);
    std::stop_source never;
    EXPECT_EQ(feed->Read(tiny, never.get_token()), -1);
}

TEST_F(FeedFixture, LoopingStartsAgainWithANewTimeBase) {
    const Bytes stream = PcrStream(Every(100, 1000), 4);
    auto feed = FileFeed::Open(Write(stream), FeedPacing::Pcr, clock, /*loop=*/true);
    ASSERT_NE(feed, nullptr);
    const auto start = clock.Now();
    const Bytes twice = ReadAll(*feed, 188 * 5, stream.size() * 2);
    ASSERT_EQ(twice.size(), stream.size() * 2);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), twice.begin()));
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), twice.begin() + static_cast<std::ptrdiff_t>(stream.size())));
    EXPECT_EQ((clock.Now() - start).count(), 2000);
}

TEST_F(FeedFixture, AStopRequestEndsAWaitingRead) {
    const Bytes stream = PcrStream(Every(100, 1000), 0);
    auto feed = FileFeed::Open(Write(stream), FeedPacing::Pcr, clock);
    ASSERT_NE(feed, nullptr);
    Bytes buffer(188);
    std::stop_source stop;
    EXPECT_EQ(feed->Read(buffer, stop.get_token()), 188);
    stop.request_stop();
    EXPECT_EQ(feed->Read(buffer, stop.get_token()), 0);
    EXPECT_EQ(FileFeed::Open("/nonexistent/x.ts", FeedPacing::Pcr, clock), nullptr);
}

}  // namespace
}  // namespace media
