// The MAC and IP filters and the multicast and broadcast rules, with the counters each touches.

#include <gtest/gtest.h>

#include "stream_fixture.h"

namespace nelvaro_test {
namespace {

constexpr MacAddress kAdapterMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr MacAddress kOtherMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
constexpr MacAddress kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Ipv4 kHostIp = {192, 168, 1, 7};
constexpr Ipv4 kOtherHostIp = {192, 168, 1, 8};

enum class Counted { kNone, kUnicast, kMulticast };

struct FilterCase {
    const char* name;
    FilterMode mode;
    MacAddress sectionMac;
    Ipv4 destination;
    bool indicated;
    MacAddress frameDestination;  // when indicated
    Counted counted;
};

const FilterCase kFilterCases[] = {
    {"MacModeUnicastForAdapterAddress", FilterMode::kMac, kAdapterMac, kHostIp, true, kAdapterMac, Counted::kUnicast},
    {"MacModeUnicastForOtherAddress", FilterMode::kMac, kOtherMac, kHostIp, false, {}, Counted::kNone},
    {"IpModeUnicastForHostGetsAdapterAddress", FilterMode::kIp, kOtherMac, kHostIp, true, kAdapterMac,
     Counted::kUnicast},
    {"IpModeUnicastForOtherHost", FilterMode::kIp, kAdapterMac, kOtherHostIp, false, {}, Counted::kNone},
    {"MacModeMulticast", FilterMode::kMac, kGroupMac, kGroupIp, true, kGroupMac, Counted::kMulticast},
    {"IpModeMulticast", FilterMode::kIp, kGroupMac, kGroupIp, true, kGroupMac, Counted::kMulticast},
    {"MacModeBroadcast", FilterMode::kMac, kBroadcastMac, {255, 255, 255, 255}, true, kBroadcastMac, Counted::kNone},
    {"IpModeBroadcast", FilterMode::kIp, kBroadcastMac, {255, 255, 255, 255}, true, kBroadcastMac, Counted::kNone},
    {"ReservedRangeIsNotFiltered", FilterMode::kMac, kOtherMac, {240, 0, 0, 1}, true, kOtherMac, Counted::kNone},
    {"TopOfUnicastRangeIsFiltered", FilterMode::kMac, kOtherMac, {223, 255, 255, 255}, false, {}, Counted::kNone},
};

class Filtering : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filtering, IndicatesAndCountsAsTheRulesSay) {
    const FilterCase& c = GetParam();
    constexpr std::size_t kDatagramSize = 200;
    const Bytes datagram = BuildUdpDatagram(kSourceIp, c.destination, kDatagramSize);
    const Bytes packets = TsPacketizer(kMpePid).Packetize({BuildDatagramSection(c.sectionMac, datagram)});

    AdapterHarness h;
    ASSERT_EQ(h.Mac(kAdapterMac), Status::kSuccess);
    ASSERT_EQ(h.UnicastIpValue(IpValue(kHostIp)), Status::kSuccess);
    ASSERT_EQ(h.UnicastIpValue(c.mode == FilterMode::kIp ? kSelectIpFiltering : kSelectMacFiltering),
              Status::kSuccess);
    ASSERT_EQ(h.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(h.Feed(packets), Status::kSuccess);

    const std::uint64_t frameBytes = kDatagramSize + kEthernetHeaderBytes;
    const std::uint64_t indicatedBytes = c.indicated ? frameBytes : 0;
    ASSERT_EQ(h.sink.frames.size(), c.indicated ? 1u : 0u);
    if (c.indicated) {
        EXPECT_EQ(h.sink.frames[0].Destination(), c.frameDestination);
        EXPECT_EQ(h.sink.frames[0].Datagram(), datagram);
    }

    const AdapterStatistics stats = h.adapter.Statistics();
    EXPECT_EQ(stats.framesIndicated, c.indicated ? 1u : 0u);
    EXPECT_EQ(stats.bytesIndicated, indicatedBytes);
    EXPECT_EQ(stats.unicastBytes, c.counted == Counted::kUnicast ? frameBytes : 0);
    EXPECT_EQ(stats.multicastBytes, c.counted == Counted::kMulticast ? frameBytes : 0);
    EXPECT_EQ(stats.lastUnicastIp, c.counted == Counted::kUnicast ? IpValue(c.destination) : 0);

    const auto channels = h.adapter.Channels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].bytes, indicatedBytes);
    EXPECT_EQ(channels[0].frames, c.indicated ? 1u : 0u);
    EXPECT_EQ(channels[0].unicastBytes, c.counted == Counted::kUnicast ? frameBytes : 0);

    // The client's view of the same counters.
    const auto unicast = h.Stats(StatsQuery::kUnicast, 12);
    EXPECT_EQ(Le64At(unicast.buffer, 0), stats.unicastBytes);
    EXPECT_EQ(Le32At(unicast.buffer, 8), stats.lastUnicastIp);
    const auto multicast = h.Stats(StatsQuery::kMulticast, 12);
    EXPECT_EQ(Le64At(multicast.buffer, 0), stats.multicastBytes);
}

INSTANTIATE_TEST_SUITE_P(Receive, Filtering, ::testing::ValuesIn(kFilterCases),
                         CaseName());

TEST(Filtering, ModeAndAddressSurviveEachOther) {
    AdapterHarness h;
    ASSERT_EQ(h.UnicastIpValue(IpValue(kHostIp)), Status::kSuccess);
    ASSERT_EQ(h.UnicastIpValue(kSelectIpFiltering), Status::kSuccess);
    EXPECT_EQ(h.adapter.Settings().filterMode, FilterMode::kIp);
    EXPECT_EQ(h.adapter.Settings().unicastIp, IpValue(kHostIp));
    ASSERT_EQ(h.UnicastIpValue(kSelectMacFiltering), Status::kSuccess);
    EXPECT_EQ(h.adapter.Settings().filterMode, FilterMode::kMac);
    EXPECT_EQ(h.adapter.Settings().unicastIp, IpValue(kHostIp));
}

TEST(Filtering, UnicastIpRequestBytesAreTheAddressReversed) {
    // A client sends 10.0.0.5 as 05 00 00 0A.
    AdapterHarness h;
    const std::uint8_t in[4] = {0x05, 0x00, 0x00, 0x0A};
    ASSERT_EQ(h.Request(request::kUnicastIp, in), Status::kSuccess);
    EXPECT_EQ(h.adapter.Settings().unicastIp, IpValue({10, 0, 0, 5}));
}

}  // namespace
}  // namespace nelvaro_test
