// The tuners behind kinds 1 and 3: standard (125 kHz) and fine-step (500 kHz) programming.

#include "demod.h"

namespace sattuner {

namespace {

// Control byte, band byte inside and outside the low band, and the band limit, by tuner.
struct StandardBytes {
    uint8_t control;
    uint8_t band_low;
    uint8_t band_high;
    int64_t limit_khz;
};
constexpr StandardBytes kTunerC0{0x95, 0x8E, 0x80, 1450000};
constexpr StandardBytes kTunerC2{0x84, 0x10, 0x00, 1530500};
constexpr StandardBytes kFallback{0x8E, 0x86, 0x84, 1450000};
constexpr uint8_t kFallbackParkControl = 0x86;

const StandardBytes& BytesFor(const Detected& hw) {
    if (hw.variant == TunerVariant::Fallback) return kFallback;
    return hw.tuner_address == 0xC2 ? kTunerC2 : kTunerC0;
}

constexpr int kStandardWrites = 4;
constexpr int kParkWrites = 5;

// Fine-step band (byte 3 bits 5-7) and divider flag (byte 3 bit 1) by frequency.
struct FineBand {
    int64_t below_khz;
    uint8_t band;
    uint8_t flag;
};
constexpr FineBand kFineBands[] = {
    {1065000, 6, 1}, {1170000, 7, 1}, {1300000, 1, 0}, {1445000, 2, 0},
    {1607000, 3, 0}, {1778000, 4, 0}, {1942000, 5, 0}, {INT64_MAX, 6, 0},
};

// Fine-step filter bits of bytes 2 and 3 by symbol rate (from the rate up).
struct FineFilter {
    uint32_t from;
    uint8_t byte2;
    uint8_t byte3;
};
constexpr FineFilter kFineFilters[] = {
    {39000, 0x10, 0x0C}, {35000, 0x00, 0x0C}, {30000, 0x18, 0x04}, {26000, 0x08, 0x04},
    {23000, 0x10, 0x04}, {21000, 0x00, 0x04}, {19000, 0x18, 0x08}, {18000, 0x08, 0x08},
    {17000, 0x10, 0x08}, {16000, 0x00, 0x08}, {0, 0x18, 0x00},
};

}  // namespace

void Pll::WriteThrough(const std::array<uint8_t, 4>& bytes) {
    demod_.OpenPassThrough();
    WriteBytes(hw_.tuner_address, {bytes.begin(), bytes.end()});
    demod_.ClosePassThrough();
}

bool Pll::StatusLocked() {
    uint8_t status = 0;
    demod_.OpenPassThrough();
    ReadStatusByte(hw_.tuner_address, status);
    demod_.ClosePassThrough();
    return (status & 0x40) != 0;
}

bool Pll::WriteAndCheck(const std::array<uint8_t, 4>& bytes) {
    WriteThrough(bytes);
    pace_.Wait(10);
    return StatusLocked();
}

bool Pll::ProgramStandard(int64_t if_khz) {
    const StandardBytes& b = BytesFor(hw_);
    const auto n = uint32_t((if_khz + hw_.correction_khz + 62) / 125);
    const uint8_t band = if_khz >= 900000 && if_khz < b.limit_khz ? b.band_low : b.band_high;
    const std::array<uint8_t, 4> bytes{uint8_t(n >> 8 & 0x7F), uint8_t(n & 0xFF),
                                       uint8_t((b.control & 0x9F) | (n >> 10 & 0xE0)), band};
    for (int i = 0; i < kStandardWrites; ++i) {
        if (WriteAndCheck(bytes)) return true;
    }
    return false;
}

int64_t Pll::ProgramFineStep(int64_t f_khz, uint32_t symbol_rate, bool* locked) {
    uint8_t byte2 = 0xE5, byte3 = 0x00;
    for (const FineBand& fb : kFineBands) {
        if (f_khz < fb.below_khz) {
            byte3 = uint8_t((byte3 & 0x1D) | fb.band << 5 | fb.flag << 1);
            break;
        }
    }
    for (const FineFilter& ff : kFineFilters) {
        if (symbol_rate >= ff.from) {
            byte2 = uint8_t((byte2 & 0xE5) | ff.byte2);
            byte3 = uint8_t((byte3 & 0xF3) | ff.byte3);
            break;
        }
    }
    const auto n = uint32_t((f_khz + 250) / 500);
    const uint8_t b0 = uint8_t(n >> 8 & 0x7F), b1 = uint8_t(n & 0xFF);
    WriteThrough({b0, b1, uint8_t(byte2 & 0xE3), uint8_t(byte3 & 0xF3)});
    pace_.Wait(10);
    WriteThrough({b0, b1, uint8_t((byte2 & 0xE3) | 0x04), uint8_t(byte3 & 0xF3)});
    pace_.Wait(10);
    WriteThrough({b0, b1, byte2, byte3});
    pace_.Wait(30);
    const bool ok = StatusLocked();
    if (locked != nullptr) *locked = ok;
    return int64_t(n) * 500;
}

void Pll::Park() {
    if (hw_.variant == TunerVariant::FineStep) {
        ProgramFineStep(1000000, 30000, nullptr);
        return;
    }
    const uint8_t control =
        hw_.variant == TunerVariant::Fallback ? kFallbackParkControl : BytesFor(hw_).control;
    for (int i = 0; i < kParkWrites; ++i) {
        if (WriteAndCheck({0x2A, 0x30, control, 0x8E})) return;
    }
}

}  // namespace sattuner
