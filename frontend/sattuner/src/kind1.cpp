// Kind 1 (I2C 0xD0, 88 MHz clock) with the standard, fine-step and fallback tuners.

#include <algorithm>
#include <vector>

#include "demod.h"
#include "stepped_search.h"

namespace sattuner {

namespace {

constexpr uint8_t kAddress = 0xD0;
constexpr int kClockMhz = 88;
// DiSEqC buffer polls: a stuck busy bit must not hold the driver (and its mutex) for ever.
constexpr int kRoomPolls = 50;
constexpr int kSendingPolls = 20;

std::vector<uint8_t> StandardStartup(uint8_t tuner_address, uint8_t shadow08) {
    const bool c2 = tuner_address == 0xC2;
    std::vector<uint8_t> t{0x00, 0xA1, 0x15, 0x00, 0x00, 0x7D, 0x05, 0xA2, 0x00,
                           shadow08, 0x00, 0x00,  // 0x08-0x0A shadows
                           0x00, 0x01, 0x81};
    if (c2) t.insert(t.end(), {0x44, 0x14, 0x3C});
    else t.insert(t.end(), {0x33, 0x19, 0x3F});
    t.insert(t.end(), {0x84, 0xF7, 0x98});
    if (c2) t.insert(t.end(), {0x95, 0xC9});
    else t.insert(t.end(), {0x94, 0x14});
    t.insert(t.end(), {0x80, 0x00, 0x12, 0x82, 0x08, 0x00, 0x7F});
    t.insert(t.end(), 12, 0x00);
    t.push_back(c2 ? 0x28 : 0x1E);
    t.insert(t.end(), {0x14, 0x0F, 0x09, 0x05, 0x00, 0x00, 0x00, 0x1F, 0x19, 0xFC, 0x13});
    return t;
}

std::vector<uint8_t> C2Startup(uint32_t s, uint8_t shadow08) {
    std::vector<uint8_t> t{0x00, 0xA1, 0x15, 0x00, 0x00, 0x7D, 0x05, 0x02, 0x00};
    if (s <= 10000) {
        t.insert(t.end(), {0x03, 0x00, 0xC2, 0x00, 0xF1, 0x81, 0x34, 0x09, 0x3C, 0x84, 0xDA, 0x99,
                           0x8D, 0xCE, 0xE8, 0x43, 0x1C, 0x1B, 0x1D, 0x99, 0x12, 0x00, 0x00, 0x50});
        t.insert(t.end(), 9, 0x00);
        t.insert(t.end(), {0x28, 0x1F, 0x14, 0x09, 0x05, 0x00, 0x00, 0x00, 0x1F, 0x19, 0xFC, 0x13});
    } else {
        t.push_back(shadow08);
        t.insert(t.end(), {0x00, 0xC2, 0x00, 0xF1, 0x81, 0x44, 0x09, 0x3C, 0x84, 0xDA, 0x97, 0x95,
                           0xC9, 0x19, 0x8C, 0x59, 0xF8, 0x1D, 0x99, 0x7F, 0x00, 0x00, 0x50});
        t.insert(t.end(), 9, 0x00);
        t.insert(t.end(), {0x28, 0x1F, 0x14, 0x09, 0x09, 0x00, 0x00, 0x00, 0x1F, 0x18, 0xFC, 0x13});
    }
    return t;
}

const std::vector<uint8_t> kFineStartupLow{0x00, 0xA1, 0x15, 0x00, 0x00, 0x7D, 0x05, 0x02, 0x00};
const std::vector<uint8_t> kFineStartupHigh{
    0x0B, 0x00, 0x01, 0x81, 0x44, 0x19, 0x3F, 0x84, 0xDA, 0x98, 0x95, 0xC9, 0xEB, 0x00, 0x19,
    0x8B, 0x00, 0x82, 0x7F, 0x00, 0x00, 0x06, 0x50, 0x10, 0x00, 0x00, 0x37, 0xBC, 0x00, 0x00,
    0x00, 0x1E, 0x14, 0x1F, 0x09, 0x0A, 0x00, 0x00, 0x00, 0x1F, 0x19, 0xFC, 0x13};

// Fine-step registers 0x0F, 0x13 and 0x14 by symbol rate (up to the rate).
struct FineRegisters {
    uint32_t up_to;
    uint8_t r0f, r13, r14;
};
constexpr FineRegisters kFineRegisters[] = {
    {1800, 0x12, 0x9A, 0x8D}, {2000, 0x19, 0x98, 0x86}, {5000, 0x19, 0x98, 0x89},
    {10000, 0x19, 0x98, 0x8F}, {UINT32_MAX, 0x19, 0x98, 0x95},
};

// The longest acquisition time (ms) of the fine-step path at symbol rate s.
int AcquisitionTime(uint32_t s) {
    constexpr int64_t e[] = {2000, 1500, 1333, 1200, 1143};
    constexpr int64_t weight[] = {2, 6, 4, 6, 8};
    int64_t t = 49158 / s;
    for (int i = 0; i < 5; ++i) t += weight[i] * 4096 * e[i] / (int64_t(s) * 1000);
    t += 52224 / s + 1;
    return int(t);
}

class Kind1 final : public Demod {
public:
    Kind1(const Detected& hw, Pace& pace) : hw_(hw), pace_(pace), pll_(hw, *this, pace) {}

    void OpenPassThrough() override { WriteBytes(kAddress, {0x05, 0xB5}); }
    void ClosePassThrough() override {}  // this kind leaves it open

    // The shadow follows the tone, so the start-up table and the end of a burst keep it.
    void SetTone(bool on) override {
        shadow08_ = uint8_t(on ? 0x03 : shadow08_ & 0xFC);
        WriteBytes(kAddress, {0x08, shadow08_});
    }

    void SendBurst(bool b) override {
        WriteBytes(kAddress, {0x08, uint8_t(b ? 0x06 : 0x02)});
        pace_.Wait(30);
        WriteBytes(kAddress, {0x09, uint8_t(b ? 0xFF : 0x00)});
        pace_.Wait(30);
        WriteBytes(kAddress, {0x08, shadow08_});
    }

    void SendSwitch(const std::array<uint8_t, 4>& command) override {
        uint8_t mode = 0;
        ReadRegister(kAddress, 0x08, mode);
        mode &= 0x03;
        SetTone(false);
        WriteBytes(kAddress, {0x08, uint8_t((shadow08_ & 0xFE) | 0x06)});
        pace_.Wait(30);
        for (uint8_t byte : command) {
            WaitBits(0x01, 1, kRoomPolls);
            WriteBytes(kAddress, {0x09, byte});
        }
        WaitBits(0x02, 5, kSendingPolls);
        pace_.Wait(25);
        SetTone(mode == 0x03);
    }

    void WriteStartup(uint32_t s) override {
        if (hw_.variant == TunerVariant::FineStep) {
            uint8_t r08 = 0;
            ReadRegister(kAddress, 0x08, r08);
            WriteBytes(kAddress, kFineStartupLow);
            WriteBytes(kAddress, kFineStartupHigh);
        } else if (hw_.tuner_address == 0xC2) {
            WriteBytes(kAddress, C2Startup(s, shadow08_));
        } else {
            WriteBytes(kAddress, StandardStartup(hw_.tuner_address, shadow08_));
        }
    }

    bool Lock(const Attempt& a) override {
        timing_ = a.timing;
        if (hw_.variant == TunerVariant::FineStep) return FineStepSearch(a);
        const uint32_t s = a.symbol_rate;
        // Above 45000 the widest filter given (0x95) stays.
        WriteBytes(kAddress, {0x14, uint8_t(s <= 5000 ? 0x89 : s <= 10000 ? 0x8F : 0x95)});
        auto program = [&](int64_t if_khz) {
            pll_.ProgramStandard(if_khz);
            WriteSymbolRate(s);
            WriteBytes(kAddress, {0x22, 0x00, 0x00});
        };
        program(a.if_khz);
        return SteppedSearch(a, pace_, program, [&] { return LockCheck(); });
    }

    bool ReadStatusLock() override { return ReadLock(); }

    uint8_t Quality() override {
        // A demodulator out of lock has no quality to show (reporting the best value here
        // would tell the user a lost signal is perfect).
        if (!ReadLock()) return 0;
        int64_t sum = 0;
        for (int i = 0; i < 6; ++i) {
            uint8_t b[2] = {0, 0};
            ReadRegisters(kAddress, 0x24, b, 2);
            sum += b[0] << 8 | b[1];
        }
        const int64_t mean = std::clamp<int64_t>(sum / 6, 5632, 16384);
        return uint8_t((1638400 - mean * 100) / 10752);
    }

    uint8_t Strength() override {
        uint8_t raw = 0;
        ReadRegister(kAddress, 0x16, raw);
        int v = raw > 127 ? raw - 255 : raw;
        v = std::min(v, 90);
        // (v + 128) * 255 / 200 passes 255 from v = 73 up: hold it at full scale there instead
        // of letting the byte wrap to a weak reading.
        return uint8_t(std::min(255, (v + 128) * 255 / 200));
    }

private:
    void WriteSymbolRate(uint32_t s) {
        const uint32_t v = SymbolRateWord(s, kClockMhz);
        WriteBytes(kAddress, {0x1F, uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }

    // Polls register 0x0A until `bits` are clear.
    void WaitBits(uint8_t bits, int interval_ms, int polls) {
        for (int i = 0; i < polls; ++i) {
            uint8_t status = bits;
            ReadRegister(kAddress, 0x0A, status);
            if ((status & bits) == 0) return;
            pace_.Wait(interval_ms);
        }
    }

    void SetInversion(bool on) {
        uint8_t r = 0;
        ReadRegister(kAddress, 0x0C, r);
        WriteBytes(kAddress, {0x0C, uint8_t(on ? r | 0x01 : r & 0xFE)});
    }

    bool CarrierSeen() {
        uint8_t st = 0;
        ReadRegister(kAddress, 0x1B, st);
        return (st & 0x80) != 0;
    }

    bool ReadLock() {
        for (int i = 0; i < 3; ++i) {
            uint8_t st = 0;
            if (ReadRegister(kAddress, 0x1B, st) && (st & 0x88) == 0x88) return true;
        }
        return false;
    }

    bool LockCheck() {
        const int w = timing_.wait_ms;
        SetInversion(false);
        pace_.Wait(w);
        bool locked = CarrierSeen() && ReadLock();
        if (!locked) {
            SetInversion(true);
            pace_.Wait(w);
            locked = ReadLock();
            if (!locked) SetInversion(false);
        }
        return locked;
    }

    // Waits up to `limit_ms`, polling every 10 ms; true on lock, `carrier` on a seen carrier.
    bool PollLock(int limit_ms, bool& carrier) {
        for (int waited = 0;; waited += 10) {
            uint8_t st = 0;
            ReadRegister(kAddress, 0x1B, st);
            carrier = (st & 0x80) != 0;
            if ((st & 0x88) == 0x88) return true;
            if (pace_.Cancelled() || waited >= limit_ms) return false;
            pace_.Wait(10);
        }
    }

    void WriteDerotator(uint8_t r13, int64_t khz) {
        const auto v = int16_t(std::clamp<int64_t>(khz * 65536 / 88000, -32768, 32767));
        WriteBytes(kAddress, {0x13, uint8_t(r13 | 0x80)});
        WriteBytes(kAddress, {0x22, uint8_t(uint16_t(v) >> 8), uint8_t(v & 0xFF)});
    }

    // Derotator targets around a centre: 0, +f/2, -f/2, +f, -f ...
    static int64_t Around(int p, int64_t f) { return (p % 2 == 1 ? 1 : -1) * ((p + 1) / 2) * f / 2; }

    bool FineStepSearch(const Attempt& a) {
        const uint32_t s = a.symbol_rate;
        WriteSymbolRate(s);
        const FineRegisters* fr = kFineRegisters;
        while (s > fr->up_to) ++fr;
        WriteBytes(kAddress, {0x0F, fr->r0f});
        WriteBytes(kAddress, {0x13, fr->r13, fr->r14});
        const int32_t correction = *a.offset >= -5000 && *a.offset <= 5000 ? *a.offset : 0;
        const int64_t start = a.if_khz + correction;
        bool pll_locked = false;
        int64_t set = 0;
        for (int i = 0; i < 2 && !pll_locked; ++i) set = pll_.ProgramFineStep(start, s, &pll_locked);
        WriteBytes(kAddress, {0x0C, 0x00});
        const int limit = AcquisitionTime(s) + int(100000 / s) + 40;

        // Coarse sweep until a carrier shows.
        const int64_t f = std::min<int64_t>(s / 4, 1000);
        const int positions = int(2 * (2500 / f) + 1);
        bool carrier = false, locked = false;
        for (int p = 0; p < positions && !locked && !carrier; ++p) {
            WriteDerotator(fr->r13, start - set + Around(p, f));
            locked = PollLock(limit, carrier);
            if (pace_.Cancelled()) return false;
        }
        if (!locked && !carrier) return false;

        int64_t sum = 0;
        for (int i = 0; i < 3; ++i) {
            uint8_t b[2] = {0, 0};
            ReadRegisters(kAddress, 0x22, b, 2);
            sum += int16_t(b[0] << 8 | b[1]);
        }
        const int64_t measured = sum / 3 * 1375 / 1024;

        // Fine sweep around the measured carrier.
        const int64_t f2 = std::min<int64_t>(s / 8, 1000);
        bool beyond_plus = false, beyond_minus = false;
        for (int p = 0; !locked && !(beyond_plus && beyond_minus); ++p) {
            const int64_t around = Around(p, f2);
            WriteDerotator(fr->r13, measured + around);
            locked = PollLock(limit, carrier);
            if (pace_.Cancelled()) return false;
            if (!locked && carrier) {
                WriteBytes(kAddress, {0x0C, 0x01});
                locked = PollLock(100, carrier);
                if (!locked) WriteBytes(kAddress, {0x0C, 0x00});
            }
            beyond_plus = beyond_plus || around > 2500;
            beyond_minus = beyond_minus || around < -2500;
        }
        if (!locked) return false;
        const int64_t offset = set + measured - a.if_khz;
        if (offset > 5000 || offset < -5000) return false;
        *a.offset = int32_t(offset);
        return true;
    }

    const Detected& hw_;
    Pace& pace_;
    Pll pll_;
    Timing timing_;
    uint8_t shadow08_ = 0x00;
};

}  // namespace

std::unique_ptr<Demod> MakeKind1(const Detected& hw, Pace& pace) {
    return std::make_unique<Kind1>(hw, pace);
}

}  // namespace sattuner
