// The four QAM demodulator kinds.

#include <algorithm>
#include <cmath>
#include <vector>

#include "demodulator.h"

namespace board_sim {

namespace {

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// The pull-in of the cable demodulators' carrier loop.
constexpr int64_t kCableCaptureKhz = 300;

struct CableAcquisition {
    std::optional<CableCarrier> channel;
    bool carrier = false;   // AGC settled on a channel
    bool timing = false;    // symbol timing locked
    bool locked = false;    // equaliser and frame sync locked
};

CableAcquisition AcquireCable(const CableWiring& w, double symbol_rate_ksps, int constellation,
                              bool inverted) {
    CableAcquisition a;
    const auto f = w.tuner.Tuned();
    if (!f) return a;
    const std::vector<CableCarrier> channels = w.input.Channels();
    const CableCarrier* nearest = Nearest(channels, *f, &CableCarrier::frequency_khz);
    if (nearest == nullptr) return a;
    a.channel = *nearest;
    a.carrier = Abs(a.channel->frequency_khz - *f) <= kCableCaptureKhz;
    a.timing = a.carrier && SymbolRateMatches(symbol_rate_ksps, a.channel->symbol_rate_ksps);
    a.locked = a.timing && constellation == a.channel->constellation &&
               inverted == a.channel->inverted;
    return a;
}

// ---------------------------------------------------------------------------------------------
// TDA10021, TDA10023 and kind 2 share a register map: 0x00 bits 2-4 constellation (bit 5 spectral
// inversion on the TDA10021 and kind 2; the TDA10023 keeps it in 0x04 bit 5); 0x03 bits 6-7
// decimation; 0x0A-0x0C symbol-rate word; 0x0F bit 7 tuner gate; 0x11 status (bit 1 carrier,
// bit 2 timing, bit 3 frame lock); 0x14-0x16 bit-error count; 0x17 AGC; 0x18 mean square error;
// 0x1A identity. Kind 2 is addressed with a leading 0x00 byte.
class TdaFamily final : public Demodulator {
public:
    TdaFamily(QamKind kind, CableWiring w) : kind_(kind), w_(w) {}

    bool Write(std::span<const uint8_t> bytes) override {
        if (kind_ != QamKind::Kind2) return RegisterDevice::Write(bytes);
        if (bytes.empty()) return true;
        if (bytes[0] != 0x00) return false;
        return RegisterDevice::Write(bytes.subspan(1));
    }

    bool GateOpen() const override { return (regs_[0x0F] & 0x80) != 0; }
    std::optional<Lock> Locked() override {
        const CableAcquisition a = Evaluate();
        if (!a.locked) return std::nullopt;
        return Lock{-1, -1, a.channel->channel};
    }

protected:
    uint8_t ReadRegister(uint8_t reg) override {
        switch (reg) {
            case 0x11: {
                const CableAcquisition a = Evaluate();
                return uint8_t((a.carrier ? 0x02 : 0) | (a.timing ? 0x04 : 0) |
                               (a.locked ? 0x08 : 0) | (regs_[0x11] & 0xF1));
            }
            case 0x14:
            case 0x15:
            case 0x16: {
                const CableAcquisition a = Evaluate();
                const uint32_t errors =
                    a.locked ? uint32_t(100 - a.channel->quality_percent) * 10 : 0xFFFFF;
                return uint8_t(errors >> (8 * (reg - 0x14)));
            }
            case 0x17: {
                const CableAcquisition a = Evaluate();
                const int level = a.carrier ? a.channel->level_percent : 0;
                const int agc = level * 255 / 100;
                // The TDA10023 reports the gain itself, the others its complement.
                return uint8_t(kind_ == QamKind::Tda10023 ? agc : 255 - agc);
            }
            case 0x18: {
                const CableAcquisition a = Evaluate();
                const int q = a.locked ? a.channel->quality_percent : 0;
                return uint8_t(kind_ == QamKind::Kind2 ? 60 - q * 50 / 100 : 75 - q * 70 / 100);
            }
            case 0x1A:
                return kind_ == QamKind::Tda10021 ? 0x7C : kind_ == QamKind::Tda10023 ? 0x7D : 0x7B;
            default:
                return regs_[reg];
        }
    }

private:
    CableAcquisition Evaluate() const {
        const int c = regs_[0x03] >> 6;
        const uint32_t w = regs_[0x0A] | uint32_t(regs_[0x0B]) << 8 | uint32_t(regs_[0x0C] & 0x3F) << 16;
        const double s = double(w) * 57840.0 / double(1 << c) / double(1 << 24);
        const bool inverted = kind_ == QamKind::Tda10023 ? (regs_[0x04] & 0x20) != 0
                                                        : (regs_[0x00] & 0x20) != 0;
        return AcquireCable(w_, s, (regs_[0x00] >> 2) & 0x07, inverted);
    }

    QamKind kind_;
    CableWiring w_;
};

// ---------------------------------------------------------------------------------------------
// Kind 1 (0x38). Registers: 0x00 mode (0x08, 0x18, 0x48, 0x29, 0x39 select QAM16 .. QAM256);
// 0x07-0x08 read: noise power (low first); 0x41-0x42 read: 10-bit AGC level; 0x55-0x58 symbol
// rate, 2^32 * S / 28920 (low first); 0x83 bit 3 spectral inversion; 0x85 read: bit 0 lock;
// 0x86 bit 7 tuner gate; 0xA0-0xA2 read: error counter (0xA0 bit 7 set while counting, then
// the 16-bit count, low first).
class QamKind1 final : public Demodulator {
public:
    explicit QamKind1(CableWiring w) : w_(w) {}

    bool GateOpen() const override { return (regs_[0x86] & 0x80) != 0; }
    std::optional<Lock> Locked() override {
        const CableAcquisition a = Evaluate();
        if (!a.locked) return std::nullopt;
        return Lock{-1, -1, a.channel->channel};
    }

protected:
    uint8_t ReadRegister(uint8_t reg) override {
        switch (reg) {
            case 0x07:
            case 0x08: {
                const CableAcquisition a = Evaluate();
                const double db = 19.0 + (a.locked ? a.channel->quality_percent : 0) * 16.0 / 100.0;
                const auto noise = uint16_t(std::lround(95000.0 * std::pow(10.0, -db / 22.3)));
                return reg == 0x07 ? uint8_t(noise & 0xFF) : uint8_t(noise >> 8);
            }
            case 0x41:
            case 0x42: {
                const CableAcquisition a = Evaluate();
                const int level = (a.carrier ? a.channel->level_percent : 0) * 1023 / 100;
                return reg == 0x41 ? uint8_t(level & 0xFF) : uint8_t((level >> 8) & 0x03);
            }
            case 0x85:
                return Evaluate().locked ? 0x01 : 0x00;
            case 0xA0:
                return 0x05;  // count complete
            case 0xA1:
            case 0xA2: {
                const CableAcquisition a = Evaluate();
                const uint16_t errors =
                    a.locked ? uint16_t((100 - a.channel->quality_percent) * 34) : 0xFFFF;
                return reg == 0xA1 ? uint8_t(errors & 0xFF) : uint8_t(errors >> 8);
            }
            default:
                return regs_[reg];
        }
    }

private:
    CableAcquisition Evaluate() const {
        const uint32_t v = regs_[0x55] | uint32_t(regs_[0x56]) << 8 | uint32_t(regs_[0x57]) << 16 |
                           uint32_t(regs_[0x58]) << 24;
        const double s = double(v) * 28920.0 / 4294967296.0;
        int constellation = -1;
        switch (regs_[0x00]) {
            case 0x08: constellation = 0; break;
            case 0x18: constellation = 1; break;
            case 0x48: constellation = 2; break;
            case 0x29: constellation = 3; break;
            case 0x39: constellation = 4; break;
            default: break;
        }
        return AcquireCable(w_, s, constellation, (regs_[0x83] & 0x08) != 0);
    }

    CableWiring w_;
};

}  // namespace

std::unique_ptr<Demodulator> MakeQamDemodulator(QamKind kind, CableWiring wiring) {
    if (kind == QamKind::Kind1) return std::make_unique<QamKind1>(wiring);
    return std::make_unique<TdaFamily>(kind, wiring);
}

}  // namespace board_sim
