#pragma once
// One QPSK demodulator kind: its pass-through, tone, DiSEqC sender, start-up, lock procedure and
// signal readings. The driver core runs the parts common to every kind.

#include <array>
#include <cstdint>
#include <memory>

#include "sattuner/sat_tuner.h"
#include "wire.h"

namespace sattuner {

// The timing class of a symbol rate.
struct Timing {
    int wait_ms = 0;
    int step_khz = 0;
    int positions = 0;
};

// What a lock attempt works with.
struct Attempt {
    int64_t if_khz = 0;
    uint32_t symbol_rate = 0;  // ksymbols/s
    Timing timing;
    int32_t* offset = nullptr;  // the request's offset field: read and written
};

class Pll;

class Demod {
public:
    virtual ~Demod() = default;

    virtual void OpenPassThrough() = 0;
    virtual void ClosePassThrough() = 0;
    virtual void SetTone(bool on) = 0;
    virtual void SendBurst(bool b) = 0;
    virtual void SendSwitch(const std::array<uint8_t, 4>& command) = 0;
    // Kinds 1 and 3: the start-up table written at each attempt (after the tuner is parked).
    virtual void WriteStartup(uint32_t symbol_rate) {}
    // The kind's tuning and search; true when it ended locked (and wrote the offset).
    virtual bool Lock(const Attempt& attempt) = 0;
    // A request outside the tuning ranges: park what needs parking.
    virtual void OutOfRange() {}
    // The lock as GetLockStatus reads it, once.
    virtual bool ReadStatusLock() = 0;
    virtual uint8_t Quality() = 0;
    virtual uint8_t Strength() = 0;
    // Kind 2 leaves the band and polarisation bits of the switch command clear.
    virtual bool SwitchCarriesBandAndPolarisation() const { return true; }
    virtual bool SendsBurst() const { return true; }
};

// Kinds 1 and 3 share the parked tuner, the stepped search and the offset code.
std::unique_ptr<Demod> MakeKind1(const Detected& hw, Pace& pace);
std::unique_ptr<Demod> MakeKind2(const Detected& hw, Pace& pace);
std::unique_ptr<Demod> MakeKind3(const Detected& hw, Pace& pace);

// The kind 2 start-up table, written once at detection.
void WriteKind2Startup(Pace& pace);

// The tuner behind a kind 1 or kind 3 demodulator.
class Pll {
public:
    Pll(const Detected& hw, Demod& demod, Pace& pace) : hw_(hw), demod_(demod), pace_(pace) {}

    // Standard programming (125 kHz steps): up to 4 writes until the PLL locks.
    bool ProgramStandard(int64_t if_khz);
    // Fine-step programming (500 kHz steps); returns the frequency actually set.
    int64_t ProgramFineStep(int64_t f_khz, uint32_t symbol_rate, bool* locked);
    // Parks the tuner at the start of an attempt.
    void Park();
    // One write of four bytes and a status read; true when the PLL reports lock.
    bool WriteAndCheck(const std::array<uint8_t, 4>& bytes);

private:
    void WriteThrough(const std::array<uint8_t, 4>& bytes);
    bool StatusLocked();

    const Detected& hw_;
    Demod& demod_;
    Pace& pace_;
};

// Symbol-rate word of kinds 1 and 3: V = ((S << 16) / clock) * 16 / 1000 * 16.
inline uint32_t SymbolRateWord(uint32_t s, int clock_mhz) {
    return uint32_t((uint64_t(s) << 16) / uint64_t(clock_mhz) * 16 / 1000 * 16);
}

// The steps code of the stepped search: k when k > 0, else 0x80 + (-k & 0xFF).
inline int32_t StepsCode(int k) { return k > 0 ? k : 0x80 + ((-k) & 0xFF); }

// The IF offset of search position i: 0, -1, +1, -2, +2 ... steps.
inline int SearchSteps(int i) { return (i % 2 == 1 ? 1 : -1) * (i / 2); }

}  // namespace sattuner
