// Lock status and the transport-stream input, strength and quality.

#include <gtest/gtest.h>

#include "virsa_fixture.h"

namespace sattuner::test {
namespace {

TEST(VirsaStatus, StreamStartsAtTheSecondLockedPollAndStopsWhenLockGoes) {
    for (const char* card : {"sat-kind1-c0", "sat-kind2", "sat-kind3-c0"}) {
        VirsaFixture f(card);
        TuneRequest r = Request(11494, kHorizontal, 22000);
        f.driver->LockTuner(&r);
        EXPECT_EQ(f.card->BridgeControl(0x30), 0u) << card;
        EXPECT_EQ(f.driver->GetLockStatus(), 1) << card;
        EXPECT_FALSE(f.card->StreamRunning()) << card;
        EXPECT_EQ(f.card->PrepareStreamCaptureCount(), 0) << card;
        EXPECT_EQ(f.driver->GetLockStatus(), 1) << card;
        EXPECT_TRUE(f.card->StreamRunning()) << card;
        EXPECT_EQ(f.card->PrepareStreamCaptureCount(), 1) << card;
        EXPECT_EQ(f.driver->GetLockStatus(), 1) << card;
        EXPECT_EQ(f.card->PrepareStreamCaptureCount(), 1) << card << ": started once";

        f.card->SetLnbPower(0);  // the signal goes
        EXPECT_EQ(f.driver->GetLockStatus(), 0) << card;
        EXPECT_FALSE(f.card->StreamRunning()) << card;
        EXPECT_EQ(f.card->BridgeControl(0x30), 0u) << card;

        // A new request resets the state: again two locked polls before the stream runs.
        f.driver->LockTuner(&r);
        f.driver->GetLockStatus();
        EXPECT_FALSE(f.card->StreamRunning()) << card;
        f.driver->GetLockStatus();
        EXPECT_TRUE(f.card->StreamRunning()) << card;
    }
}

TEST(VirsaStatus, StreamRestartSequenceOnTheBridge) {
    VirsaFixture f("sat-kind1-c0");
    TuneRequest r = Request(11494, kHorizontal, 22000);
    f.driver->LockTuner(&r);
    f.driver->GetLockStatus();
    f.card->GetTrace().Clear();
    f.driver->GetLockStatus();
    std::vector<std::string> bridge;
    for (const auto& line : f.TraceLines()) {
        if (line.rfind("I2c", 0) != 0) bridge.push_back(line);
    }
    EXPECT_EQ(bridge, (std::vector<std::string>{"WriteBridgeControl(0x30, 0x0) ok", "PrepareStreamCapture() ok",
                                                "WriteBridgeControl(0x30, 0x1) ok"}));
}

TEST(VirsaSignal, ZeroUntilAStatusPollReportedLock) {
    VirsaFixture f("sat-kind1-c0");
    TuneRequest r = Request(11494, kHorizontal, 22000);
    f.driver->LockTuner(&r);
    EXPECT_EQ(f.driver->GetSignalStrength(), 0);
    EXPECT_EQ(f.driver->GetSignalQuality(), 0);
    f.driver->GetLockStatus();
    EXPECT_GT(f.driver->GetSignalStrength(), 0);
    EXPECT_GT(f.driver->GetSignalQuality(), 0);
}

board_sim::Sky OneCarrier(int level, int quality) {
    board_sim::Sky sky = TestSky();
    sky.satellites[0].transponders[0].level_percent = level;
    sky.satellites[0].transponders[0].quality_percent = quality;
    return sky;
}

struct SignalCase {
    const char* card;
    int level, quality;
    int strength_min, strength_max;
    int quality_min, quality_max;
};

TEST(VirsaSignal, StrengthAndQualityFollowTheCarrier) {
    const SignalCase cases[] = {
        // Kind 1: level 80 % reads AGC 46: (46 + 128) * 255 / 200 = 221.
        {"sat-kind1-c0", 80, 85, 221, 221, 83, 85},
        // Full level reads 90: the scale holds at 255 instead of wrapping to 21.
        {"sat-kind1-c0", 100, 100, 255, 255, 99, 100},
        {"sat-kind1-c0", 20, 10, 56, 56, 8, 10},  // AGC -85 reads as -84
        // Kind 3 reports quality and strength on 0..255.
        {"sat-kind3-c0", 80, 100, 255, 255, 255, 255},
        {"sat-kind3-c0", 80, 50, 127, 128, 127, 128},
        // Kind 2: level percentage plus 0..4, quality from its noise register.
        {"sat-kind2", 80, 85, 204, 214, 84, 85},
        {"sat-kind2", 80, 3, 204, 214, 8, 11},
    };
    for (const SignalCase& c : cases) {
        VirsaFixture f(c.card, OneCarrier(c.level, c.quality));
        TuneRequest r = Request(11494, kHorizontal, 22000);
        f.driver->LockTuner(&r);
        ASSERT_EQ(f.driver->GetLockStatus(), 1) << c.card;
        for (int i = 0; i < 5; ++i) {
            const int s = f.driver->GetSignalStrength();
            const int q = f.driver->GetSignalQuality();
            EXPECT_GE(s, c.strength_min) << c.card << " level " << c.level;
            EXPECT_LE(s, c.strength_max) << c.card << " level " << c.level;
            EXPECT_GE(q, c.quality_min) << c.card << " quality " << c.quality;
            EXPECT_LE(q, c.quality_max) << c.card << " quality " << c.quality;
        }
    }
}

TEST(VirsaSignal, QualityIsZeroWhenTheLockIsGoneAtTheMomentOfReading) {
    for (const char* card : {"sat-kind1-c0", "sat-kind3-c0"}) {
        VirsaFixture f(card);
        TuneRequest r = Request(11494, kHorizontal, 22000);
        f.driver->LockTuner(&r);
        ASSERT_EQ(f.driver->GetLockStatus(), 1);
        f.card->SetLnbPower(0);
        EXPECT_EQ(f.driver->GetSignalQuality(), 0) << card;
    }
}

TEST(VirsaSignal, StrengthReadsQualityOnceFirst) {
    VirsaFixture f("sat-kind1-c0");
    TuneRequest r = Request(11494, kHorizontal, 22000);
    f.driver->LockTuner(&r);
    f.driver->GetLockStatus();
    auto quality_reads = [&] {
        int n = 0;
        for (const auto& line : f.TraceLines()) n += line.rfind("I2cReadRegister D0 w=24", 0) == 0;
        return n;
    };
    f.driver->GetSignalStrength();
    EXPECT_EQ(quality_reads(), 6);
    f.driver->GetSignalStrength();
    EXPECT_EQ(quality_reads(), 6);
}

}  // namespace
}  // namespace sattuner::test
