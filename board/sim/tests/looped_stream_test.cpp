#include "looped_stream.h"

#include <gtest/gtest.h>

#include <map>

#include "capture_support.h"
#include "tsgen/description.h"
#include "tsgen/renderer.h"

namespace board_sim::test {
namespace {

struct Rendered {
    std::vector<uint8_t> bytes;
    uint32_t mux_rate = 0;
};

Rendered RenderSmall(double seconds) {
    auto d = tsgen::ParseDescription(AudioMultiplex(7, {{1, 0x100, 0x101}, {2, 0x110, 0x111}}));
    EXPECT_TRUE(d) << d.error();
    auto bytes = tsgen::RenderToBuffer(*d, seconds);
    EXPECT_TRUE(bytes) << bytes.error();
    return {std::vector<uint8_t>(bytes->begin(), bytes->end()), tsgen::EffectiveMuxRate(*d)};
}

std::vector<uint8_t> Endless(const LoopedStream& stream, uint64_t packets) {
    std::vector<uint8_t> out(packets * kTsPacketBytes);
    for (uint64_t i = 0; i < packets; ++i) {
        stream.Packet(i, std::span<uint8_t, kTsPacketBytes>(out.data() + i * kTsPacketBytes,
                                                            kTsPacketBytes));
    }
    return out;
}

class LoopedStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rendered_ = std::make_unique<Rendered>(RenderSmall(1.0)); }
    static void TearDownTestSuite() { rendered_.reset(); }
    static std::unique_ptr<LoopedStream> Make() {
        std::string error;
        auto s = LoopedStream::Create(rendered_->bytes, rendered_->mux_rate, &error);
        EXPECT_TRUE(s) << error;
        return s;
    }
    static inline std::unique_ptr<Rendered> rendered_;
};

TEST_F(LoopedStreamTest, FirstPassIsTheRenderedStretch) {
    auto stream = Make();
    ASSERT_TRUE(stream);
    EXPECT_EQ(Endless(*stream, stream->PacketsPerLoop()), rendered_->bytes);
}

TEST_F(LoopedStreamTest, ContinuityCountersFollowAcrossSeams) {
    auto stream = Make();
    ASSERT_TRUE(stream);
    const auto bytes = Endless(*stream, stream->PacketsPerLoop() * 7 / 2);
    EXPECT_EQ(ContinuityBreaks(bytes), std::vector<std::string>{});
    // The check itself sees a seam without the rewrite.
    std::vector<uint8_t> plain = rendered_->bytes;
    plain.insert(plain.end(), rendered_->bytes.begin(), rendered_->bytes.end());
    EXPECT_FALSE(ContinuityBreaks(plain).empty());
}

TEST_F(LoopedStreamTest, PcrsKeepTheMuxRateAcrossSeams) {
    auto stream = Make();
    ASSERT_TRUE(stream);
    const uint64_t packets = stream->PacketsPerLoop() * 3 + 5;
    const auto bytes = Endless(*stream, packets);
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> last;  // PID -> (packet, PCR)
    int checked = 0;
    for (uint64_t i = 0; i < packets; ++i) {
        std::span<const uint8_t> p(bytes.data() + i * 188, 188);
        const auto pcr = PcrOf(p);
        if (!pcr) continue;
        if (auto it = last.find(PidOf(p)); it != last.end()) {
            const double expected = double(i - it->second.first) * 1504 * 27e6 / stream->MuxRate();
            EXPECT_NEAR(double(*pcr) - double(it->second.second), expected, 2.0)
                << "PID " << PidOf(p) << " packet " << i;
            ++checked;
        }
        last[PidOf(p)] = {i, *pcr};
    }
    EXPECT_GT(checked, 30);
}

TEST_F(LoopedStreamTest, PresentationTimesRiseAcrossSeams) {
    auto stream = Make();
    ASSERT_TRUE(stream);
    const uint64_t packets = stream->PacketsPerLoop() * 3;
    const auto bytes = Endless(*stream, packets);
    std::map<uint16_t, uint64_t> last;
    std::map<uint16_t, int> seen;
    for (uint64_t i = 0; i < packets; ++i) {
        std::span<const uint8_t> p(bytes.data() + i * 188, 188);
        const auto pts = PtsOf(p);
        if (!pts) continue;
        if (auto it = last.find(PidOf(p)); it != last.end()) {
            EXPECT_GT(*pts, it->second) << "PID " << PidOf(p) << " packet " << i;
            // A seam leaves at most the lead of the stretch's first frame as a gap.
            EXPECT_LT(*pts - it->second, 90000u) << "PID " << PidOf(p) << " packet " << i;
        }
        last[PidOf(p)] = *pts;
        ++seen[PidOf(p)];
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST(LoopedStreamCreate, RefusesWhatCannotLoop) {
    struct Case {
        const char* name;
        size_t bytes;
        uint32_t mux_rate;
    };
    const Case cases[] = {
        {"empty", 0, 1'000'000},
        {"partial packet", 188 * 3 + 17, 1'000'000},
        {"no mux rate", 188 * 3, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.bytes, 0x47);
        std::string error;
        EXPECT_EQ(LoopedStream::Create(bytes, c.mux_rate, &error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace board_sim::test
