// Section assembly, packet framing and the section filter, on packets made by tsgen's
// packetiser so the framing rules come from an independent writer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crc32.h"
#include "packet_framer.h"
#include "section_assembler.h"
#include "section_filter.h"
#include "tsgen/packetizer.h"
#include "tsgen/section.h"

namespace sifta {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kPid = 0x0100;

// A short-form section of exactly `total` bytes whose body bytes count up from `seed`.
Bytes ShortSection(std::size_t total, std::uint8_t seed) {
    Bytes body(total - 3);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(seed + i);
    return tsgen::BuildShortSection(0x90, body);
}

std::vector<tsgen::Packet> Packetize(const std::vector<Bytes>& sections) {
    tsgen::Packetizer p(kPid);
    for (const auto& s : sections) p.PushSection(s);
    return p.Drain();
}

struct Collector {
    std::vector<Bytes> sections;
    SectionAssembler assembler{[this](std::span<const std::uint8_t> s) { sections.emplace_back(s.begin(), s.end()); }};
    void Feed(const tsgen::Packet& packet) { assembler.FeedPacket(std::span<const std::uint8_t, kPacketSize>(packet)); }
};

struct LayoutCase {
    std::string name;
    std::vector<std::size_t> sizes;
};

// Sizes chosen to place section starts and ends at the awkward places of a packet.
const std::vector<LayoutCase> kLayouts = {
    {"one small section", {20}},
    {"several sections in one packet", {20, 30, 40}},
    {"section filling a packet exactly", {183}},
    {"section spanning three packets", {500}},
    {"header split after one byte", {182, 50}},
    {"header split after two bytes", {181, 50}},
    {"largest private section", {4096}},
    {"mixed run", {7, 400, 3, 3, 1000, 12}},
};

TEST(SectionAssembler, ReassemblesEveryLayout) {
    for (const auto& c : kLayouts) {
        std::vector<Bytes> sections;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            sections.push_back(ShortSection(c.sizes[i], static_cast<std::uint8_t>(i * 17)));
        }
        Collector out;
        for (const auto& packet : Packetize(sections)) out.Feed(packet);
        EXPECT_EQ(out.sections, sections) << c.name;
    }
}

TEST(SectionAssembler, ContinuityGapDropsOnlyTheSectionInProgress) {
    const std::vector<Bytes> sections = {ShortSection(500, 1), ShortSection(300, 2)};
    auto packets = Packetize(sections);
    ASSERT_GE(packets.size(), 4u);
    Collector out;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i == 1) continue;  // lose the middle of the first section
        out.Feed(packets[i]);
    }
    ASSERT_EQ(out.sections.size(), 1u);
    EXPECT_EQ(out.sections[0], sections[1]);
    EXPECT_EQ(out.assembler.Counts().continuity_errors, 1u);
}

TEST(SectionAssembler, RepeatedPacketIsIgnored) {
    const std::vector<Bytes> sections = {ShortSection(400, 3)};
    auto packets = Packetize(sections);
    Collector out;
    for (const auto& p : packets) {
        out.Feed(p);
        out.Feed(p);
    }
    ASSERT_EQ(out.sections.size(), 1u);
    EXPECT_EQ(out.sections[0], sections[0]);
    EXPECT_EQ(out.assembler.Counts().continuity_errors, 0u);
}

struct DamageCase {
    std::string name;
    void (*damage)(tsgen::Packet&);
};

const std::vector<DamageCase> kDamages = {
    {"pointer_field beyond the packet", [](tsgen::Packet& p) { p[4] = 0xF0; }},
    {"pointer_field at the last byte", [](tsgen::Packet& p) { p[4] = 183; }},
    {"section_length 4095", [](tsgen::Packet& p) { p[6] = 0x0F, p[7] = 0xFF; }},
    {"transport error flag", [](tsgen::Packet& p) { p[1] |= 0x80; }},
    {"reserved adaptation control", [](tsgen::Packet& p) { p[3] &= 0xCF; }},
    {"adaptation_field_length 192", [](tsgen::Packet& p) { p[3] = static_cast<std::uint8_t>((p[3] & 0xCF) | 0x30), p[4] = 192; }},
};

TEST(SectionAssembler, DamagedFirstPacketNeverYieldsItsSection) {
    for (const auto& c : kDamages) {
        const std::vector<Bytes> sections = {ShortSection(300, 5)};
        const Bytes next = ShortSection(40, 9);
        auto packets = Packetize(sections);
        c.damage(packets[0]);
        tsgen::Packetizer again(kPid);
        again.SkipContinuity(static_cast<std::uint8_t>(packets.size()));
        again.PushSection(next);
        Collector out;
        for (const auto& p : packets) out.Feed(p);
        for (const auto& p : again.Drain()) out.Feed(p);
        // The damaged section is lost, the stream recovers at the next unit start.
        ASSERT_EQ(out.sections.size(), 1u) << c.name;
        EXPECT_EQ(out.sections[0], next) << c.name;
    }
}

TEST(SectionAssembler, SectionCutShortByTheNextUnitStartIsDropped) {
    auto first = ShortSection(300, 1);
    tsgen::Packetizer p(kPid);
    p.PushSection(first);
    auto packets = p.Drain();
    // Keep the first packet only, then start a new section: the first never completes.
    tsgen::Packetizer q(kPid);
    q.SkipContinuity(1);
    const Bytes second = ShortSection(30, 2);
    q.PushSection(second);
    Collector out;
    out.Feed(packets[0]);
    for (const auto& pk : q.Drain()) out.Feed(pk);
    ASSERT_EQ(out.sections.size(), 1u);
    EXPECT_EQ(out.sections[0], second);
}

Bytes Concat(const std::vector<tsgen::Packet>& packets) {
    Bytes all;
    for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(PacketFramer, SplitsAtAnyOffsetGiveTheSamePackets) {
    const auto packets = Packetize({ShortSection(700, 4)});
    const Bytes stream = Concat(packets);
    for (std::size_t chunk : {1u, 7u, 187u, 188u, 189u, 376u, 1000u}) {
        PacketFramer framer;
        std::vector<tsgen::Packet> seen;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - pos);
            framer.Feed(std::span<const std::uint8_t>(stream.data() + pos, n), [&](auto packet) {
                tsgen::Packet p;
                std::memcpy(p.data(), packet.data(), kPacketSize);
                seen.push_back(p);
            });
        }
        EXPECT_EQ(seen, packets) << "chunk " << chunk;
    }
}

TEST(PacketFramer, SkipsJunkAndLostSync) {
    const auto packets = Packetize({ShortSection(1500, 8)});
    ASSERT_GE(packets.size(), 8u);
    Bytes stream;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Bytes p(packets[i].begin(), packets[i].end());
        if (i == 2) {
            // Junk with false sync bytes inside (not at its start, which would pass for a packet
            // that follows in step).
            for (int k = 0; k < 17; ++k) stream.push_back(k % 3 == 1 ? 0x47 : static_cast<std::uint8_t>(k));
        }
        if (i == 5) p[0] = 0x00;                              // a packet without its sync byte
        stream.insert(stream.end(), p.begin(), p.end());
    }
    PacketFramer framer;
    std::vector<tsgen::Packet> seen;
    framer.Feed(stream, [&](auto packet) {
        tsgen::Packet p;
        std::memcpy(p.data(), packet.data(), kPacketSize);
        seen.push_back(p);
    });
    std::vector<tsgen::Packet> expected;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i != 5) expected.push_back(packets[i]);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_GT(framer.SkippedBytes(), 0u);
}

struct FilterCase {
    std::string name;
    Bytes value, mask;
    Bytes section;
    bool matches;
};

const std::vector<FilterCase> kFilters = {
    {"table id equal", {0x02}, {0xFF}, {0x02, 0xB0, 0x10}, true},
    {"table id differs", {0x02}, {0xFF}, {0x03, 0xB0, 0x10}, false},
    {"masked bits only", {0x00, 0x80}, {0x00, 0x80}, {0x42, 0xF0, 0x10}, true},
    {"masked bit clear", {0x00, 0x80}, {0x00, 0x80}, {0x42, 0x70, 0x10}, false},
    {"extension bytes", {0x02, 0, 0, 0x12, 0x34}, {0xFF, 0, 0, 0xFF, 0xFF}, {0x02, 0xB0, 0x20, 0x12, 0x34, 0xC1}, true},
    {"extension differs", {0x02, 0, 0, 0x12, 0x34}, {0xFF, 0, 0, 0xFF, 0xFF}, {0x02, 0xB0, 0x20, 0x12, 0x35, 0xC1}, false},
    {"section shorter than a masked byte", {0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, {0x02, 0x00, 0x01, 0x00}, false},
    {"section shorter than an unmasked byte", {0, 0, 0, 0, 0, 1}, {0xFF, 0, 0, 0, 0, 0}, {0x00, 0x00, 0x00}, true},
    {"empty filter", {}, {}, {0x55, 0x00, 0x00}, true},
};

TEST(SectionFilter, ComparesMaskedBytes) {
    for (const auto& c : kFilters) {
        SectionFilter f;
        f.Set(c.value.data(), c.mask.data(), c.value.size());
        EXPECT_EQ(f.Matches(c.section), c.matches) << c.name;
    }
}

TEST(SectionIsSound, ChecksLongSectionsByTheirCrc) {
    tsgen::LongSectionHeader h;
    h.table_id = 0x02;
    h.table_id_extension = 7;
    const Bytes body = {1, 2, 3, 4, 5};
    Bytes good = tsgen::BuildLongSection(h, body);
    EXPECT_EQ(Crc32Mpeg(good), 0u);
    EXPECT_TRUE(SectionIsSound(good));
    Bytes bad = good;
    bad[9] ^= 0x01;
    EXPECT_FALSE(SectionIsSound(bad));
    EXPECT_FALSE(SectionIsSound(std::span<const std::uint8_t>(good).first(8)));
    EXPECT_TRUE(SectionIsSound(ShortSection(10, 0)));
}

}  // namespace
}  // namespace sifta
