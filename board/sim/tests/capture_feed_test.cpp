#include "board_sim/capture_feed.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "capture_support.h"
#include "media/guids.h"
#include "platform/clock.h"
#include "tsgen/description.h"

namespace board_sim::test {
namespace {

using std::chrono::milliseconds;

const std::vector<TestService> kServicesA = {{1, 0x100, 0x101}, {2, 0x110, 0x111}};
const std::vector<TestService> kServicesB = {{9, 0x200, 0x201}};
const std::vector<TestService> kServicesScrambled = {{5, 0x300, 0x301, true}, {6, 0x310, 0x311}};
// The same multiplex with service 5's payload left clear: what the module should hand on.
const std::vector<TestService> kServicesMarked = {{5, 0x300, 0x301, true, true}, {6, 0x310, 0x311}};

// A module in the card's slot that holds a ca_pmt for the services of `clear`.
class HoldingModule final : public CamModel {
public:
    explicit HoldingModule(std::vector<uint16_t> clear) : clear_(std::move(clear)) {}
    void Reset() override {}
    bool Ready() const override { return true; }
    uint8_t ReadAttribute(uint16_t) override { return 0xFF; }
    void WriteAttribute(uint16_t, uint8_t) override {}
    uint8_t ReadIo(uint8_t) override { return 0; }
    void WriteIo(uint8_t, uint8_t) override {}
    std::vector<uint16_t> DescrambledPids() const override { return clear_; }

private:
    std::vector<uint16_t> clear_;
};

// A sky of three small multiplexes and a feed on a stand-in card state.
class CaptureFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_.path / "sky" / "a.json", AudioMultiplex(0x101, kServicesA));
        WriteFile(dir_.path / "sky" / "b.json", AudioMultiplex(0x202, kServicesB));
        WriteFile(dir_.path / "sky" / "c.json", AudioMultiplex(0x303, kServicesScrambled));
        WriteFile(dir_.path / "sky" / "m.json", AudioMultiplex(0x303, kServicesMarked));
    }

    CaptureFeedOptions Options(CapturePace pace = CapturePace::AsFastAsPossible) {
        CaptureFeedOptions o;
        o.pace = pace;
        o.clock = &clock_;
        o.sky_dir = dir_.path / "sky";
        o.cache_dir = dir_.path / "cache";
        o.stretch_seconds = 1;
        return o;
    }

    std::unique_ptr<media::TsFeed> Feed(CaptureFeedOptions options) {
        return CreateCaptureFeed(std::shared_ptr<const CaptureQuery>(card_), std::move(options));
    }

    uint32_t MuxRate(const std::string& name) {
        auto d = tsgen::LoadDescription(dir_.path / "sky" / name);
        EXPECT_TRUE(d) << d.error();
        return d ? tsgen::EffectiveMuxRate(*d) : 1;
    }

    // Reads whole packets until `packets` have come.
    static std::vector<uint8_t> ReadPackets(media::TsFeed& feed, size_t packets) {
        std::vector<uint8_t> out;
        std::vector<uint8_t> buffer(188 * 128);
        std::stop_source never;
        while (out.size() < packets * 188) {
            const auto n = feed.Read(buffer, never.get_token());
            EXPECT_GT(n, 0);
            if (n <= 0) break;
            EXPECT_EQ(n % 188, 0);
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        }
        return out;
    }

    // Reads on a thread while the card's state gives nothing; the read keeps looking at the
    // card until it is stopped, and then returns 0.
    void ExpectWaitsUntilStopped(media::TsFeed& feed) {
        std::stop_source stop;
        std::ptrdiff_t result = -2;
        const int queries = card_->LockQueries();
        std::thread reader([&] {
            std::vector<uint8_t> buffer(188 * 128);
            result = feed.Read(buffer, stop.get_token());
        });
        while (card_->LockQueries() < queries + 5) std::this_thread::yield();
        stop.request_stop();
        reader.join();
        EXPECT_EQ(result, 0);
    }

    static std::set<uint16_t> Pids(const std::vector<uint8_t>& stream) {
        std::set<uint16_t> pids;
        for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
            pids.insert(PidOf(std::span<const uint8_t>(stream).subspan(at, 188)));
        }
        return pids;
    }

    static bool AllSynced(const std::vector<uint8_t>& stream) {
        for (size_t at = 0; at < stream.size(); at += 188) {
            if (stream[at] != 0x47) return false;
        }
        return !stream.empty();
    }

    TempDir dir_;
    platform::ManualClock clock_;
    std::shared_ptr<StandInCard> card_ = std::make_shared<StandInCard>();
};

TEST_F(CaptureFeedTest, DeliversTheLockedSignalsStreamAcrossLoops) {
    card_->Lock("a.json");
    auto feed = Feed(Options());
    const auto first = ReadPackets(*feed, 10);
    const auto loops = ReadPackets(*feed, size_t(MuxRate("a.json") / 1504 * 3));
    std::vector<uint8_t> all = first;
    all.insert(all.end(), loops.begin(), loops.end());
    EXPECT_TRUE(AllSynced(all));
    EXPECT_EQ(PatTransportStreamId(all), 0x101);
    EXPECT_EQ(ContinuityBreaks(all), std::vector<std::string>{});
    const auto pids = Pids(all);
    for (uint16_t pid : {0x0, 0x100, 0x101, 0x110, 0x111}) EXPECT_TRUE(pids.count(pid)) << pid;
}

TEST_F(CaptureFeedTest, GivesNothingWithoutLock) {
    auto feed = Feed(Options());
    ExpectWaitsUntilStopped(*feed);
    card_->Lock("a.json");
    EXPECT_FALSE(ReadPackets(*feed, 1).empty());
    card_->Unlock();
    ExpectWaitsUntilStopped(*feed);
}

TEST_F(CaptureFeedTest, GivesNothingForAnUnknownDescription) {
    card_->Lock("missing.json");
    auto feed = Feed(Options());
    ExpectWaitsUntilStopped(*feed);
}

TEST_F(CaptureFeedTest, InputRegisterStopsAndRestartsAtAPacketBoundary) {
    card_->Lock("a.json");
    auto feed = Feed(Options());
    auto before = ReadPackets(*feed, 300);
    card_->SetRunning(false);
    ExpectWaitsUntilStopped(*feed);
    card_->SetRunning(true);
    const auto after = ReadPackets(*feed, 300);
    EXPECT_TRUE(AllSynced(after));
    before.insert(before.end(), after.begin(), after.end());
    EXPECT_EQ(ContinuityBreaks(before), std::vector<std::string>{});
}

TEST_F(CaptureFeedTest, UsbCardPassesOnlyEnabledPidSlots) {
    struct Case {
        const char* name;
        bool usb;
        bool bypass;
        std::vector<PidSlot> slots;
        std::optional<std::set<uint16_t>> pids;  // nullopt: every PID of the stream
    };
    const Case cases[] = {
        {"PCI card ignores the slots", false, false, {{0x101, true}}, std::nullopt},
        {"bypass passes everything", true, true, {{0x101, true}}, std::nullopt},
        {"enabled slots only", true, false,
         {{0x0, true}, {0x101, true}, {0x110, false}, {0x111, true}},
         std::set<uint16_t>{0x0, 0x101, 0x111}},
    };
    card_->Lock("a.json");
    std::set<uint16_t> every;
    {
        auto feed = Feed(Options());
        every = Pids(ReadPackets(*feed, size_t(MuxRate("a.json") / 1504)));
    }
    for (const Case& c : cases) {
        card_->SetSlots(c.slots, c.bypass);
        auto options = Options();
        options.usb_variant = c.usb;
        auto feed = Feed(options);
        const auto stream = ReadPackets(*feed, 2000);
        EXPECT_TRUE(AllSynced(stream)) << c.name;
        EXPECT_EQ(Pids(stream), c.pids.value_or(every)) << c.name;
    }
}

TEST_F(CaptureFeedTest, UsbCardWithNoEnabledSlotGivesNothing) {
    card_->Lock("a.json");
    card_->SetSlots({{0x101, false}}, false);
    auto options = Options();
    options.usb_variant = true;
    auto feed = Feed(options);
    ExpectWaitsUntilStopped(*feed);
}

TEST_F(CaptureFeedTest, SwitchesStreamWhenTheLockMoves) {
    auto feed = Feed(Options());
    card_->Lock("a.json");
    EXPECT_EQ(PatTransportStreamId(ReadPackets(*feed, 500)), 0x101);
    card_->Lock("b.json");
    const auto b = ReadPackets(*feed, 500);
    EXPECT_EQ(PatTransportStreamId(b), 0x202);
    const auto pids = Pids(b);
    EXPECT_TRUE(pids.count(0x201));
    EXPECT_FALSE(pids.count(0x101));
    EXPECT_TRUE(AllSynced(b));
}

TEST_F(CaptureFeedTest, PacesOnTheClock) {
    struct Case {
        const char* name;
        CapturePace pace;
        bool paced;
    };
    const Case cases[] = {
        {"bit rate", CapturePace::BitRate, true},
        {"as fast as possible", CapturePace::AsFastAsPossible, false},
    };
    card_->Lock("a.json");
    const double mux = MuxRate("a.json");
    for (const Case& c : cases) {
        auto feed = Feed(Options(c.pace));
        ReadPackets(*feed, 1);  // the stream is ready
        const auto start = clock_.Now();
        const auto stream = ReadPackets(*feed, size_t(2 * mux / 1504));
        const double elapsed_ms = double((clock_.Now() - start).count());
        const double stream_ms = double(stream.size()) * 8 * 1000 / mux;
        if (c.paced) {
            EXPECT_NEAR(elapsed_ms, stream_ms, 20.0) << c.name;
        } else {
            EXPECT_EQ(elapsed_ms, 0.0) << c.name;
        }
    }
}

TEST_F(CaptureFeedTest, DescramblerProcessesEveryPacketBeforeDelivery) {
    card_->Lock("c.json");
    size_t calls = 0;
    auto clear_service_5 = [&calls](std::span<uint8_t, kCapturePacketSize> p) {
        ++calls;
        if (PidOf(p) == 0x301) p[3] &= 0x3F;
    };
    struct Case {
        const char* name;
        bool hook;
        int scrambling_301;
    };
    const Case cases[] = {{"without module", false, 2}, {"through module", true, 0}};
    for (const Case& c : cases) {
        calls = 0;
        auto options = Options();
        if (c.hook) options.descrambler = clear_service_5;
        auto feed = Feed(options);
        const auto stream = ReadPackets(*feed, 3000);
        if (c.hook) {
            EXPECT_EQ(calls * 188, stream.size()) << c.name;
        }
        std::set<int> scrambling_301, scrambling_311;
        for (size_t at = 0; at < stream.size(); at += 188) {
            std::span<const uint8_t> p(stream.data() + at, 188);
            if (!HasPayload(p)) continue;
            if (PidOf(p) == 0x301) scrambling_301.insert(ScramblingOf(p));
            if (PidOf(p) == 0x311) scrambling_311.insert(ScramblingOf(p));
        }
        EXPECT_EQ(scrambling_301, std::set<int>{c.scrambling_301}) << c.name;
        EXPECT_EQ(scrambling_311, std::set<int>{0}) << c.name;
    }
}

TEST_F(CaptureFeedTest, ModuleDescramblesTheServicesOfItsCaPmtWhenTheStreamIsRoutedThroughIt) {
    // Over two loops of the stretch, so the seam's carried-on time stamps are checked as well.
    const size_t packets = size_t(2.5 * MuxRate("m.json") / 1504);
    card_->Lock("m.json");
    const auto reference = ReadPackets(*Feed(Options()), packets);
    card_->Lock("c.json");
    struct Case {
        const char* name;
        std::vector<uint16_t> ca_pmt_pids;  // what the module clears
        bool routed;
        bool clear_301;
    };
    const Case cases[] = {
        {"no ca_pmt, routed", {}, true, false},
        {"ca_pmt, stream bypasses the module", {0x301}, false, false},
        {"ca_pmt, routed", {0x301}, true, true},
        {"ca_pmt of the clear service only, routed", {0x311}, true, false},
    };
    const SimSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = std::make_shared<SimCard>(settings);
        card->PlugCam(std::make_shared<HoldingModule>(c.ca_pmt_pids));
        const uint8_t routing[2] = {0x00, uint8_t(c.routed ? 0x60 : 0x00)};
        ASSERT_EQ(card->I2cWrite(0x80, routing, 2), 1);
        card_->UseSlotOf(card);
        const auto stream = ReadPackets(*Feed(Options()), packets);
        ASSERT_EQ(stream.size(), reference.size());
        size_t payload_301 = 0, scrambled_301 = 0, differing = 0;
        for (size_t at = 0; at < stream.size(); at += 188) {
            std::span<const uint8_t> p(stream.data() + at, 188);
            std::vector<uint8_t> want(reference.begin() + long(at), reference.begin() + long(at + 188));
            if (PidOf(p) == 0x301 && HasPayload(p)) {
                ++payload_301;
                if (!c.clear_301) {  // marked and still noise
                    scrambled_301 += ScramblingOf(p) == 2 && !std::equal(want.begin() + 4, want.end(), p.begin() + 4);
                    continue;
                }
                want[3] &= 0x3F;
            }
            differing += std::equal(want.begin(), want.end(), p.begin()) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u) << "packets not as the clear stream has them";
        EXPECT_GT(payload_301, 0u);
        EXPECT_EQ(scrambled_301, c.clear_301 ? 0 : payload_301);
    }
    card_->UseSlotOf(nullptr);
}

TEST_F(CaptureFeedTest, RefusesABufferShorterThanAPacket) {
    card_->Lock("a.json");
    auto feed = Feed(Options());
    std::vector<uint8_t> small(187);
    std::stop_source never;
    EXPECT_EQ(feed->Read(small, never.get_token()), -1);
}

TEST(SimCaptureDevice, BindsOnlyWhileASimulatedCardIsActive) {
    media::FilterRegistry registry;
    ASSERT_EQ(RegisterSimCaptureDevice(registry), media::S_OK);
    auto find = [&] {
        for (const auto& device : registry.EnumDevices(media::kCategoryVideoInputDevice)) {
            std::string name;
            if (device.ReadProperty(media::kFriendlyNameProperty, &name) == media::S_OK &&
                name == kCaptureDeviceName) {
                return std::optional<media::DeviceMoniker>(device);
            }
        }
        return std::optional<media::DeviceMoniker>();
    };
    auto device = find();
    ASSERT_TRUE(device);
    std::shared_ptr<media::BaseFilter> filter;
    EXPECT_LT(device->BindToObject(&filter), 0);
    EXPECT_EQ(filter, nullptr);

    const SimSettings settings;
    auto card = std::make_shared<SimCard>(settings);
    auto backend = MakeSimBackend(card);
    ASSERT_EQ(ActiveSimCard(), card);
    EXPECT_EQ(device->BindToObject(&filter), media::S_OK);
    ASSERT_NE(filter, nullptr);
    EXPECT_NE(filter->FindPin("Capture"), nullptr);
}

}  // namespace
}  // namespace board_sim::test
