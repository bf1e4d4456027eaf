// The cable driver: detection of the QAM demodulator and tuner, the lock procedures, lock status
// with the transport-input hold bit, strength, quality, SNR and BER.

#include "cabletuner/cable_tuner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "board/kessle.h"
#include "board/wirel.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/named_objects.h"

namespace cabletuner {

namespace {

constexpr int kProbeRounds = 5;
constexpr int kTunerWriteAttempts = 5;
constexpr uint32_t kStreamControl = 0x30;
constexpr uint32_t kHoldRegister = 8;
constexpr uint32_t kHoldKeep = 0x3FFFE;
constexpr int kHoldVerifyReads = 3;
constexpr int kBerSilentCalls = 10;
constexpr int64_t kSystemClockKhz = 57840;

// Tuner kinds: control byte, bands (upper bound inclusive) and intermediate frequency. Kind 4
// has gaps (157001-164000, 442001-450000); they take the band above, the one a tuner covering
// those frequencies switches to.
struct Band {
    uint32_t up_to;
    uint8_t band;
};
struct TunerKind {
    uint8_t control;
    Band bands[3];
    uint32_t if_khz;
};
constexpr TunerKind kTunerKinds[] = {
    {0xCE, {{178000, 0x01}, {458000, 0x02}, {UINT32_MAX, 0x04}}, 36125},
    {0x8E, {{145000, 0x02}, {420000, 0x01}, {UINT32_MAX, 0x04}}, 36125},
    {0x8E, {{147000, 0x02}, {430000, 0x01}, {UINT32_MAX, 0x04}}, 36125},
    {0xCE, {{160250, 0xA1}, {447250, 0x92}, {UINT32_MAX, 0x34}}, 36125},
    {0xCE, {{157000, 0x01}, {442000, 0x02}, {UINT32_MAX, 0x04}}, 36150},
};

// Constellation table: register 0x00 bits, 0x01, 0x05, 0x08, 0x09, 0xB4, 0xB6.
struct Constellation {
    uint8_t r00, r01, r05, r08, r09, rb4, rb6;
};
constexpr Constellation kConstellations[] = {
    {0x00, 0x50, 0x87, 0xA2, 0x91, 0x8C, 0x57}, {0x04, 0x50, 0x64, 0x74, 0x96, 0x8C, 0x57},
    {0x08, 0x50, 0x46, 0x43, 0x6A, 0x6A, 0x44}, {0x0C, 0x50, 0x36, 0x34, 0x7E, 0x78, 0x4C},
    {0x10, 0x50, 0x26, 0x23, 0x6B, 0x5C, 0x3C}, {0x14, 0x50, 0x78, 0x8C, 0x96, 0x78, 0x4C},
};

struct RegValue {
    uint8_t reg, value;
};
constexpr RegValue kTda10021Startup[] = {
    {0x28, 0x07}, {0x29, 0x00}, {0x2A, 0x03}, {0x2E, 0x08}, {0x34, 0x80}, {0x1B, 0x31}, {0x03, 0x0A},
    {0x02, 0x23}, {0x3B, 0xFF}, {0x3C, 0x58}, {0x35, 0xFF}, {0x36, 0x00}, {0x0E, 0x23}, {0x12, 0xA1},
    {0x2B, 0x11}, {0x06, 0x77}, {0x1C, 0x30}, {0x07, 0x1A}, {0x0F, 0x68}, {0x2C, 0x0C}, {0x30, 0x00},
    {0x31, 0x50}, {0x32, 0x80}, {0x37, 0x00}, {0x38, 0x04}, {0x2D, 0xF5}, {0x20, 0x62}, {0x10, 0xB8},
    {0x00, 0x6B}, {0x01, 0x50}, {0x04, 0x02}, {0x05, 0x46}, {0x08, 0x43}, {0x09, 0x6A},
};

// Kind 1 start-up: values by constellation code 0..4.
using ByCode = std::array<uint8_t, 5>;

}  // namespace

TunerBytes CableTunerBytes(int tuner_kind, uint32_t frequency_khz) {
    const TunerKind& t = kTunerKinds[std::clamp(tuner_kind, 0, 4)];
    uint8_t band = t.bands[2].band;
    for (const Band& b : t.bands) {
        if (frequency_khz <= b.up_to) {
            band = b.band;
            break;
        }
    }
    if (tuner_kind == 4 && frequency_khz > 157000 && frequency_khz <= 164000) band = 0x02;
    if (tuner_kind == 4 && frequency_khz > 442000 && frequency_khz <= 450000) band = 0x04;
    const auto n = uint16_t((uint64_t(frequency_khz) + t.if_khz) * 64 / 4000);
    return {n, t.control, band};
}

bool CableSymbolRate(uint32_t s, bool round_to_nearest, bool tenths_ratio, SymbolRateSetting& out) {
    if (s == 0) return false;
    // Kind 2 works its ratio out as 57840 / (S / 10), S below 10 taken as 10.
    const uint32_t r = tenths_ratio ? 57840 / (std::max<uint32_t>(s, 10) / 10) : 578400 / s;
    struct Step {
        uint32_t up_to;
        uint32_t flag_above;
    };
    constexpr Step kSteps[] = {{159, 122}, {319, 245}, {639, 491}, {1279, 983}};
    int c = -1;
    for (int i = 0; i < 4; ++i) {
        if (r <= kSteps[i].up_to) {
            c = i;
            out.flag = r > kSteps[i].flag_above;
            break;
        }
    }
    if (c < 0) return false;  // below about 452 kS/s: no decimation fits
    out.decimation = c;
    const uint64_t scaled = (uint64_t(s) << c << 24);
    out.word = uint32_t(round_to_nearest ? (scaled + kSystemClockKhz / 2) / kSystemClockKhz
                                         : scaled / kSystemClockKhz);
    out.r0d = uint8_t(std::min<uint64_t>(255, (uint64_t(1) << (4 - c)) * kSystemClockKhz / s));
    return true;
}

struct CableTuner::Impl {
    explicit Impl(platform::Clock& c) : clock(c) {
        try {
            mutex = std::make_unique<platform::NamedMutex>(kDriverMutexName);
        } catch (const std::exception& e) {
            platform::DebugPrintf("Feltra: no driver mutex: %s\n", e.what());
        }
    }

    // ---- timing ----
    void Wait(int ms) {
        if (ms > 0) clock.SleepFor(std::chrono::milliseconds(ms));
    }

    // ---- register access; every failed transfer sets the failure flag ----
    bool Transfer(int32_t result) {
        if (result == 0) failed = true;
        return result != 0;
    }
    bool Raw(uint8_t address, std::vector<uint8_t> bytes) {
        return Transfer(I2cWrite(address, bytes.data(), uint32_t(bytes.size())));
    }
    bool Write(uint8_t reg, std::vector<uint8_t> values) {
        values.insert(values.begin(), reg);
        if (hw.kind == QamKind::Kind2) values.insert(values.begin(), 0x00);
        return Raw(hw.demod_address, std::move(values));
    }
    bool Read(uint8_t reg, uint8_t& value) { return ReadAt(hw.kind, hw.demod_address, reg, value); }
    bool ReadAt(QamKind kind, uint8_t address, uint8_t reg, uint8_t& value) {
        std::vector<uint8_t> index{reg};
        if (kind == QamKind::Kind2) index.insert(index.begin(), 0x00);
        if (!Raw(address, index)) return false;
        if (kind == QamKind::Tda10021 || kind == QamKind::Tda10023) Wait(10);
        uint8_t v = value;
        if (!Transfer(I2cRead(address, &v, 1))) return false;
        value = v;
        return true;
    }
    bool Modify(uint8_t reg, uint8_t keep, uint8_t set) {
        uint8_t v = 0;
        if (!Read(reg, v)) return false;
        return Write(reg, {uint8_t((v & keep) | set)});
    }

    // ---- detection ----
    bool Detect() {
        for (int round = 0; round < kProbeRounds; ++round) {
            failed = false;
            uint8_t id = 0;
            if (ReadAt(QamKind::Tda10021, 0x18, 0x1A, id) && (id == 0x7C || id == 0x7D)) {
                hw = {id == 0x7C ? QamKind::Tda10021 : QamKind::Tda10023, 0x18, 4, 0xC0};
            } else if (Raw(0x38, {0x86, 0xC0, 0x63})) {
                uint8_t status = 0;
                const bool at_c0 = I2cRead(0xC0, &status, 1) != 0;
                hw = {QamKind::Kind1, 0x38, at_c0 ? 0 : 2, uint8_t(at_c0 ? 0xC0 : 0xC2)};
                if (!at_c0) return true;
            } else if (id = 0; ReadAt(QamKind::Kind2, 0x10, 0x1A, id) && id == 0x7B) {
                hw = {QamKind::Kind2, 0x10, 3, 0xC0};
            } else {
                continue;
            }
            if (!ProgramTuner(100000)) hw.tuner_kind = 0;
            failed = false;
            return true;
        }
        hw = {};
        return false;
    }
    bool EnsureDetected() { return hw.kind != QamKind::None || Detect(); }

    // ---- tuner ----
    void OpenGate() {
        switch (hw.kind) {
            case QamKind::Tda10021:
            case QamKind::Kind2: Write(0x0F, {0xC8}); break;
            case QamKind::Tda10023: Modify(0x0F, 0x7F, 0x80); break;
            case QamKind::Kind1: Raw(0x38, {0x86, 0xC0, 0x63}); break;
            case QamKind::None: break;
        }
    }
    void CloseGate() {
        switch (hw.kind) {
            case QamKind::Tda10021:
            case QamKind::Kind2: Write(0x0F, {0x68}); break;
            case QamKind::Tda10023: Modify(0x0F, 0x7F, 0x00); break;
            case QamKind::Kind1:
            case QamKind::None: break;
        }
    }
    bool ProgramTuner(uint32_t f) {
        const TunerBytes b = CableTunerBytes(hw.tuner_kind, f);
        OpenGate();
        Wait(40);
        Wait(50);
        bool acked = false;
        for (int i = 0; i < kTunerWriteAttempts && !acked; ++i) {
            const uint8_t bytes[4] = {uint8_t(b.divider >> 8), uint8_t(b.divider & 0xFF), b.control, b.band};
            acked = I2cWrite(hw.tuner_address, bytes, 4) != 0;
        }
        if (!acked) failed = true;
        CloseGate();
        return acked;
    }

    // ---- TDA10021, TDA10023, kind 2 ----
    void WriteList(const RegValue* list, size_t n) {
        for (size_t i = 0; i < n; ++i) Write(list[i].reg, {list[i].value});
    }

    void WriteConstellation(uint32_t code) {
        const Constellation& c = kConstellations[std::min<uint32_t>(code, 5)];
        Modify(0x00, 0xE3, c.r00);
        if (hw.kind == QamKind::Tda10023) {
            uint8_t r2e = 0;
            Read(0x2E, r2e);
            Write(0x01, {(r2e & 0x20) != 0 ? c.r01 : c.rb4});
        } else {
            Write(0x01, {c.r01});
        }
        const bool tda10021_qam128 = hw.kind != QamKind::Tda10023 && code == 3;
        Write(0x05, {tda10021_qam128 ? uint8_t(0x30) : c.r05});
        Write(0x08, {tda10021_qam128 ? uint8_t(0x30) : c.r08});
        Write(0x09, {c.r09});
        if (hw.kind == QamKind::Tda10023) {
            Write(0xB4, {c.rb4});
            Write(0xB6, {c.rb6});
        }
    }

    bool WriteSymbolRate(uint32_t s) {
        SymbolRateSetting sr{};
        if (!CableSymbolRate(s, hw.kind == QamKind::Tda10023, hw.kind == QamKind::Kind2, sr)) return false;
        Modify(0x03, 0x3F, uint8_t(sr.decimation << 6));
        if (hw.kind == QamKind::Tda10023) Modify(0x3D, 0x7F, sr.flag ? 0x80 : 0x00);
        else Modify(0x0E, 0xEF, sr.flag ? 0x10 : 0x00);
        if (hw.kind == QamKind::Tda10021) Write(0x04, {uint8_t(s <= 3000 ? 0x0A : 0x02)});
        Write(0x0A, {uint8_t(sr.word & 0xFF), uint8_t(sr.word >> 8 & 0xFF), uint8_t(sr.word >> 16 & 0x3F)});
        Write(0x0D, {sr.r0d});
        if (hw.kind == QamKind::Tda10021) {
            Modify(0x00, 0xFE, 0x00);
            Modify(0x00, 0xFE, 0x01);
        }
        return true;
    }

    void Tda10023Startup() {
        uint8_t r2a = 0;
        Read(0x2A, r2a);
        r2a = uint8_t(r2a | 0x03);
        Write(0x2A, {r2a});
        Wait(100);
        Write(0x28, {0x07});
        Write(0x29, {0xC0});
        Write(0x00, {0x23});
        Write(0x2A, {uint8_t(r2a & 0xFC)});
        Wait(100);
        Modify(0x1F, 0x7F, 0x00);
        Modify(0x10, 0xFF, 0xC0);
        Write(0x0E, {0x82});
        Modify(0x03, 0xFF, 0x08);
        Modify(0x2E, 0x4F, 0x30);
        Write(0x01, {0x48});
        Modify(0x1E, 0xFF, 0x84);
        const RegValue rest[] = {{0x1B, 0xC8}, {0x3B, 0xFF}, {0x3C, 0x96}, {0x35, 0xFF}, {0x36, 0x00},
                                 {0x06, 0x77}, {0x1C, 0xB0}, {0x04, 0x52}, {0x37, 0xF7}, {0x38, 0xFF},
                                 {0x02, 0x93}, {0x2D, 0xF5}};
        WriteList(rest, std::size(rest));
        Modify(0x12, 0xFF, 0x01);
        Write(0x20, {0x64});
        Modify(0x2C, 0xFF, 0x40);
        Modify(0x2C, 0xFC, 0x00);
        Modify(0x00, 0xFC, 0x02);
    }

    void Kind2Startup() {
        const RegValue first[] = {{0x1E, 0x27}, {0x1B, 0x31}, {0x0F, 0x68}, {0x10, 0xB8}};
        WriteList(first, std::size(first));
        uint8_t r10 = 0;
        Read(0x10, r10);
        const RegValue rest[] = {{0x06, 0x26}, {0x1C, 0x30}, {0x0E, 0x43}, {0x00, 0x69}, {0x02, 0x13},
                                 {0x03, 0x0A}, {0x00, 0x68}, {0x00, 0x69}, {0x02, 0x13}, {0x12, 0xA1},
                                 {0x20, 0x02}, {0x10, 0xB8}, {0x30, 0xA0}, {0x31, 0x90}, {0x32, 0x83},
                                 {0x34, 0x00}};
        WriteList(rest, std::size(rest));
    }

    bool StatusBits(uint8_t& r11) {
        const bool ok = Read(0x11, r11);
        if (hw.kind == QamKind::Tda10021 || hw.kind == QamKind::Kind2) {
            platform::DebugPrintf("GetLock status(TDA10023): REG(0x11) = %x\n", r11);
        }
        return ok;
    }

    bool LockCheck() {
        if (cancel) return false;
        Wait(20);
        uint8_t r11 = 0;
        StatusBits(r11);
        if ((r11 & 0x02) == 0) return false;
        if ((r11 & 0x0E) == 0x0E) return true;
        FlipInversion(hw.kind == QamKind::Tda10023 ? 0x04 : 0x00);
        for (int i = 0; i < 6; ++i) {
            if (cancel) return false;
            Wait(30);
            r11 = 0;
            StatusBits(r11);
            if ((r11 & 0x0E) == 0x0E) return true;
        }
        return false;
    }
    void FlipInversion(uint8_t reg) {
        uint8_t v = 0;
        if (Read(reg, v)) Write(reg, {uint8_t(v ^ 0x20)});
    }

    // ---- kind 1 ----
    void Kind1Startup(uint32_t code, bool second_round) {
        const size_t q = std::min<uint32_t>(code, 4);
        auto by = [q](const ByCode& v) { return v[q]; };
        Write(0x80, {0x01});
        Wait(10);
        Write(0x80, {0x00});
        Write(0x81, {0x01});
        Wait(10);
        Write(0x81, {0x00});
        Wait(10);
        Write(0x00, {by({0x08, 0x18, 0x48, 0x29, 0x39}), by({0x58, 0x58, 0x58, 0x89, 0x69}), 0x00, 0x00, 0x00});
        Write(0x07, {0x00, 0x00});
        uint8_t r00 = 0;
        Read(0x00, r00);
        Write(0x20, {by({0x55, 0x55, 0x00, 0xEF, 0xEF}), by({0x41, 0x41, 0x40, 0x3E, 0x3E}), 0x00, 0x00, 0x40, 0x08});
        Write(0x30, {0xFF, 0x65, 0xFF, 0x00, 0x29, 0x65, 0x80, 0x70});
        Write(0x40, {by({0x1A, 0x1A, 0x1A, 0x18, 0x1A}), by({0xFF, 0xF6, 0xF1, 0xFF, 0xFF}),
                     by({0x3B, 0x3B, 0x33, 0x33, 0x33}), 0x40, by({0x10, 0x10, 0xFF, 0xC4, 0xFF}), 0x00, 0x00});
        Write(0x49, {by({0x27, 0x27, 0x04, 0x09, 0x04}), 0xFF, 0x7F});
        Write(0x52, {0x30, by({0x06, 0x06, 0x06, 0x08, 0x06})});
        Write(0x59, {by({0x06, 0x06, 0x06, 0x08, 0x06}), 0x5E, 0x04});
        Write(0x69, {0x0F});
        Write(0x68, {0xC4});
        Write(0x67, {0x8A});
        Write(0x66, {0xFC});
        Write(0x60, {by({0x10, 0x05, 0x13, 0x1C, 0x13}), by({0x46, 0x46, 0x49, 0x59, 0x49}),
                     by({0x0B, 0x05, 0x0B, 0x0B, 0x0B}), 0x00, 0x00, 0x00, 0xFC, 0x8A, 0xC4, 0x0F, 0x03, 0x00});
        Write(0x70, {0xFF, 0x04, 0x00, 0x00, 0x00});
        Write(0x80, {0x20, 0x00, 0x00, uint8_t(second_round ? 0x08 : 0x00), 0x04, 0xA2, 0x40, 0x63, 0x00, 0x00});
        Write(0x90, {0x01, 0x00});
        Write(0xA0, {0x85, 0x00, 0x00});
        Write(0xB0, {0x91, 0x0B});
        Write(0xC0, {0x49, 0x30, 0x09});
        Write(0xD0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        Write(0xDE, {0x00, 0x01});
    }

    void Kind1SymbolRate(uint32_t s, uint32_t code) {
        const auto rate = uint32_t(std::llround(4294967296.0 * s / 28920.0));
        Write(0x55, {uint8_t(rate), uint8_t(rate >> 8), uint8_t(rate >> 16), uint8_t(rate >> 24)});
        Wait(10);
        Write(0x43, {0x10});
        const uint32_t inv = uint32_t((uint64_t(1) << 28) * 100 / s) ^ 0x0FFFFFFF;
        Write(0x66, {uint8_t(inv), uint8_t(inv >> 8), uint8_t(inv >> 16), uint8_t(inv >> 24)});
        double x = 0;
        if (code == 1 || code == 3) x = 1;
        else if (code == 0 || code == 2 || code == 4) x = s / 2000.0;
        Write(0x60, {uint8_t(std::llround(268435456.0 * x / (double(s) * s)))});
    }

    bool Kind1Locked() {
        uint8_t v = 0;
        return Read(0x85, v) && (v & 0x01) != 0;
    }

    bool Kind1Lock(uint32_t s, uint32_t code) {
        for (int round = 0; round < 2; ++round) {
            Kind1Startup(code, round == 1);
            Kind1SymbolRate(s, code);
            for (int i = 0; i < 50; ++i) {
                if (Kind1Locked()) return true;
                if (cancel) return false;
                Wait(10);
            }
            if (cancel) return false;
        }
        return false;
    }

    // ---- the exports ----
    int LockTuner(uint32_t frequency, int32_t symbol_rate, uint32_t constellation) {
        if (!EnsureDetected()) return 0;
        WriteBridgeControl(kStreamControl, 0);
        locked = false;
        failed = false;
        cancel = false;
        lock_result = false;
        const uint32_t f = frequency / 100 * 100;
        // A symbol rate no decimation covers (below about 452 kS/s, zero or negative) is not
        // programmed: the attempt ends unlocked.
        SymbolRateSetting probe{};
        if (symbol_rate <= 0 || (hw.kind != QamKind::Kind1 &&
                                 !CableSymbolRate(uint32_t(symbol_rate), false, hw.kind == QamKind::Kind2, probe))) {
            return 1;
        }
        const auto s = uint32_t(symbol_rate);
        if (!ProgramTuner(f)) return 0;
        Wait(5);
        switch (hw.kind) {
            case QamKind::Tda10021:
                WriteList(kTda10021Startup, std::size(kTda10021Startup));
                WriteConstellation(constellation);
                WriteSymbolRate(s);
                if (cancel) break;
                Wait(20);
                lock_result = LockCheck();
                break;
            case QamKind::Tda10023:
                Tda10023Startup();
                WriteConstellation(constellation);
                WriteConstellation(constellation);
                Wait(1000);
                WriteSymbolRate(s);
                if (cancel) break;
                Wait(20);
                lock_result = LockCheck();
                break;
            case QamKind::Kind2:
                Kind2Startup();
                WriteConstellation(constellation);
                WriteSymbolRate(s);
                if (cancel) break;
                Wait(20);
                lock_result = LockCheck();
                break;
            case QamKind::Kind1:
                lock_result = Kind1Lock(s, constellation);
                break;
            case QamKind::None:
                break;
        }
        return failed ? 0 : 1;
    }

    bool ReadLock() {
        const bool before = failed;
        failed = false;
        bool ok = false;
        if (hw.kind == QamKind::Kind1) {
            ok = Kind1Locked();
        } else {
            uint8_t r11 = 0;
            ok = StatusBits(r11) && (r11 & 0x0E) == 0x0E;
        }
        if (failed) ok = false;
        failed = failed || before;
        return ok;
    }

    void SetHold(bool hold) {
        uint32_t value = 0;
        ReadBridgeRegister(kHoldRegister, &value);
        const uint32_t want = (value & kHoldKeep) | (hold ? 1u : 0u);
        for (int i = 0; i < kHoldVerifyReads; ++i) {
            WriteBridgeRegister(kHoldRegister, want);
            uint32_t back = 0;
            ReadBridgeRegister(kHoldRegister, &back);
            if (back == want) break;
        }
    }

    int GetLockStatus() {
        if (!EnsureDetected()) return 0;
        const bool now = ReadLock();
        if (now && !locked) {
            SetHold(false);
            WriteBridgeControl(kStreamControl, 0);
            PrepareStreamCapture();
            WriteBridgeControl(kStreamControl, 1);
        } else if (!now && locked) {
            SetHold(true);
            WriteBridgeControl(kStreamControl, 0);
        }
        locked = now;
        return now ? 1 : 0;
    }

    uint8_t GetSignalStrength() {
        if (!EnsureDetected() || !locked) return 0;
        failed = false;
        uint8_t value = 0;
        if (hw.kind == QamKind::Kind1) {
            uint8_t lo = 0, hi = 0;
            Read(0x41, lo);
            Read(0x42, hi);
            value = uint8_t(((hi & 0x03) << 8 | lo) / 4);
        } else if (hw.kind == QamKind::Tda10023) {
            uint8_t r11 = 0, r17 = 0;
            Read(0x11, r11);
            Read(0x17, r17);
            value = (r11 & 0x08) != 0 ? uint8_t(255 - ((25500 - r17 * 100) >> 8)) : 255;
        } else {
            uint8_t r17 = 0;
            Read(0x17, r17);
            value = uint8_t(255 - r17);
        }
        if (failed) return last_strength;
        last_strength = value;
        return value;
    }

    // Mean of `n` readings of register 0x18; false on a failed read.
    bool MeanOf18(int n, int& mean) {
        int sum = 0;
        for (int i = 0; i < n; ++i) {
            uint8_t v = 0;
            if (!Read(0x18, v)) return false;
            sum += v;
        }
        mean = sum / n;
        return true;
    }

    uint8_t Kind2Quality() {
        int mean = 0;
        if (!MeanOf18(10, mean)) return 0;
        mean = std::clamp(mean, 10, 60);
        // 256 - (mean - 10) * 256 / 50 in a byte would wrap the best reading to 0; it is held at
        // 255 instead.
        return uint8_t(std::min(255, 256 - (mean - 10) * 256 / 50));
    }

    uint8_t GetSignalQuality() {
        if (!EnsureDetected() || !locked) return 0;
        failed = false;
        if (hw.kind == QamKind::Kind2) return Kind2Quality();
        if (hw.kind == QamKind::Kind1) {
            int64_t sum = 0;
            int reads = 0;
            for (int i = 0; i < 10; ++i) {
                if (!Kind1Locked()) break;
                uint8_t lo = 0, hi = 0;
                if (!Read(0x07, lo) || !Read(0x08, hi)) return 0;
                sum += hi << 8 | lo;
                ++reads;
            }
            if (reads == 0 || sum == 0) return 0;
            const double mean = double(sum) / reads;
            const double db = std::clamp(-22.3 * std::log10(mean / 95000.0), 19.0, 35.0);
            return uint8_t((db - 19.0) * 255.0 / 16.0);
        }
        int mean = 0;
        if (!MeanOf18(5, mean)) return 0;
        mean = std::clamp(mean, 5, 75);
        return uint8_t(255 - (mean - 5) * 255 / 70);
    }

    uint8_t GetSNR() {
        if (!EnsureDetected()) return 0;
        failed = false;
        if (hw.kind == QamKind::Kind1) return 0;
        if (hw.kind == QamKind::Kind2) return Kind2Quality();
        int mean = 0;
        if (!MeanOf18(10, mean)) return 0;
        return uint8_t(100 - std::min(100, mean));
    }

    int GetBER() {
        if (!EnsureDetected()) return 0;
        if (ber_calls < kBerSilentCalls) {
            ++ber_calls;
            return 0;
        }
        if (!locked) return 0;
        failed = false;
        int value = 0;
        if (hw.kind == QamKind::Kind1) {
            uint8_t control = 0, lo = 0, hi = 0;
            Read(0xA0, control);
            Read(0xA1, lo);
            Read(0xA2, hi);
            value = int(std::lround((hi << 8 | lo) / 3.3554432));
            if ((control & 0x80) == 0) {
                Write(0xA0, {0x00});
                Write(0xA0, {0x85});
            }
        } else {
            uint8_t b14 = 0, b15 = 0, b16 = 0;
            Read(0x14, b14);
            Read(0x15, b15);
            Read(0x16, b16);
            value = int((uint32_t(b16) << 16 | uint32_t(b15) << 8 | b14) & 0xFFFFF);
        }
        if (failed) return last_ber;
        last_ber = value;
        return value;
    }

    platform::Clock& clock;
    std::unique_ptr<platform::NamedMutex> mutex;
    Detected hw;
    std::atomic<bool> cancel{false};
    bool failed = false;
    std::atomic<bool> locked{false};  // CancelLock clears it from any thread
    bool lock_result = false;
    uint8_t last_strength = 0;
    int last_ber = 0;
    int ber_calls = 0;
};

namespace {

class DriverLock {
public:
    explicit DriverLock(platform::NamedMutex* m) : m_(m) {
        if (m_ != nullptr) m_->lock();
    }
    ~DriverLock() {
        if (m_ != nullptr) m_->unlock();
    }
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;

private:
    platform::NamedMutex* m_;
};

}  // namespace

CableTuner::CableTuner(platform::Clock& clock) : impl_(std::make_unique<Impl>(clock)) {}
CableTuner::~CableTuner() = default;

int CableTuner::LockTuner(uint32_t frequency, int32_t symbol_rate, uint32_t constellation) {
    DriverLock lock(impl_->mutex.get());
    return impl_->LockTuner(frequency, symbol_rate, constellation);
}
int CableTuner::GetLockStatus() {
    DriverLock lock(impl_->mutex.get());
    return impl_->GetLockStatus();
}
uint8_t CableTuner::GetSignalQuality() {
    DriverLock lock(impl_->mutex.get());
    return impl_->GetSignalQuality();
}
int CableTuner::GetBER() {
    DriverLock lock(impl_->mutex.get());
    return impl_->GetBER();
}
uint8_t CableTuner::GetSignalStrength() {
    DriverLock lock(impl_->mutex.get());
    return impl_->GetSignalStrength();
}
void CableTuner::CancelLock() {
    impl_->locked = false;
    impl_->cancel = true;
}
uint8_t CableTuner::GetSNR() {
    DriverLock lock(impl_->mutex.get());
    return impl_->GetSNR();
}
Detected CableTuner::Hardware() const {
    DriverLock lock(impl_->mutex.get());
    return impl_->hw;
}

}  // namespace cabletuner
