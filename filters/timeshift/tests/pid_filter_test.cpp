// The in-place PID filter: alignment, kept packets, the carried packet across samples.

#include "pid_filter.h"

#include <gtest/gtest.h>

#include "packets.h"

namespace pellora {
namespace {

using test::Bytes;
using test::KeepPids;
using test::Packets;

Bytes Joined(const FilteredData& f) {
    Bytes out(f.completed.begin(), f.completed.end());
    out.insert(out.end(), f.packets.begin(), f.packets.end());
    return out;
}

struct SingleCase {
    const char* name;
    std::vector<std::uint16_t> stream;
    std::vector<std::uint16_t> keep;
    std::size_t lead = 0;   // junk bytes before the first packet
    std::size_t cut = 0;    // bytes cut off the end
    bool ok = true;
};

const SingleCase kSingleCases[] = {
    {"keeps listed pids in order", {0x100, 0x101, 0x100, 0x200, 0x101}, {0x100, 0x101}},
    {"nothing listed matches", {0x100, 0x101, 0x102}, {0x300}},
    {"three packets exactly", {0x10, 0x11, 0x10}, {0x10}},
    {"two packets are too short", {0x10, 0x10}, {0x10}, 0, 0, false},
    {"one byte short of three packets", {0x10, 0x10, 0x10}, {0x10}, 0, 1, false},
    {"aligned after junk", {0x20, 0x21, 0x20, 0x22}, {0x20}, 57},
    {"partial tail becomes the carry", {0x20, 0x21, 0x20, 0x20}, {0x20}, 0, 100},
    {"pid 8191 and pid 0", {0x1FFF, 0x0000, 0x1FFF, 0x0001}, {0x0000, 0x1FFF}},
};

TEST(PidFilter, FiltersOneSample) {
    for (const auto& c : kSingleCases) {
        SCOPED_TRACE(c.name);
        const Bytes packets = Packets(c.stream);
        Bytes data(c.lead, 0x00);
        data.insert(data.end(), packets.begin(), packets.end() - static_cast<std::ptrdiff_t>(c.cut));
        PidFilter filter;
        filter.SetPids(c.keep, static_cast<std::int32_t>(c.keep.size()));
        auto result = filter.Apply(data);
        ASSERT_EQ(result.has_value(), c.ok);
        if (!c.ok) continue;
        Bytes whole(packets.begin(), packets.end() - static_cast<std::ptrdiff_t>(
                                                          c.cut ? kPacketSize : 0));
        EXPECT_EQ(Joined(*result), KeepPids(whole, c.keep));
        EXPECT_TRUE(result->completed.empty());
        EXPECT_EQ(result->packets.data(), data.data()) << "kept packets move to the front";
        EXPECT_EQ(filter.CarryLength(), c.cut ? kPacketSize - c.cut : 0);
    }
}

TEST(PidFilter, NoAlignmentFailsAndKeepsTheCarry) {
    PidFilter filter;
    const std::vector<std::uint16_t> keep{0x10};
    filter.SetPids(keep, 1);
    Bytes first = Packets({0x10, 0x10, 0x10, 0x10});
    first.resize(first.size() - 50);
    ASSERT_TRUE(filter.Apply(first));
    ASSERT_EQ(filter.CarryLength(), 138u);
    Bytes noise(1000, 0x47);
    for (std::size_t i = 0; i < noise.size(); i += 3) noise[i] = 0;  // never three 0x47 188 apart
    for (std::size_t i = 0; i < 188; ++i) noise[i + 376] = 0x11;
    EXPECT_FALSE(filter.Apply(noise));
    EXPECT_EQ(filter.CarryLength(), 138u);
}

struct CarryCase {
    const char* name;
    std::size_t split;                  // bytes of the 2nd packet left in the first sample
    std::vector<std::uint16_t> keep;
    std::size_t skew = 0;               // extra bytes inserted at the start of the second sample
    bool completed_kept;
};

const CarryCase kCarryCases[] = {
    {"packet split 100/88 is completed and kept", 100, {0x30, 0x31}, 0, true},
    {"split after the pid bytes", 2, {0x31}, 0, true},
    {"split before the pid bytes", 1, {0x31}, 0, true},
    {"completed packet of an unlisted pid", 100, {0x30}, 0, false},
    {"alignment disagrees with the carry", 100, {0x30, 0x31}, 5, false},
};

TEST(PidFilter, CompletesThePacketCutAtTheEnd) {
    for (const auto& c : kCarryCases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = Packets({0x30, 0x30, 0x30, 0x31, 0x30, 0x30, 0x30});
        const std::size_t cut = 3 * kPacketSize + c.split;
        Bytes first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes second(c.skew, 0x00);
        second.insert(second.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());

        PidFilter filter;
        filter.SetPids(c.keep, static_cast<std::int32_t>(c.keep.size()));
        ASSERT_TRUE(filter.Apply(first));
        EXPECT_EQ(filter.CarryLength(), c.split);
        auto result = filter.Apply(second);
        ASSERT_TRUE(result);
        if (c.completed_kept) {
            const Bytes expected(stream.begin() + 3 * kPacketSize,
                                 stream.begin() + 4 * kPacketSize);
            EXPECT_EQ(Bytes(result->completed.begin(), result->completed.end()), expected);
        } else {
            EXPECT_TRUE(result->completed.empty());
        }
        const Bytes rest(stream.begin() + 4 * kPacketSize, stream.end());
        EXPECT_EQ(Bytes(result->packets.begin(), result->packets.end()), KeepPids(rest, c.keep));
    }
}

TEST(PidFilter, CountSelectsThePidsUsed) {
    const std::vector<std::uint16_t> list{0x40, 0x41, 0x42};
    struct {
        std::int32_t count;
        std::vector<std::uint16_t> used;
    } const cases[] = {{0, {}}, {-3, {}}, {2, {0x40, 0x41}}, {3, {0x40, 0x41, 0x42}},
                       {70, {0x40, 0x41, 0x42}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        PidFilter filter;
        filter.SetPids(list, c.count);
        Bytes data = Packets({0x40, 0x41, 0x42, 0x43});
        auto result = filter.Apply(data);
        ASSERT_TRUE(result);
        EXPECT_EQ(Joined(*result), KeepPids(Packets({0x40, 0x41, 0x42, 0x43}), c.used));
    }
}

TEST(PidFilter, KeepsEveryMatchingPacketOfALargeSample) {
    std::vector<std::uint16_t> pids(512, 0x50);
    const Bytes stream = Packets(pids);
    Bytes data = stream;
    PidFilter filter;
    const std::vector<std::uint16_t> keep{0x50};
    filter.SetPids(keep, 1);
    auto result = filter.Apply(data);
    ASSERT_TRUE(result);
    EXPECT_EQ(Joined(*result), stream);
}

}  // namespace
}  // namespace pellora
