#pragma once
// The Common Interface controller (I2C 0x80) and the bridge's access port (register 0x1C) in
// front of the module slot.
//
// Controller registers: 0x00 bit 0 card present (read), bits 2-3 access mode (00 attribute
// memory, 01 I/O), bits 5-6 stream routing, bit 7 reset (a write with it set resets the module);
// 0x1A bit 2 clear = card ready. Other registers keep what is written.
// Access port: bit 31 busy; 0x03000000 | address << 8 reads a byte into the low byte;
// 0x02000000 | address << 8 | byte writes one. Without a module, reads give 0xFF.

#include <cstdint>
#include <memory>

#include "board_sim/cam.h"
#include "i2c_device.h"

namespace board_sim {

class CiController final : public RegisterDevice {
public:
    void Plug(std::shared_ptr<CamModel> cam) { cam_ = std::move(cam); }
    const std::shared_ptr<CamModel>& cam() const { return cam_; }

    void WritePort(uint32_t command);
    // Shows the busy bit for as many reads after a command as the module asks.
    uint32_t ReadPort();
    // Register 0x00 bits 5 and 6 both set: the transport stream passes through the module.
    bool Routed() const { return (regs_[0x00] & 0x60) == 0x60; }

protected:
    void WriteRegister(uint8_t reg, uint8_t value) override;
    uint8_t ReadRegister(uint8_t reg) override;

private:
    std::shared_ptr<CamModel> cam_;
    uint32_t port_ = 0;
    int busy_reads_ = 0;
};

}  // namespace board_sim
