#pragma once
// The plug point of the Common Interface slot: a conditional-access module model plugs in here.
// The card's CI controller (I2C 0x80) and the bridge's access port (register 0x1C) reach the
// module only through this interface. Calls come with the card's lock held, one at a time.

#include <cstdint>
#include <vector>

namespace board_sim {

class CamModel {
public:
    virtual ~CamModel() = default;
    // The reset line was pulsed.
    virtual void Reset() = 0;
    // The module has finished its start-up and answers.
    virtual bool Ready() const = 0;
    virtual uint8_t ReadAttribute(uint16_t address) = 0;
    virtual void WriteAttribute(uint16_t address, uint8_t value) = 0;
    // I/O registers 0..3 (data, command/status, size low, size high).
    virtual uint8_t ReadIo(uint8_t reg) = 0;
    virtual void WriteIo(uint8_t reg, uint8_t value) = 0;
    // Access-port reads that show the busy bit after each command (a slow module interface).
    virtual int PortBusyReads() const { return 0; }
    // PIDs whose packets leave the module in the clear when the stream is routed through it.
    virtual std::vector<uint16_t> DescrambledPids() const { return {}; }
};

}  // namespace board_sim
