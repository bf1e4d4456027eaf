// Lock procedures and searches on every demodulator kind and tuner variant against the simulated
// sky, the offset they report, the timing classes and cancelling.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "virsa_fixture.h"

namespace sattuner::test {
namespace {

struct LockCase {
    uint32_t frequency;
    uint8_t polarisation;
    uint32_t symbol_rate;
    int32_t offset;  // the code kinds 1 and 3 report
};

// Carriers on, one step above and one step below their nominal frequency, in each class.
const LockCase kStepped[] = {
    {11494, kHorizontal, 22000, 0x80},
    {11836, kHorizontal, 27500, 1},
    {12188, kHorizontal, 27500, 0x81},
    {10744, kVertical, 22000, 0x80},
    {11100, kVertical, 3000, 1},
    {11300, kVertical, 6000, 0x81},
};

TEST(VirsaLock, SteppedSearchFindsCarriersAndCodesTheirOffset) {
    for (const char* card : {"sat-kind1-c0", "sat-kind1-c2", "sat-kind1-offset", "sat-kind1-fallback",
                             "sat-kind1-a2-c0", "sat-kind3-c0", "sat-kind3-e2-c2"}) {
        for (const LockCase& c : kStepped) {
            VirsaFixture f(card);
            TuneRequest r = Request(c.frequency, c.polarisation, c.symbol_rate);
            ASSERT_EQ(f.driver->LockTuner(&r), 1) << card;
            EXPECT_EQ(f.driver->GetLockStatus(), 1) << card << " " << c.frequency;
            EXPECT_EQ(r.offset, c.offset) << card << " " << c.frequency;
            const auto locked = f.card->Locked();
            ASSERT_TRUE(locked) << card << " " << c.frequency;
            EXPECT_EQ(locked->id, std::to_string(c.frequency));
        }
    }
}

struct KhzCase {
    uint32_t frequency;
    uint8_t polarisation;
    uint32_t symbol_rate;
    int32_t offset_khz;  // the frequency offset reported in kHz
    int32_t tolerance;
};

TEST(VirsaLock, FineStepTunerReportsTheOffsetInKhz) {
    const KhzCase cases[] = {
        {11494, kHorizontal, 22000, 0, 2},
        {11836, kHorizontal, 27500, 500, 2},
        {12188, kHorizontal, 27500, -500, 2},
        {11400, kVertical, 27500, 3000, 2},
        {11100, kVertical, 3000, 125, 2},
    };
    for (const KhzCase& c : cases) {
        VirsaFixture f("sat-kind1-fine");
        TuneRequest r = Request(c.frequency, c.polarisation, c.symbol_rate);
        f.driver->LockTuner(&r);
        EXPECT_EQ(f.driver->GetLockStatus(), 1) << c.frequency;
        EXPECT_NEAR(r.offset, c.offset_khz, c.tolerance) << c.frequency;
    }
}

TEST(VirsaLock, Kind2SearchesAndReportsTheWorkingFrequencyOffset) {
    const KhzCase cases[] = {
        {11494, kHorizontal, 22000, 0, 2},
        {11836, kHorizontal, 27500, 0, 2},       // within its pull-in: no move needed
        {11400, kVertical, 27500, 3162, 2},      // one search step (3162 kHz) up
        {11100, kVertical, 3000, 0, 2},
    };
    for (const KhzCase& c : cases) {
        VirsaFixture f("sat-kind2");
        TuneRequest r = Request(c.frequency, c.polarisation, c.symbol_rate);
        f.driver->LockTuner(&r);
        EXPECT_EQ(f.driver->GetLockStatus(), 1) << c.frequency;
        EXPECT_NEAR(r.offset, c.offset_khz, c.tolerance) << c.frequency;
    }
}

TEST(VirsaLock, OffsetCorrectionStartsTheSearchWhereTheCallerSays) {
    // Kind 2 with a correction of +3000 kHz finds the 3 MHz-off carrier at the first round.
    VirsaFixture f("sat-kind2");
    TuneRequest r = Request(11400, kVertical, 27500);
    r.offset = 3000;
    f.driver->LockTuner(&r);
    EXPECT_EQ(f.driver->GetLockStatus(), 1);
    EXPECT_NEAR(r.offset, 3000, 2);
}

TEST(VirsaLock, NothingThereEndsUnlockedWithOffsetUntouched) {
    for (const char* card : {"sat-kind1-c0", "sat-kind1-fine", "sat-kind2", "sat-kind3-c0"}) {
        VirsaFixture f(card);
        TuneRequest r = Request(11600, kHorizontal, 27500);
        r.offset = 77;
        EXPECT_EQ(f.driver->LockTuner(&r), 1) << card;
        EXPECT_EQ(f.driver->GetLockStatus(), 0) << card;
        EXPECT_EQ(r.offset, 77) << card;
    }
}

TEST(VirsaLock, OutOfRangeRequestsEndUnlocked) {
    struct Case {
        uint32_t frequency;
        uint32_t symbol_rate;
    };
    for (const Case& c : {Case{10600, 27500} /* IF 850 MHz */, Case{11494, 999}, Case{11494, 50001}}) {
        VirsaFixture f("sat-kind1-c0");
        TuneRequest r = Request(c.frequency, kHorizontal, c.symbol_rate);
        r.universal_lnb = 0;
        r.low_oscillator = 9750;
        if (c.frequency == 10600) r.low_oscillator = 11450;
        r.offset = 5;
        EXPECT_EQ(f.driver->LockTuner(&r), 1);
        EXPECT_EQ(f.driver->GetLockStatus(), 0);
        EXPECT_EQ(r.offset, 5);
    }
}

// Frequencies (kHz) the standard tuner was programmed for, in order, from the trace.
std::vector<int64_t> TunedFrequencies(const VirsaFixture& f, uint8_t tuner) {
    std::vector<int64_t> out;
    for (const auto& e : f.card->GetTrace().Entries()) {
        if (e.op != "I2cWrite" || e.device != tuner || e.written.size() != 4) continue;
        if (e.written[0] == 0x2A && e.written[1] == 0x30) continue;  // parked
        const int64_t n = (e.written[0] & 0x7F) << 8 | e.written[1];
        if (out.empty() || out.back() != n * 125) out.push_back(n * 125);
    }
    return out;
}

int64_t Elapsed(const VirsaFixture& f, const std::string& from, const std::string& to) {
    int64_t start = -1;
    for (const auto& e : f.card->GetTrace().Entries()) {
        const std::string line = board_sim::FormatTraceEntry(e);
        if (start < 0 && line.rfind(from, 0) == 0) start = e.time_ms;
        else if (start >= 0 && line.rfind(to, 0) == 0) return e.time_ms - start;
    }
    return -1;
}

TEST(VirsaLock, TimingClassesSetWaitStepAndSpan) {
    struct Case {
        uint32_t symbol_rate;
        int wait_ms;
        int step_khz;
        int positions;
    };
    const Case cases[] = {
        {3999, 150, 125, 34}, {4000, 50, 250, 25}, {10000, 50, 250, 25}, {10001, 25, 500, 17},
    };
    for (const Case& c : cases) {
        VirsaFixture f("sat-kind1-c0");
        f.driver->GetLockStatus();  // detection's probes stay out of the trace
        f.card->GetTrace().Clear();
        TuneRequest r = Request(11600, kHorizontal, c.symbol_rate);  // nothing there
        f.driver->LockTuner(&r);
        const auto tuned = TunedFrequencies(f, 0xC0);
        std::set<int64_t> distinct(tuned.begin(), tuned.end());
        const int64_t centre = (11600 - 9750) * 1000;  // low band
        // Positions 0, -1, +1 ... with the first repeated: positions - 1 distinct frequencies
        // spaced by the step, spanning (positions - 1) / 2 steps each way.
        EXPECT_EQ(int(distinct.size()), c.positions - 1) << c.symbol_rate;
        EXPECT_EQ(*distinct.begin(), centre - (c.positions - 1) / 2 * c.step_khz) << c.symbol_rate;
        EXPECT_EQ(*distinct.rbegin(), centre + (c.positions - 2) / 2 * c.step_khz) << c.symbol_rate;
        EXPECT_EQ(Elapsed(f, "I2cWrite D0 w=22 00 00", "I2cReadRegister D0 w=0C"), 2 * c.wait_ms)
            << c.symbol_rate;
    }
}

TEST(VirsaLock, WaitsDependOnKindAndTuner) {
    struct Case {
        const char* card;
        uint32_t symbol_rate;
        int wait_ms;
    };
    const Case cases[] = {
        {"sat-kind1-c2", 3999, 150}, {"sat-kind1-c2", 4000, 100}, {"sat-kind1-c2", 10001, 50},
        {"sat-kind1-c0", 4000, 50},
    };
    for (const Case& c : cases) {
        VirsaFixture f(c.card);
        TuneRequest r = Request(11600, kHorizontal, c.symbol_rate);
        f.driver->LockTuner(&r);
        EXPECT_EQ(Elapsed(f, "I2cWrite D0 w=22 00 00", "I2cReadRegister D0 w=0C"), 2 * c.wait_ms) << c.card;
    }
}

// A clock that cancels the driver's search after some time has passed.
class CancellingClock final : public platform::Clock {
public:
    CancellingClock(platform::ManualClock& inner, int64_t after_ms) : inner_(inner), after_ms_(after_ms) {}
    TimePoint Now() const override { return inner_.Now(); }
    void SleepFor(Duration d) override {
        inner_.Advance(d);
        slept_ += d.count();
        if (slept_ >= after_ms_ && driver != nullptr) driver->CancelLock();
    }
    SatTuner* driver = nullptr;

private:
    platform::ManualClock& inner_;
    int64_t after_ms_;
    int64_t slept_ = 0;
};

TEST(VirsaLock, CancelStopsTheSearchUnlocked) {
    VirsaFixture f("sat-kind1-c0");
    CancellingClock clock(f.clock, 400);
    SatTuner driver(clock);
    clock.driver = &driver;
    // The 3 MHz-off carrier is found only after 12 positions.
    TuneRequest r = Request(11400, kVertical, 27500);
    driver.LockTuner(&r);
    EXPECT_EQ(driver.GetLockStatus(), 0);
    EXPECT_LT(TunedFrequencies(f, 0xC0).size(), 10u);

    // Without the cancel the same request locks.
    CancellingClock patient(f.clock, 1 << 30);
    SatTuner finder(patient);
    TuneRequest again = Request(11400, kVertical, 27500);
    finder.LockTuner(&again);
    EXPECT_EQ(finder.GetLockStatus(), 1);
    EXPECT_EQ(again.offset, 6);
}

}  // namespace
}  // namespace sattuner::test
