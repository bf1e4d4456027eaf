// Section reassembly on the receive path: packets in, datagrams out.

#include <gtest/gtest.h>

#include "stream_fixture.h"

namespace nelvaro_test {
namespace {

struct ExpectedPointer {
    std::size_t packet;
    std::uint8_t pointer;
};

struct AssemblyCase {
    const char* name;
    std::vector<std::size_t> sectionSizes;
    int adaptationFieldLength;
    std::vector<std::size_t> delivered;  // indices of the datagrams indicated, in order
    std::vector<ExpectedPointer> pointers;  // checks that the stream has the intended shape
};

const AssemblyCase kAssemblyCases[] = {
    {"OneSectionInOnePacket", {100}, -1, {0}, {{0, 0}}},
    // 183 + 184 + 20 bytes: the third packet's pointer_field 20 completes the first section and
    // the second starts behind it in the same packet.
    {"ThreePacketsCompletedByPointerFieldNextInSamePacket", {387, 116}, -1, {0, 1}, {{2, 20}}},
    {"NextSectionContinuesIntoFollowingPacket", {387, 300}, -1, {0, 1}, {{2, 20}}},
    {"SeveralSectionsInOnePacket", {50, 50, 50}, -1, {0, 1, 2}, {{0, 0}}},
    {"SectionEndingAtPacketBoundary", {183, 60}, -1, {0, 1}, {{1, 0}}},
    {"AdaptationFieldInEveryPacket", {387, 116}, 10, {0, 1}, {}},
    {"AdaptationFieldLeavingTwoPayloadBytes", {300, 100}, 181, {0, 1}, {}},
    {"LargestSection", {2048, 100}, -1, {0, 1}, {}},
    {"SectionBeyondBufferDroppedNextKept", {2049, 100}, -1, {1}, {}},
    {"SmallestUdpSections", {44, 44}, -1, {0, 1}, {}},
};

class SectionAssembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(SectionAssembly, IndicatesExactlyTheCompleteSections) {
    const AssemblyCase& c = GetParam();
    const SectionStream s = MakeStream(c.sectionSizes, 0, c.adaptationFieldLength);
    for (const ExpectedPointer& p : c.pointers) {
        ASSERT_TRUE(PayloadUnitStart(s.packets, p.packet)) << "packet " << p.packet;
        ASSERT_EQ(PointerField(s.packets, p.packet), p.pointer) << "packet " << p.packet;
    }
    AdapterHarness h;
    ASSERT_EQ(h.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(h.Feed(s.packets), Status::kSuccess);

    ASSERT_EQ(h.sink.frames.size(), c.delivered.size());
    EXPECT_EQ(h.sink.completes, c.delivered.size());
    for (std::size_t i = 0; i < c.delivered.size(); ++i) {
        const ReceivedFrame& f = h.sink.frames[i];
        EXPECT_EQ(f.Datagram(), s.datagrams[c.delivered[i]]) << "frame " << i;
        EXPECT_EQ(f.Destination(), kGroupMac);
        const Bytes sourceAndType(f.Header().begin() + 6, f.Header().end());
        EXPECT_EQ(sourceAndType, (Bytes{0, 0, 0, 0, 0, 0, 0x08, 0x00}));
    }
    EXPECT_EQ(h.adapter.Statistics().transportBytes, s.packets.size());
    EXPECT_EQ(h.adapter.Statistics().lostPackets, 0u);
}

TEST_P(SectionAssembly, GivesTheSameFramesWhenFedOnePacketPerRequest) {
    const AssemblyCase& c = GetParam();
    const SectionStream s = MakeStream(c.sectionSizes, 0, c.adaptationFieldLength);
    AdapterHarness whole;
    AdapterHarness single;
    ASSERT_EQ(whole.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(single.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(whole.Feed(s.packets), Status::kSuccess);
    for (std::size_t i = 0; i < PacketCount(s.packets); ++i) {
        ASSERT_EQ(single.Feed(std::span(s.packets).subspan(i * kTsPacketSize, kTsPacketSize)), Status::kSuccess);
    }
    ASSERT_EQ(single.sink.frames.size(), whole.sink.frames.size());
    for (std::size_t i = 0; i < whole.sink.frames.size(); ++i) {
        EXPECT_EQ(single.sink.frames[i].bytes, whole.sink.frames[i].bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Receive, SectionAssembly, ::testing::ValuesIn(kAssemblyCases),
                         CaseName());

// The base stream of the damage cases: four sections A B C D in six packets,
//   p0 A | p1 A | p2 A(20) B C | p3 C | p4 C(156) D | p5 D
// with continuity counters 4, 5, 6, ...
constexpr std::uint8_t kBaseFirstCc = 4;
SectionStream BaseStream() { return MakeStream({387, 116, 387, 116}, kBaseFirstCc); }

struct DamageCase {
    const char* name;
    std::function<void(SectionStream&)> damage;  // edits datagrams and rebuilds, or edits packets
    std::vector<std::size_t> delivered;
    std::uint32_t lost;
};

// Rebuilds the packets after the datagrams were edited.
void Repacketize(SectionStream& s) {
    s.sections.clear();
    for (const Bytes& d : s.datagrams) s.sections.push_back(BuildDatagramSection(kGroupMac, d));
    s.packets = TsPacketizer(kMpePid, kBaseFirstCc).Packetize(s.sections);
}

void SetIpTotalLength(SectionStream& s, std::size_t datagram, std::uint16_t length) {
    s.datagrams[datagram][2] = static_cast<std::uint8_t>(length >> 8);
    s.datagrams[datagram][3] = static_cast<std::uint8_t>(length);
    Repacketize(s);
}

const DamageCase kDamageCases[] = {
    {"Untouched", [](SectionStream&) {}, {0, 1, 2, 3}, 0},
    // Last counter 5, then 9: 6, 7 and 8 are missing.
    {"ContinuityJumpFrom5To9", [](SectionStream& s) { Renumber(s.packets, 2, 9); }, {1, 2, 3}, 3},
    {"LostPacketInsideSection", [](SectionStream& s) { RemovePacket(s.packets, 3); }, {0, 1, 3}, 1},
    {"CounterWrapsFrom15To0", [](SectionStream& s) { Renumber(s.packets, 0, 13); }, {0, 1, 2, 3}, 0},
    {"RepeatedPacketIsSkipped",
     [](SectionStream& s) {
         const Bytes copy(PacketAt(s.packets, 1).begin(), PacketAt(s.packets, 1).end());
         InsertPacket(s.packets, 2, copy);
     },
     {0, 1, 2, 3}, 0},
    {"SecondRepeatIsALoss",
     [](SectionStream& s) {
         const Bytes copy(PacketAt(s.packets, 1).begin(), PacketAt(s.packets, 1).end());
         InsertPacket(s.packets, 2, copy);
         InsertPacket(s.packets, 2, copy);
     },
     {1, 2, 3}, 15},
    {"AdaptationOnlyPacketKeepsCounter",
     [](SectionStream& s) {
         Bytes filler(kTsPacketSize, 0xFF);
         filler[0] = kTsSyncByte;
         filler[1] = static_cast<std::uint8_t>(kMpePid >> 8);
         filler[2] = static_cast<std::uint8_t>(kMpePid);
         filler[3] = static_cast<std::uint8_t>(0x20 | ContinuityCounterAt(s.packets, 1));
         filler[4] = 183;
         InsertPacket(s.packets, 2, filler);
     },
     {0, 1, 2, 3}, 0},
    {"OversizedAdaptationFieldDropsSectionInProgress",
     [](SectionStream& s) {
         PacketAt(s.packets, 1)[3] |= 0x20;
         PacketAt(s.packets, 1)[4] = 184;
     },
     {1, 2, 3}, 0},
    // A pointer to byte 188: the packet is dropped, and with it A's end and B and C's starts.
    {"PointerFieldPastPacketEnd", [](SectionStream& s) { PacketAt(s.packets, 2)[4] = 183; }, {3}, 0},
    {"PacketWithoutSyncByteIgnored", [](SectionStream& s) { PacketAt(s.packets, 5)[0] = 0x00; }, {0, 1, 2}, 0},
    {"OtherPidInterleaved",
     [](SectionStream& s) {
         InsertPacket(s.packets, 3, NullPacket(0x0200));
         InsertPacket(s.packets, 1, NullPacket());
     },
     {0, 1, 2, 3}, 0},
    // Collecting ends at a table_id other than 0x3E, so C behind it in that packet is not seen.
    {"ForeignTableEndsCollecting",
     [](SectionStream& s) {
         const std::size_t offsetOfB = 4 + 1 + 20;
         PacketAt(s.packets, 2)[offsetOfB] = 0x3F;
     },
     {0, 3}, 0},
    {"DatagramLongerThanItsSection", [](SectionStream& s) { SetIpTotalLength(s, 1, 101); }, {0, 2, 3}, 0},
    {"DatagramShorterThanIpHeader", [](SectionStream& s) { SetIpTotalLength(s, 2, 19); }, {0, 1, 3}, 0},
    {"DatagramShorterThanSectionIsCut",
     [](SectionStream& s) {
         SetIpTotalLength(s, 0, 300);
         s.datagrams[0].resize(300);  // what the frame must carry
     },
     {0, 1, 2, 3}, 0},
};

class StreamDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(StreamDamage, IndicatesTheIntactSectionsAndCountsLoss) {
    const DamageCase& c = GetParam();
    SectionStream s = BaseStream();
    ASSERT_EQ(PacketCount(s.packets), 6u);
    ASSERT_EQ(PointerField(s.packets, 2), 20);
    ASSERT_EQ(PointerField(s.packets, 4), 156);
    c.damage(s);

    AdapterHarness h;
    ASSERT_EQ(h.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(h.Feed(s.packets), Status::kSuccess);

    ASSERT_EQ(h.sink.frames.size(), c.delivered.size());
    for (std::size_t i = 0; i < c.delivered.size(); ++i) {
        EXPECT_EQ(h.sink.frames[i].Datagram(), s.datagrams[c.delivered[i]]) << "frame " << i;
    }
    EXPECT_EQ(h.adapter.Statistics().lostPackets, c.lost);
    ASSERT_EQ(h.adapter.Channels().size(), 1u);
    EXPECT_EQ(h.adapter.Channels()[0].continuityErrors, c.lost);
    EXPECT_EQ(h.adapter.Statistics().transportBytes, s.packets.size());
}

INSTANTIATE_TEST_SUITE_P(Receive, StreamDamage, ::testing::ValuesIn(kDamageCases),
                         CaseName());

TEST(ReceivePath, PacketsOfUnopenedPidsAreOnlyCounted) {
    const SectionStream s = BaseStream();
    AdapterHarness h;
    ASSERT_EQ(h.Pid(kMpePid + 1, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(h.Feed(s.packets), Status::kSuccess);
    EXPECT_TRUE(h.sink.frames.empty());
    EXPECT_EQ(h.adapter.Statistics().transportBytes, s.packets.size());
    EXPECT_EQ(h.adapter.Statistics().framesIndicated, 0u);
}

TEST(ReceivePath, ClosingAChannelStopsItsSectionsAndReopeningStartsClean) {
    const SectionStream s = BaseStream();
    AdapterHarness h;
    ASSERT_EQ(h.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(h.Feed(std::span(s.packets).first(kTsPacketSize)), Status::kSuccess);  // A begins
    ASSERT_EQ(h.Pid(kMpePid, PidAction::kClose), Status::kSuccess);
    ASSERT_EQ(h.Feed(std::span(s.packets).subspan(kTsPacketSize, kTsPacketSize)), Status::kSuccess);
    ASSERT_EQ(h.Pid(kMpePid, PidAction::kOpen), Status::kSuccess);
    ASSERT_EQ(h.Feed(std::span(s.packets).subspan(2 * kTsPacketSize)), Status::kSuccess);
    // A's start went with the closed channel; the new one starts at B without a continuity loss.
    ASSERT_EQ(h.sink.frames.size(), 3u);
    EXPECT_EQ(h.sink.frames[0].Datagram(), s.datagrams[1]);
    EXPECT_EQ(h.adapter.Statistics().lostPackets, 0u);
}

}  // namespace
}  // namespace nelvaro_test
