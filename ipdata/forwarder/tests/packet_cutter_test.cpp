// The packet cutter: alignment, the carried packet, resynchronisation after damage, and the
// accounting of every byte of a block (sent, carried or skipped).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "packet_cutter.h"

namespace lumeth {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packet k: sync byte, k in bytes 1-2, then a payload that never holds the sync byte.
Bytes Packet(std::uint16_t k) {
    Bytes p(kPacketSize);
    p[0] = kSyncByte;
    p[1] = static_cast<std::uint8_t>(k >> 8);
    p[2] = static_cast<std::uint8_t>(k);
    for (std::size_t i = 3; i < kPacketSize; ++i) p[i] = static_cast<std::uint8_t>(0x10 + (i + k) % 0x30);
    return p;
}

Bytes Packets(std::uint16_t first, std::uint16_t count) {
    Bytes out;
    for (std::uint16_t k = first; k < first + count; ++k) {
        const Bytes p = Packet(k);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The first n bytes of packet k.
Bytes PacketHead(std::uint16_t k, std::size_t n) {
    const Bytes p = Packet(k);
    return Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes Junk(std::size_t n) { return Bytes(n, 0xA5); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Recorder final : public PacketSink {
public:
    void Packets(std::span<const std::uint8_t> packets) override {
        ASSERT_EQ(packets.size() % kPacketSize, 0u);
        for (std::size_t at = 0; at < packets.size(); at += kPacketSize) {
            ASSERT_EQ(packets[at], kSyncByte);
            ids.push_back(static_cast<int>((packets[at + 1] << 8) | packets[at + 2]));
        }
        ++runs;
    }
    std::vector<int> ids;
    int runs = 0;
};

std::vector<int> Range(int first, int last) {  // [first, last)
    std::vector<int> v;
    for (int k = first; k < last; ++k) v.push_back(k);
    return v;
}
std::vector<int> Without(std::vector<int> v, std::initializer_list<int> gone) {
    std::erase_if(v, [&](int k) { return std::find(gone.begin(), gone.end(), k) != gone.end(); });
    return v;
}

// Every byte of a block is accounted for exactly once.
void ExpectAccounted(std::size_t blockSize, const CutResult& r, std::size_t carryBefore,
                     std::size_t carryAfter) {
    const std::size_t fromCarry = r.completedCarry ? carryBefore : 0;
    EXPECT_EQ(r.packets * kPacketSize - fromCarry + r.skippedBytes + carryAfter, blockSize);
}

struct CutCase {
    const char* name;
    Bytes block;
    std::vector<int> sent;
    std::size_t carryAfter;
    CutResult::Outcome outcome = CutResult::Outcome::kCut;
};

TEST(PacketCutter, CutsSingleBlocksByTheAlignmentAndResynchronisationRules) {
    Bytes damagedSync = Packets(0, 12);
    damagedSync[5 * kPacketSize] = 0x46;
    Bytes damagedFirst = Packets(0, 8);
    Bytes oneShort = Packets(0, 7);
    oneShort.pop_back();
    damagedFirst[0] = 0x00;

    const CutCase cases[] = {
        {"whole buffer of 512 packets", Packets(0, 512), Range(0, 512), 0},
        {"seven packets is enough", Packets(0, 7), Range(0, 7), 0},
        {"1315 bytes are dropped whole", oneShort, {}, 0,
         CutResult::Outcome::kTooShort},
        {"leading bytes before the first sync", Cat({Junk(37), Packets(0, 8)}), Range(0, 8), 0},
        {"damaged first sync aligns one packet later", damagedFirst, Range(1, 8), 0},
        {"no sync at all", Junk(4000), {}, 0, CutResult::Outcome::kUnaligned},
        {"a partial packet at the end is carried", Cat({Packets(0, 7), PacketHead(7, 100)}),
         Range(0, 7), 100},
        // The two packets whose run reaches into the tail are lost with it.
        {"a partial tail without sync is not carried", Cat({Packets(0, 8), Junk(100)}), Range(0, 6), 0},
        {"a damaged sync byte costs the packets whose run it breaks", damagedSync,
         Without(Range(0, 12), {3, 4, 5}), 0},
        {"inserted bytes: sending resumes on the shifted packets",
         Cat({Packets(0, 5), Junk(10), Packets(5, 8)}), Without(Range(0, 13), {3, 4}), 0},
        {"a sync byte found near the end is taken with fewer checks",
         Cat({Packets(0, 8), Junk(20), Packets(8, 1)}), Without(Range(0, 9), {6, 7}), 0},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacketCutter cutter;
        Recorder sink;
        const CutResult r = cutter.Cut(c.block, sink);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(sink.ids, c.sent);
        EXPECT_EQ(r.packets, c.sent.size());
        EXPECT_EQ(cutter.CarryCount(), c.carryAfter);
        ExpectAccounted(c.block.size(), r, 0, c.carryAfter);
    }
}

TEST(PacketCutter, ShortBlockAtTheEndIsNotALossOfThePacketsBeforeIt) {
    // A sync byte that starts a run near the end: the last packet needs only the starts that the
    // block still holds.
    PacketCutter cutter;
    Recorder sink;
    const Bytes block = Cat({Junk(50), Packets(0, 7)});
    const CutResult r = cutter.Cut(block, sink);
    EXPECT_EQ(sink.ids, Range(0, 7));
    EXPECT_EQ(r.skippedBytes, 50u);
}

struct CarryCase {
    const char* name;
    std::size_t carried;   // bytes of packet 10 at the end of the first block
    std::size_t leading;   // bytes in front of the first aligned packet of the second block
    bool completes;
};

TEST(PacketCutter, CarriedPacketIsCompletedOnlyWhenTheNextBlockFitsIt) {
    const CarryCase cases[] = {
        {"88 carried, sync at 100: completed first", 88, 100, true},
        {"187 carried, sync at 1", 187, 1, true},
        {"1 carried, sync at 187", 1, 187, true},
        {"88 carried, sync at 50: dropped", 88, 50, false},
        {"88 carried, sync at 0: dropped", 88, 0, false},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes p10 = Packet(10);
        const Bytes first = Cat({Packets(0, 10), Bytes(p10.begin(), p10.begin() + static_cast<std::ptrdiff_t>(c.carried))});
        // The second block starts with `leading` bytes: the rest of packet 10 when they fit it,
        // else other bytes.
        Bytes lead = c.completes ? Bytes(p10.begin() + static_cast<std::ptrdiff_t>(c.carried), p10.end())
                                 : Junk(c.leading);
        ASSERT_EQ(lead.size(), c.leading);
        const Bytes second = Cat({lead, Packets(11, 10)});

        PacketCutter cutter;
        Recorder sink;
        cutter.Cut(first, sink);
        ASSERT_EQ(cutter.CarryCount(), c.carried);
        const CutResult r = cutter.Cut(second, sink);
        EXPECT_EQ(r.completedCarry, c.completes);
        EXPECT_EQ(sink.ids, c.completes ? Range(0, 21) : Without(Range(0, 21), {10}));
        EXPECT_EQ(cutter.CarryCount(), 0u);
        ExpectAccounted(second.size(), r, c.carried, 0);
    }
}

TEST(PacketCutter, IgnoredBlocksDropTheCarriedPacket) {
    const Bytes p7 = Packet(7);
    const Bytes withCarry = Cat({Packets(0, 7), Bytes(p7.begin(), p7.begin() + 88)});
    const Bytes rest(p7.begin() + 88, p7.end());
    const struct {
        const char* name;
        Bytes between;
    } cases[] = {
        {"a block too short", Packets(100, 6)},
        {"a block without sync", Junk(2000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketCutter cutter;
        Recorder sink;
        cutter.Cut(withCarry, sink);
        ASSERT_EQ(cutter.CarryCount(), 88u);
        cutter.Cut(c.between, sink);
        EXPECT_EQ(cutter.CarryCount(), 0u);
        // Even bytes that would fit the old carry do not complete it now.
        cutter.Cut(Cat({rest, Packets(8, 7)}), sink);
        std::vector<int> expected = Range(0, 7);
        for (int k : Range(8, 15)) expected.push_back(k);
        EXPECT_EQ(sink.ids, expected);
    }
}

}  // namespace
}  // namespace lumeth
