// Detection of the demodulator kind, its address and clock, the tuner address and variant and
// the oscillator correction; and the driver's answers when nothing answers.

#include <gtest/gtest.h>

#include "platform/debug.h"
#include "virsa_fixture.h"

namespace sattuner::test {
namespace {

struct DetectionCase {
    const char* card;
    DemodKind kind;
    uint8_t demod_address;
    int clock_mhz;
    uint8_t tuner_address;
    TunerVariant variant;
    int correction_khz;
};

const DetectionCase kDetection[] = {
    {"sat-kind1-c0", DemodKind::Kind1, 0xD0, 88, 0xC0, TunerVariant::Standard, 0},
    {"sat-kind1-a2-c0", DemodKind::Kind1, 0xD0, 88, 0xC0, TunerVariant::Standard, 0},
    {"sat-kind1-c2", DemodKind::Kind1, 0xD0, 88, 0xC2, TunerVariant::Standard, 0},
    {"sat-kind1-offset", DemodKind::Kind1, 0xD0, 88, 0xC0, TunerVariant::Standard, 479500},
    {"sat-kind1-fine", DemodKind::Kind1, 0xD0, 88, 0xC0, TunerVariant::FineStep, 0},
    {"sat-kind1-fallback", DemodKind::Kind1, 0xD0, 88, 0xC0, TunerVariant::Fallback, 0},
    {"sat-kind2", DemodKind::Kind2, 0x1C, 96, 0xC0, TunerVariant::Standard, 0},
    {"sat-kind3-c0", DemodKind::Kind3, 0xE0, 60, 0xC0, TunerVariant::Standard, 0},
    {"sat-kind3-e2-c2", DemodKind::Kind3, 0xE2, 60, 0xC2, TunerVariant::Standard, 0},
    {"sat-kind3-fine", DemodKind::Kind3, 0xE0, 60, 0xC0, TunerVariant::FineStep, 0},
};

TEST(VirsaDetection, FindsEveryKindAndTunerVariant) {
    for (const DetectionCase& c : kDetection) {
        VirsaFixture f(c.card);
        EXPECT_EQ(f.driver->GetLockStatus(), 0) << c.card;  // detects on the first call
        const Detected hw = f.driver->Hardware();
        EXPECT_EQ(hw.kind, c.kind) << c.card;
        EXPECT_EQ(hw.demod_address, c.demod_address) << c.card;
        EXPECT_EQ(hw.clock_mhz, c.clock_mhz) << c.card;
        EXPECT_EQ(hw.tuner_address, c.tuner_address) << c.card;
        EXPECT_EQ(hw.variant, c.variant) << c.card;
        EXPECT_EQ(hw.correction_khz, c.correction_khz) << c.card;
    }
}

TEST(VirsaDetection, ProbesInTheDescribedOrder) {
    VirsaFixture f("sat-kind3-c0");
    f.driver->GetLockStatus();
    const auto lines = f.TraceLines();
    ASSERT_GE(lines.size(), 13u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[size_t(i)], "I2cReadRegister D0 w=00 nak") << i;
    EXPECT_EQ(lines[10], "I2cReadRegister 1C w=1E nak");
    EXPECT_EQ(lines[11], "I2cReadRegister E0 w=00 r=03 ack");
    EXPECT_EQ(lines[12], "I2cWrite E0 w=11 FB ack") << "pass-through opened for the tuner probe";
    EXPECT_EQ(lines[13], "I2cWrite C0 w=00 ack");
}

TEST(VirsaDetection, NoDemodulatorMeansZeroEverywhereAndRetries) {
    board_sim::Faults faults;
    faults.no_demodulator = true;
    VirsaFixture f("sat-kind1-c0", TestSky(), faults);
    platform::DebugCapture debug;
    TuneRequest r = Request(11494, kHorizontal, 22000);
    EXPECT_EQ(f.driver->LockTuner(&r), 0);
    EXPECT_EQ(f.driver->GetLockStatus(), 0);
    EXPECT_EQ(f.driver->GetSignalStrength(), 0);
    EXPECT_EQ(f.driver->GetSignalQuality(), 0);
    EXPECT_TRUE(debug.Contains("Not detected QPSK IC"));
    const size_t before = f.card->GetTrace().Entries().size();
    f.driver->GetLockStatus();
    EXPECT_GT(f.card->GetTrace().Entries().size(), before) << "detection is tried again";
}

TEST(VirsaDetection, Kind2StartupTableIsWrittenOnceAtDetection) {
    VirsaFixture f("sat-kind2");
    f.driver->GetLockStatus();
    f.driver->GetLockStatus();
    int tables = 0;
    for (const auto& line : f.TraceLines()) tables += line.rfind("I2cWrite 1C w=00 01 94 00 E4 43 0B 00", 0) == 0;
    EXPECT_EQ(tables, 1);
    const auto lines = f.TraceLines();
    const auto at = std::find(lines.begin(), lines.end(), "I2cWrite 1C w=58 61 ack");
    ASSERT_NE(at, lines.end());
    const std::vector<std::string> tail(at, at + 6);
    EXPECT_EQ(tail, (std::vector<std::string>{"I2cWrite 1C w=58 61 ack", "I2cWrite 1C w=58 60 ack",
                                              "I2cWrite 1C w=55 2C ack", "I2cWrite 1C w=3A 0B ack",
                                              "I2cWrite 1C w=3B 01 ack", "I2cWrite 1C w=55 0C ack"}));
}

}  // namespace
}  // namespace sattuner::test
