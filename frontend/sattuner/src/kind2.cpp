// Kind 2 (I2C 0x1C, 96 MHz clock) with its own ten-byte tuner at 0xC0.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "demod.h"

namespace sattuner {

namespace {

constexpr uint8_t kAddress = 0x1C;
constexpr uint8_t kTuner = 0xC0;
constexpr int64_t kClockHz = 96000000;
constexpr int kIdlePolls = 50;
constexpr int kMaxRounds = 12;
constexpr int64_t kMaxWorkingKhz = 2157000;

// Tuner band code by c = (F + 15500) / 30000, each bound inclusive.
struct BandBound {
    int64_t up_to;
    uint8_t code;
};
constexpr BandBound kBands[] = {
    {27, 0},  {29, 1},  {31, 2},  {33, 3},  {36, 4},  {38, 6},  {40, 7},  {42, 8},  {43, 9},
    {44, 10}, {45, 11}, {46, 12}, {47, 13}, {50, 14}, {54, 15}, {55, 16}, {56, 17}, {58, 18},
    {60, 19}, {63, 20}, {64, 21}, {67, 22}, {70, 23}, {75, 24}, {78, 25}, {INT64_MAX, 26},
};

// Decimation code by 960000000 / R, from the top down.
struct Decimation {
    int64_t below;
    uint8_t code;
};
constexpr Decimation kDecimation[] = {
    {720, 0x04}, {480, 0x83}, {360, 0x03}, {240, 0x82}, {180, 0x02},
    {120, 0x81}, {90, 0x01},  {60, 0x80},  {45, 0x00},
};

void WriteRun(uint8_t first, std::vector<uint8_t> values) {
    values.insert(values.begin(), first);
    WriteBytes(kAddress, values);
}

void WriteClosingSequence() {
    WriteRun(0x55, {0x2C});
    WriteRun(0x3A, {0x0B});
    WriteRun(0x3B, {0x01});
    WriteRun(0x55, {0x0C});
}

class Kind2 final : public Demod {
public:
    Kind2(const Detected&, Pace& pace) : pace_(pace) {}

    void OpenPassThrough() override { Modify(0x00, 0x10, true); }
    void ClosePassThrough() override { Modify(0x00, 0x10, false); }
    void SetTone(bool on) override { Modify(0x36, 0x01, on); }
    bool SwitchCarriesBandAndPolarisation() const override { return false; }

    void SendSwitch(const std::array<uint8_t, 4>& command) override {
        WaitIdle();
        uint8_t saved = 0;
        ReadRegister(kAddress, 0x36, saved);
        WriteRun(0x36, {uint8_t(saved & 0xFE)});
        pace_.Wait(30);
        WriteRun(0x48, {command[0], command[1], command[2], command[3]});
        WriteRun(0x36, {0x38});
        WaitIdle();
        pace_.Wait(1);
        WriteRun(0x36, {uint8_t((command[3] & 0x04) != 0 ? 0x06 : 0x04)});
        pace_.Wait(40);
        WriteRun(0x36, {saved});
        pace_.Wait(200);
    }

    void SendBurst(bool b) override {
        WaitIdle();
        uint8_t saved = 0;
        ReadRegister(kAddress, 0x36, saved);
        WriteRun(0x36, {uint8_t(saved & 0xFE)});
        pace_.Wait(20);
        WriteRun(0x36, {uint8_t(b ? 0x06 : 0x04)});
        pace_.Wait(30);
        WriteRun(0x36, {saved});
    }

    bool Lock(const Attempt& a) override {
        const int32_t o = *a.offset >= -5000 && *a.offset <= 5000 ? *a.offset : 0;
        const int64_t f = a.if_khz + o;
        r_ = int64_t(a.symbol_rate) * 1000;
        Reinitialise();
        Tune(f);
        int64_t centre = f;
        const int64_t l = r_ <= 8000000 ? 8 : 10;
        const int64_t step = std::max<int64_t>(500, (r_ + 4348) / 8696);
        int move = 1;
        bool locked = false;
        for (int round = 0; round < kMaxRounds && !locked; ++round) {
            Modify(0x00, 0x01, false);
            if (WaitLock(7 + W(20000))) {
                locked = true;
                break;
            }
            if (pace_.Cancelled()) return false;
            uint8_t st = 0;
            ReadRegister(kAddress, 0x0E, st);
            if ((st & 0x01) != 0 && WaitLock(W(325000))) {
                locked = true;
                break;
            }
            if (pace_.Cancelled()) return false;
            ++move;
            const int64_t distance = (move / 2) * step;
            if (distance > 500 * l || r_ > l * 4347826) break;  // search exhausted
            const int64_t next = move % 2 == 1 ? centre + distance : centre - distance;
            Tune(next);
            Modify(0x00, 0x01, false);
            if (WaitLock(W(325000))) {
                centre = next;
                locked = true;
            }
            if (pace_.Cancelled()) return false;
        }
        uint8_t st = 0;
        ReadRegister(kAddress, 0x0E, st);
        if (!locked || (st & 0x10) == 0) return false;
        *a.offset = int32_t(working_ - a.if_khz);
        return true;
    }

    void OutOfRange() override { ProgramTuner(900000); }

    bool ReadStatusLock() override {
        GainStep();
        uint8_t st = 0;
        ReadRegister(kAddress, 0x0E, st);
        return (st & 0x1E) == 0x1E;
    }

    uint8_t Quality() override {
        uint8_t st = 0;
        ReadRegister(kAddress, 0x0E, st);
        if ((st & 0x1E) != 0x1E) return uint8_t(5 + Random(5));
        uint8_t n = 0;
        ReadRegister(kAddress, 0x1C, n);
        const int q = (25600 - n * 100) / 255;
        return uint8_t(q < 10 ? 8 + Random(4) : q);
    }

    uint8_t Strength() override {
        const uint8_t l = Level();
        int pct = (25600 - l * 100) / 255 + Random(5);
        if (pct > 100) pct = 99;
        return uint8_t(pct * 255 / 100);
    }

private:
    void Modify(uint8_t reg, uint8_t bits, bool set) {
        uint8_t v = 0;
        ReadRegister(kAddress, reg, v);
        WriteRun(reg, {uint8_t(set ? v | bits : v & ~bits)});
    }

    void WaitIdle() {
        for (int i = 0; i < kIdlePolls; ++i) {
            uint8_t st = 0;
            ReadRegister(kAddress, 0x50, st);
            if ((st & 0x01) != 0) return;
            pace_.Wait(1);
        }
    }

    int Random(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // The wait (ms) for an acquisition of A symbols... at the current symbol rate.
    int64_t W(int64_t a) const { return std::max<int64_t>(100, (r_ / 2 + a * 1000 + 200000000) / r_); }

    bool WaitLock(int64_t limit_ms) {
        for (int64_t waited = 0;; waited += 10) {
            uint8_t st = 0;
            ReadRegister(kAddress, 0x0E, st);
            if ((st & 0x08) != 0) return true;
            if (pace_.Cancelled() || waited >= limit_ms) return false;
            pace_.Wait(10);
        }
    }

    uint8_t Level() {
        uint8_t previous = 0, l = 0;
        ReadRegister(kAddress, 0x43, previous);
        for (int i = 0; i < 5; ++i) {
            ReadRegister(kAddress, 0x43, l);
            if (l == previous) break;
            previous = l;
        }
        return l;
    }

    void Reinitialise() {
        WriteRun(0x00, {0x01, 0x94, 0x00, 0xE4, 0x43, 0x0B});
        uint8_t r0d = 0;
        ReadRegister(kAddress, 0x0D, r0d);
        const int64_t d = (r0d >> 4 & 0x07) + 1;
        // D * R * 2^17 / ((D + 1) * 96 MHz) in 64 bits: R * 2^17 stays below 2^43.
        const int64_t x = d * r_ * (int64_t(1) << 17) / ((d + 1) * kClockHz);
        // 0x15 and 0x16 go in the same transfer; they keep their start-up value 0.
        WriteRun(0x13, {uint8_t(x >> 8), uint8_t(x & 0xFF), 0x00, 0x00});
        WriteRun(0x34, {0x78, 0x00});
        WriteClosingSequence();
        Modify(0x3D, 0x80, true);
        WriteRun(0x17, {0x70});
        WriteRun(0x56, {0x27, 0x00});
        WriteRun(0x20, {0xC9});
        WriteRun(0x31, {0x56});
        WriteRun(0x58, {0x60});
    }

    void WriteSymbolRate() {
        Modify(0x3D, 0x80, true);
        const int64_t ratio = 960000000 / r_;
        uint8_t code = 0x84;
        for (const Decimation& d : kDecimation) {
            if (ratio < d.below) code = d.code;
        }
        const bool very_high = ratio < 30;
        WriteRun(0x37, {uint8_t(very_high ? 0x63 : 0x43)});
        WriteRun(0x42, {uint8_t(very_high ? 0x4F : 0x43)});
        Modify(0x20, 0x08, very_high);
        WriteRun(0x21, {code});
        const int64_t rk = r_ << (code & 0x07);
        const auto v = uint32_t(std::llround(double(rk) * double(1 << 21) / double(kClockHz)));
        WriteRun(0x06, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(3072000000LL / rk)});
    }

    // Programs the tuner for `f` (kHz) and returns the frequency set.
    int64_t ProgramTuner(int64_t f) {
        const int64_t mhz = (f + 500) / 1000;
        const int64_t c = (f + 15500) / 30000;
        uint8_t band = 0;
        for (const BandBound& b : kBands) {
            if (c <= b.up_to) {
                band = b.code;
                break;
            }
        }
        const uint16_t word = uint16_t(2 * mhz);
        const uint8_t gain = gain_state_ == 1 ? 0x0F : gain_state_ == 2 ? 0xFE : 0x0E;
        OpenPassThrough();
        WriteBytes(kTuner, {0x19, uint8_t(0x20 | band), uint8_t(word >> 8), uint8_t(word & 0xFF), 0xFF,
                            gain, 0x83, 0x80, 0x00, 0x04});
        ClosePassThrough();
        tuned_for_ = f;
        return mhz * 1000;
    }

    void Tune(int64_t f) {
        WriteSymbolRate();
        const int64_t set = ProgramTuner(r_ > 10999999 ? f : f + 6000);
        const auto c = int32_t(std::llround(double(f - set) * 65536.0 / 96000.0));
        WriteRun(0x3D, {uint8_t(0x80 | ((c >> 8) & 0xFF)), uint8_t(c & 0xFF)});
        working_ = std::min<int64_t>(set + int64_t(c) * 96000 / 65536, kMaxWorkingKhz);
        uint8_t level = 0;
        ReadRegister(kAddress, 0x43, level);
        if (level == 0) WriteRun(0x41, {0xFF, 0xFF});
        else WriteRun(0x41, {0x4F});
        WriteRun(0x0D, {0x08});
        uint8_t r0c = 0;
        ReadRegister(kAddress, 0x0C, r0c);
        WriteRun(0x0C, {uint8_t(r0c & 0x3F)});
    }

    void GainStep() {
        if (!(working_ > 900000 && working_ < 2250000)) return;
        uint8_t l = 0;
        ReadRegister(kAddress, 0x43, l);
        const int before = gain_state_;
        if (gain_state_ == 0 && l < 45) {
            gain_state_ = 1;
            WriteRun(0x37, {0x63});
            WriteRun(0x42, {0x4F});
        } else if (gain_state_ == 2 && l < 90) {
            gain_state_ = 0;
        } else if (gain_state_ == 0 && l > 110) {
            gain_state_ = 2;
        } else if (gain_state_ == 1 && l > 100) {
            gain_state_ = 0;
            WriteRun(0x37, {0x43});
            WriteRun(0x42, {0x43});
        }
        if (gain_state_ != before) ProgramTuner(tuned_for_);
    }

    Pace& pace_;
    int64_t r_ = 1;  // symbol rate, symbols/s
    int64_t working_ = 0;
    int64_t tuned_for_ = 0;
    int gain_state_ = 0;
    std::minstd_rand random_{0x5EED};
};

}  // namespace

void WriteKind2Startup(Pace& pace) {
    std::vector<uint8_t> low{0x01, 0x94, 0x00, 0xE4, 0x43, 0x0B, 0, 0, 0, 0, 0, 0, 0x0C, 0x08, 0x00,
                             0x00, 0x2A, 0x89, 0x89, 0, 0, 0, 0, 0, 0x80, 0x6A, 0x61, 0xB0, 0, 0,
                             0, 0x10, 0x81, 0x83};
    low.insert(low.end(), 10, 0x00);  // 0x22-0x2B
    WriteRun(0x00, low);
    std::vector<uint8_t> high{0x0C, 0x55, 0x00, 0x00, 0x78, 0x00, 0x20, 0x43, 0, 0, 0, 0, 0,
                              0x81, 0x00, 0x0A, 0x64, 0x4F, 0x4F};
    high.insert(high.end(), 0x57 - 0x43 + 1, 0x00);  // 0x43-0x57
    WriteRun(0x30, high);
    WriteRun(0x58, {0x61});
    pace.Wait(5);
    WriteRun(0x58, {0x60});
    WriteClosingSequence();
}

std::unique_ptr<Demod> MakeKind2(const Detected& hw, Pace& pace) {
    return std::make_unique<Kind2>(hw, pace);
}

}  // namespace sattuner
