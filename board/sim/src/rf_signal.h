#pragma once
// What reaches the demodulators' inputs, and what they drive onto the LNB cable.

#include <cstdint>
#include <optional>
#include <vector>

namespace board_sim {

// A carrier at the satellite tuner's input (after the LNB), in intermediate frequency.
struct SatCarrier {
    int64_t if_khz = 0;
    uint32_t symbol_rate_ksps = 0;
    bool inverted = false;
    int level_percent = 0;
    int quality_percent = 0;
    int satellite = -1;
    int transponder = -1;
};

class SatInput {
public:
    virtual ~SatInput() = default;
    // The carriers the LNB delivers with the demodulator's tone in state `tone_on`.
    virtual std::vector<SatCarrier> Carriers(bool tone_on) const = 0;
};

struct CableCarrier {
    int64_t frequency_khz = 0;
    uint32_t symbol_rate_ksps = 0;
    int constellation = 0;
    bool inverted = false;
    int level_percent = 0;
    int quality_percent = 0;
    int channel = -1;
};

class CableInput {
public:
    virtual ~CableInput() = default;
    virtual std::vector<CableCarrier> Channels() const = 0;
};

// The LNB cable as the demodulator drives it.
class DiseqcLine {
public:
    virtual ~DiseqcLine() = default;
    virtual void Message(std::vector<uint8_t> bytes) = 0;
    virtual void Burst(bool b) = 0;
    // The 22 kHz tone switched; a demodulator without a DiSEqC encoder signals bits this way.
    virtual void ToneEdge(bool on) = 0;
};

// The carrier of `carriers` nearest to `centre_khz`; nullptr for none.
template <typename C>
const C* Nearest(const std::vector<C>& carriers, int64_t centre_khz, int64_t C::*where) {
    const C* best = nullptr;
    int64_t best_distance = 0;
    for (const C& c : carriers) {
        const int64_t d = c.*where > centre_khz ? c.*where - centre_khz : centre_khz - c.*where;
        if (best == nullptr || d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    return best;
}

// True when `programmed` is within 1 % of `actual` (a demodulator's timing loop pull-in).
inline bool SymbolRateMatches(double programmed, uint32_t actual) {
    const double a = actual;
    return a > 0 && programmed > a * 0.99 && programmed < a * 1.01;
}

}  // namespace board_sim
