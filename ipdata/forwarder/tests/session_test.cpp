// The forwarding session: the gate, the copy into a free buffer, drops when every buffer is in
// flight, truncation of oversized blocks, batching of packets into requests, failed requests.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "forwarding_session.h"
#include "nelvaro_testkit/mpe_stream.h"
#include "pid_table.h"

namespace lumeth {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::chrono::seconds kSettle{30};  // only reached when the worker is stuck

// Records transport packet requests; can hold the worker inside a request until released, and
// can refuse requests.
class FakeChannel final : public ControlChannel {
public:
    DeviceResult Call(std::uint32_t code, std::span<const std::uint8_t> input,
                      std::span<std::uint8_t>) override {
        std::unique_lock hold(mutex_);
        requests_.push_back({code, Bytes(input.begin(), input.end())});
        ++entered_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return !holding_; });
        return {accept_, 0};
    }
    void Hold() { std::lock_guard h(mutex_); holding_ = true; }
    void Release() {
        { std::lock_guard h(mutex_); holding_ = false; }
        changed_.notify_all();
    }
    void Refuse() { std::lock_guard h(mutex_); accept_ = false; }
    void WaitEntered(int n) {
        std::unique_lock hold(mutex_);
        changed_.wait(hold, [&] { return entered_ >= n; });
    }
    std::vector<std::pair<std::uint32_t, Bytes>> Requests() const {
        std::lock_guard h(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::uint32_t, Bytes>> requests_;
    int entered_ = 0;
    bool holding_ = false;
    bool accept_ = true;
};

Bytes CleanPackets(std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
        const Bytes p = nelvaro_testkit::NullPacket(static_cast<std::uint16_t>(0x100 + i % 16));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct Fixture {
    Fixture() {
        auto owned = std::make_unique<FakeChannel>();
        channel = owned.get();
        session = std::make_unique<ForwardingSession>(std::move(owned));
    }
    FakeChannel* channel;
    std::unique_ptr<ForwardingSession> session;
};

TEST(ForwardingSession, GateClosedDropsEveryBlockWithoutTouchingTheDevice) {
    Fixture f;
    const Bytes block = CleanPackets(20);
    for (int i = 0; i < 3; ++i) f.session->Offer(block, false);
    ASSERT_TRUE(f.session->WaitIdle(kSettle));
    const auto s = f.session->Stats();
    EXPECT_EQ(s.blocksOffered, 3u);
    EXPECT_EQ(s.blocksGated, 3u);
    EXPECT_EQ(s.blocksQueued, 0u);
    EXPECT_TRUE(f.channel->Requests().empty());
}

TEST(ForwardingSession, PacketsGoInBatchesOfAtMostOneBufferPerRequest) {
    const struct {
        const char* name;
        std::size_t packets;
        std::size_t requests;
    } cases[] = {
        {"seven packets, one request", 7, 1},
        {"a full buffer, one request", kPacketsPerBuffer, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Bytes block = CleanPackets(c.packets);
        f.session->Offer(block, true);
        ASSERT_TRUE(f.session->WaitIdle(kSettle));
        const auto requests = f.channel->Requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].first, nelvaro::request::kTransportPackets);
        EXPECT_EQ(requests[0].second, block);
        EXPECT_EQ(f.session->Stats().packetsSent, c.packets);
        EXPECT_EQ(f.session->Stats().requests, c.requests);
    }
}

TEST(ForwardingSession, BatcherSplitsRunsAtTheRequestLimit) {
    FakeChannel channel;
    PacketBatcher batcher(channel, 4);
    const Bytes packets = CleanPackets(10);
    batcher.Packets(std::span(packets).first(3 * kPacketSize));
    batcher.Packets(std::span(packets).subspan(3 * kPacketSize));
    batcher.Flush();
    const auto requests = channel.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].second.size(), 4 * kPacketSize);
    EXPECT_EQ(requests[1].second.size(), 4 * kPacketSize);
    EXPECT_EQ(requests[2].second.size(), 2 * kPacketSize);
    Bytes joined;
    for (const auto& r : requests) joined.insert(joined.end(), r.second.begin(), r.second.end());
    EXPECT_EQ(joined, packets);
}

TEST(ForwardingSession, BlocksAreDroppedAndCountedWhileEveryBufferIsInFlight) {
    Fixture f;
    ASSERT_EQ(f.session->BufferCount(), kBufferCount);
    const Bytes block = CleanPackets(8);
    f.channel->Hold();
    ASSERT_TRUE(f.session->WaitIdle(kSettle));  // the worker has handed out every buffer
    f.session->Offer(block, true);
    f.channel->WaitEntered(1);  // the worker sits in the first request with one buffer
    constexpr std::size_t kExtra = 5;
    for (std::size_t i = 0; i < (kBufferCount - 1) + kExtra; ++i) f.session->Offer(block, true);
    auto s = f.session->Stats();
    EXPECT_EQ(s.blocksQueued, kBufferCount);
    EXPECT_EQ(s.blocksBusy, kExtra);

    f.channel->Release();
    ASSERT_TRUE(f.session->WaitIdle(kSettle));
    s = f.session->Stats();
    EXPECT_EQ(s.blocksProcessed, kBufferCount);
    EXPECT_EQ(s.packetsSent, kBufferCount * 8);
    // Buffers are free again: the next block is taken.
    f.session->Offer(block, true);
    ASSERT_TRUE(f.session->WaitIdle(kSettle));
    EXPECT_EQ(f.session->Stats().blocksQueued, kBufferCount + 1);
}

TEST(ForwardingSession, OversizedBlocksAreCutToOneBuffer) {
    Fixture f;
    const Bytes block = CleanPackets(kPacketsPerBuffer + 3);
    f.session->Offer(block, true);
    ASSERT_TRUE(f.session->WaitIdle(kSettle));
    const auto s = f.session->Stats();
    EXPECT_EQ(s.blocksTruncated, 1u);
    EXPECT_EQ(s.packetsSent, kPacketsPerBuffer);
    const auto requests = f.channel->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].second, Bytes(block.begin(), block.begin() + kBufferBytes));
}

TEST(ForwardingSession, RefusedRequestsAndIgnoredBlocksAreCounted) {
    Fixture f;
    f.channel->Refuse();
    f.session->Offer(CleanPackets(9), true);
    f.session->Offer(Bytes(kMinCutBytes - 1, kSyncByte), true);
    f.session->Offer(Bytes(3000, 0x00), true);
    ASSERT_TRUE(f.session->WaitIdle(kSettle));
    const auto s = f.session->Stats();
    EXPECT_EQ(s.packetsFailed, 9u);
    EXPECT_EQ(s.packetsSent, 0u);
    EXPECT_EQ(s.blocksTooShort, 1u);
    EXPECT_EQ(s.blocksUnaligned, 1u);
    EXPECT_EQ(s.bytesSkipped, kMinCutBytes - 1 + 3000);
}

TEST(PidTable, KeepsOneEntryPerPidAndAtMostSixtyFour) {
    PidTable table;
    const struct {
        std::uint16_t pid;
        std::uint8_t action;
        std::vector<std::uint16_t> after;
    } steps[] = {
        {0x100, 0, {0x100}},
        {0x100, 0, {0x100}},
        {0x200, 0, {0x100, 0x200}},
        {0x300, 0, {0x100, 0x200, 0x300}},
        {0x200, 1, {0x100, 0x300}},
        {0x999, 1, {0x100, 0x300}},
        {0x400, 7, {0x100, 0x300}},
        {0x000, 2, {}},
    };
    for (const auto& s : steps) {
        table.Apply(s.pid, s.action);
        EXPECT_EQ(table.Pids(), s.after) << "pid " << s.pid << " action " << int{s.action};
        EXPECT_EQ(table.Count(), s.after.size());
    }
    for (std::uint16_t pid = 0x20; pid < 0x20 + 70; ++pid) table.Apply(pid, 0);
    EXPECT_EQ(table.Count(), kMaxPids);
    EXPECT_EQ(table.Pids().back(), 0x20 + kMaxPids - 1);
}

}  // namespace
}  // namespace lumeth
