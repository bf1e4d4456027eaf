#include "tuners.h"

#include <array>
#include <memory>

namespace board_sim {

namespace {

uint8_t StatusByte(bool locked) { return locked ? 0x40 : 0x00; }

// Four-byte satellite tuner: divider in bytes 0-1 (bits 15-16 in byte 2 bits 5-6), control byte
// (bit 7 always set) and band byte.
class FourByteSatTuner final : public Tuner {
public:
    struct Model {
        int step_khz;
        int64_t synth_min_khz, synth_max_khz;  // synthesiser range
        int64_t input_offset_khz;              // synthesiser minus input frequency
        bool divider_high_bits;                // byte 2 bits 5-6 carry divider bits 15-16
    };
    explicit FourByteSatTuner(Model m) : m_(m) {}

    bool Write(std::span<const uint8_t> b) override {
        if (b.size() == 1) return true;  // presence probe
        if (b.size() < 4) return true;
        ++writes_;
        int64_t n = int64_t(b[0] & 0x7F) << 8 | b[1];
        if (m_.divider_high_bits) n |= int64_t(b[2] & 0x60) << 10;
        const int64_t synth = n * m_.step_khz;
        locked_ = (b[2] & 0x80) != 0 && synth >= m_.synth_min_khz && synth <= m_.synth_max_khz;
        input_ = synth - m_.input_offset_khz;
        return true;
    }
    bool Read(std::span<uint8_t> buffer) override {
        for (uint8_t& x : buffer) x = StatusByte(locked_);
        return true;
    }
    std::optional<int64_t> Tuned() const override {
        return locked_ ? std::optional<int64_t>(input_) : std::nullopt;
    }

private:
    Model m_;
    bool locked_ = false;
    int64_t input_ = 0;
};

class Kind2SatTuner final : public Tuner {
public:
    bool Write(std::span<const uint8_t> b) override {
        if (b.size() == 1) return true;
        if (b.size() < 4) return true;
        ++writes_;
        const int64_t f = (int64_t(b[2]) << 8 | b[3]) * 500;
        locked_ = b[0] == 0x19 && f >= 900000 && f <= 2250000;
        input_ = f;
        return true;
    }
    bool Read(std::span<uint8_t> buffer) override {
        for (uint8_t& x : buffer) x = StatusByte(locked_);
        return true;
    }
    std::optional<int64_t> Tuned() const override {
        return locked_ ? std::optional<int64_t>(input_) : std::nullopt;
    }

private:
    bool locked_ = false;
    int64_t input_ = 0;
};

// Cable tuners: 62.5 kHz steps above the intermediate frequency; a band byte that does not cover
// the frequency leaves the PLL unlocked. Band ranges overlap where a tuner's bands overlap.
struct BandRange {
    uint8_t band;
    int64_t from_khz, to_khz;
};
struct CableTunerModel {
    uint8_t control;
    int64_t if_khz;
    std::array<BandRange, 3> bands;
};

constexpr int64_t kCableMin = 44000, kCableMax = 870000;
constexpr std::array<CableTunerModel, 5> kCableTuners{{
    {0xCE, 36125, {{{0x01, kCableMin, 178000}, {0x02, 178001, 458000}, {0x04, 458001, kCableMax}}}},
    {0x8E, 36125, {{{0x02, kCableMin, 145000}, {0x01, 145001, 420000}, {0x04, 420001, kCableMax}}}},
    {0x8E, 36125, {{{0x02, kCableMin, 147000}, {0x01, 147001, 430000}, {0x04, 430001, kCableMax}}}},
    {0xCE, 36125, {{{0xA1, kCableMin, 160250}, {0x92, 160251, 447250}, {0x34, 447251, kCableMax}}}},
    // Kind 4's bands overlap between 157 and 164 MHz and between 442 and 450 MHz.
    {0xCE, 36150, {{{0x01, kCableMin, 164000}, {0x02, 157001, 450000}, {0x04, 442001, kCableMax}}}},
}};

class CableTuner final : public Tuner {
public:
    explicit CableTuner(const CableTunerModel& m) : m_(m) {}
    bool Write(std::span<const uint8_t> b) override {
        if (b.size() < 4) return true;
        ++writes_;
        const int64_t n = int64_t(b[0] & 0x7F) << 8 | b[1];
        input_ = n * 4000 / 64 - m_.if_khz;
        locked_ = false;
        if (b[2] != m_.control) return true;
        for (const BandRange& r : m_.bands) {
            if (b[3] == r.band && input_ >= r.from_khz && input_ <= r.to_khz) locked_ = true;
        }
        return true;
    }
    bool Read(std::span<uint8_t> buffer) override {
        for (uint8_t& x : buffer) x = StatusByte(locked_);
        return true;
    }
    std::optional<int64_t> Tuned() const override {
        return locked_ ? std::optional<int64_t>(input_) : std::nullopt;
    }

private:
    CableTunerModel m_;
    bool locked_ = false;
    int64_t input_ = 0;
};

}  // namespace

std::unique_ptr<Tuner> MakeSatTuner(SatTunerVariant variant) {
    using M = FourByteSatTuner::Model;
    switch (variant) {
        case SatTunerVariant::Standard:
            return std::make_unique<FourByteSatTuner>(M{125, 900000, 3100000, 0, true});
        case SatTunerVariant::StandardOffset:
            return std::make_unique<FourByteSatTuner>(M{125, 1379500, 3100000, 479500, true});
        case SatTunerVariant::FineStep:
            return std::make_unique<FourByteSatTuner>(M{500, 950000, 2150000, 0, false});
        case SatTunerVariant::Fallback:
            return std::make_unique<FourByteSatTuner>(M{125, 900000, 2250000, 0, true});
    }
    return nullptr;
}

std::unique_ptr<Tuner> MakeKind2SatTuner() { return std::make_unique<Kind2SatTuner>(); }

std::unique_ptr<Tuner> MakeCableTuner(int tuner_kind) {
    if (tuner_kind < 0 || tuner_kind >= int(kCableTuners.size())) return nullptr;
    return std::make_unique<CableTuner>(kCableTuners[size_t(tuner_kind)]);
}

}  // namespace board_sim
