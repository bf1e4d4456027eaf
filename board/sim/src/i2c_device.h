#pragma once
// A device on the card's I2C bus and the register-file form most of them share.

#include <array>
#include <cstdint>
#include <span>

namespace board_sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // One write transfer; false when the device does not acknowledge it.
    virtual bool Write(std::span<const uint8_t> bytes) = 0;
    // One read transfer.
    virtual bool Read(std::span<uint8_t> buffer) = 0;
};

// A register device: the first byte of a write is the register index, the rest go to consecutive
// registers; a read continues from the index. Reads and writes of one register may mean different
// things (status versus control), which subclasses express by overriding the two hooks.
class RegisterDevice : public I2cDevice {
public:
    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> buffer) override;

    uint8_t Written(uint8_t reg) const { return regs_[reg]; }

protected:
    virtual void WriteRegister(uint8_t reg, uint8_t value) { regs_[reg] = value; }
    virtual uint8_t ReadRegister(uint8_t reg) { return regs_[reg]; }

    std::array<uint8_t, 256> regs_{};
    uint8_t index_ = 0;
};

// Little helpers for multi-byte register values.
inline uint32_t Be24(const std::array<uint8_t, 256>& r, uint8_t at) {
    return uint32_t{r[at]} << 16 | uint32_t{r[uint8_t(at + 1)]} << 8 | r[uint8_t(at + 2)];
}

}  // namespace board_sim
