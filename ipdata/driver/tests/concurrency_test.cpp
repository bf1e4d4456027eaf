// Requests from a second thread while packets are received: every frame is still counted once
// (run under the thread sanitizer to see the locking).

#include <gtest/gtest.h>

#include <thread>

#include "stream_fixture.h"

namespace nelvaro_test {
namespace {

TEST(Concurrency, StatisticsAndChannelChangesWhileReceiving) {
    constexpr int kRounds = 200;
    AdapterHarness h;
    ASSERT_EQ(h.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    // 16 MPE packets per round keep the continuity counter seamless from round to round.
    const SectionStream s = MakeStream({400, 400, 400, 400, 400, 400, 400});
    ASSERT_EQ(PacketCount(s.packets), 16u);

    std::thread feeder([&] {
        for (int i = 0; i < kRounds; ++i) ASSERT_EQ(h.Feed(s.packets), Status::kSuccess);
    });
    std::uint32_t lastSeen = 0;
    for (int i = 0; i < kRounds; ++i) {
        const auto frames = h.Stats(StatsQuery::kFramesAndLost, 8);
        const std::uint32_t seen = Le32At(frames.buffer, 0);
        EXPECT_GE(seen, lastSeen);
        lastSeen = seen;
        EXPECT_EQ(h.Pid(0x0300, PidAction::kOpen), Status::kSuccess);
        EXPECT_EQ(h.Pid(0x0300, PidAction::kClose), Status::kSuccess);
        Bytes value(4);
        EXPECT_EQ(h.adapter.QueryInformation(oid::kGenRcvOk, value).status, Status::kSuccess);
    }
    feeder.join();
    EXPECT_EQ(h.adapter.Statistics().framesIndicated, 7u * kRounds);
    EXPECT_EQ(h.adapter.Statistics().lostPackets, 0u);
    EXPECT_EQ(h.sink.frames.size(), 7u * kRounds);
}

}  // namespace
}  // namespace nelvaro_test
