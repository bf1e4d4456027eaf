// The slot's physical layer: handle rules, controller access mode and stream routing, and
// single-byte transfers through the bridge's access port.

#include "dorvane/dorvane.h"

#include <atomic>
#include <mutex>

#include "board/kessle.h"
#include "board/wirel.h"
#include "platform/clock.h"
#include "platform/debug.h"

namespace dorvane {
namespace {

// Controller registers and bits.
constexpr uint8_t kRegControl = 0x00, kRegStatus = 0x1A;
// Control register 0x00 bits: present bit 0, mode bits 2 and 3 (00 for attribute, 01 for I/O),
// route bits 5 and 6, reset bit 7. kBitNotReady is a bit of status register 0x1A.
constexpr uint8_t kBitPresent = 0x01, kModeMask = 0x0C, kModeIo = 0x04, kRouteFirst = 0x20,
                  kRouteSecond = 0x40, kBitReset = 0x80, kBitNotReady = 0x04;
// Access port commands and the busy bit.
constexpr uint32_t kPortBusy = 0x80000000u, kPortRead = 0x03000000u, kPortWrite = 0x02000000u;

// The controller set-up: bridge control first, then these (register, value) writes.
constexpr uint32_t kSetupBridgeControlRegister = 0x18, kSetupBridgeControlValue = 0x90;
// Applied in order, each as a two-byte I2C write of register then value to the controller.
constexpr uint8_t kSetupWrites[][2] = {
    {0x1F, 0x80}, {0x1F, 0x00}, {0x18, 0xC0}, {0x17, 0x02}, {0x1C, 0x03}, {0x1E, 0x03}, {0x1D, 0x00},
    {0x12, 0x80}, {0x01, 0x00}, {0x02, 0x1C}, {0x03, 0x00}, {0x04, 0x04}, {0x1F, 0x01}, {0x18, 0x01},
};

// Handle 0 is accepted only by DRV_Write.
constexpr int kHandleFirst = 1, kHandleSecond = 2, kHandleNone = 0;

// Unknown forces the next SetMode to go to the controller; Other is never requested but can be
// read back after a reset.
enum class Mode { Unknown, Attribute, Io, Other };

struct State {
    std::mutex open_mutex;  // DRV_Open/DRV_Close only: the transfers are serialised by the caller
    bool first_open = false;
    bool second_open = false;
    // Caches the controller's mode bits so that consecutive transfers in the same mode skip the
    // I2C round trip. It is reset to Unknown on the first open and after set-up.
    Mode mode = Mode::Unknown;
    std::atomic<platform::Clock*> clock{nullptr};
};

State& Global() {
    static State state;
    return state;
}

platform::Clock& ClockNow() {
    // A null pointer selects the steady clock.
    platform::Clock* c = Global().clock.load();
    return c != nullptr ? *c : platform::SteadyClock::Instance();
}

Mode ModeOf(uint8_t control) {
    // Mode bits 0x08 and 0x0C both map to Other.
    switch (control & kModeMask) {
        case 0x00: return Mode::Attribute;
        case kModeIo: return Mode::Io;
        default: return Mode::Other;
    }
}

bool ReadController(uint8_t reg, uint8_t& value) {
    // Reads one byte; any nonzero board result counts as success.
    return I2cReadRegister(kControllerAddress, reg, &value, 1) != 0;
}

bool WriteController(uint8_t reg, uint8_t value) {
    const uint8_t bytes[2] = {reg, value};
    return I2cWrite(kControllerAddress, bytes, 2) != 0;
}

// Does a read-modify-write that keeps every other control bit. For example, control 0x28 wanting
// I/O becomes (0x28 & ~0x0C) | 0x04 = 0x24. The cache changes only after the write succeeds, so a
// failed switch is retried on the next call.
bool SetMode(Mode wanted) {
    State& s = Global();
    if (s.mode == wanted) return true;
    uint8_t control = 0;
    if (!ReadController(kRegControl, control)) return false;
    control = uint8_t((control & ~kModeMask) | (wanted == Mode::Io ? kModeIo : 0));
    if (!WriteController(kRegControl, control)) return false;
    s.mode = wanted;
    return true;
}

// Waits for the port's busy bit to clear, 10 ms between reads, within the poll limit.
bool WaitPortIdle(uint32_t& value) {
    // At most 50 reads, sleeping 10 ms after each busy one, so about 500 ms in the worst case. A
    // failed bridge read ends the wait at once. value keeps the last word read, so the caller can
    // take its data byte.
    for (int i = 0; i < kBusyPollLimit; ++i) {
        if (ReadBridgeRegister(kAccessPortRegister, &value) == 0) return false;
        if ((value & kPortBusy) == 0) return true;
        ClockNow().SleepFor(platform::Clock::Duration(kBusyPollIntervalMs));
    }
    platform::DebugPrint("Dorvane: access port stays busy\n");
    return false;
}

bool PortRead(uint16_t address, uint8_t& byte) {
    uint32_t value = 0;
    if (!WaitPortIdle(value)) return false;
    // The address goes into bits 8 to 22: address 0x0102 gives command 0x03010200. The write must
    // return exactly 1, unlike reads, which accept any nonzero result.
    if (WriteBridgeRegister(kAccessPortRegister, kPortRead | uint32_t(address & 0x7FFF) << 8) != 1) {
        return false;
    }
    if (!WaitPortIdle(value)) return false;
    // The data is the low byte of the word read once the port went idle after the command.
    byte = uint8_t(value);
    return true;
}

bool PortWrite(uint16_t address, uint8_t byte) {
    uint32_t value = 0;
    if (!WaitPortIdle(value)) return false;
    // Address 0 with byte 0x5A gives 0x0200005A; the transfer counts as done only when the port is
    // idle again.
    if (WriteBridgeRegister(kAccessPortRegister,
                            kPortWrite | ((uint32_t(address) << 8) & 0x7FFFFF) | byte) != 1) {
        return false;
    }
    return WaitPortIdle(value);
}

// The second handle can never transfer, and handle 1 stops working once the first open is closed.
bool TransferHandle(int handle) { return handle == kHandleFirst && Global().first_open; }

int ReadAttribute(DrvAttributeTransfer& t) {
    if (t.buffer == nullptr && t.length != 0) return -1;
    if (!SetMode(Mode::Attribute)) return -1;
    for (uint16_t i = 0; i < t.length; ++i) {
        // Reads every second address: address 0x100 with length 3 reads 0x100, 0x102 and 0x104
        // into buffer[0..2]. On failure the bytes already read stay in the buffer and done is
        // unchanged.
        if (!PortRead(uint16_t(t.address + 2 * i), t.buffer[i])) return -1;
    }
    t.done = t.length;
    return t.length;
}

int WriteAttribute(DrvAttributeTransfer& t) {
    if (t.buffer == nullptr && t.length != 0) return -1;
    if (!SetMode(Mode::Attribute)) return -1;
    for (uint16_t i = 0; i < t.length; ++i) {
        if (!PortWrite(t.address, t.buffer[i])) return -1;
    }
    // done is set only when every byte was written.
    t.done = t.length;
    return t.length;
}

int RegisterIo(DrvRegisterTransfer& t, bool write) {
    // Only registers 0 to 3 are accepted. The register number is the port address, in I/O mode.
    if (t.reg > 3 || t.value == nullptr) return -1;
    if (!SetMode(Mode::Io)) return -1;
    const bool ok = write ? PortWrite(t.reg, *t.value) : PortRead(t.reg, *t.value);
    return ok ? 1 : -1;
}

int Status(DrvSelect& s) {
    uint8_t value = 0;
    // Selector 1 yields 0 or 1 from the present bit, and selector 2 yields 1 when the not-ready
    // bit is clear. Any other selector, or a failed read, leaves s.value unchanged.
    if (s.selector == 1) {
        if (!ReadController(kRegControl, value)) return -1;
        s.value = value & kBitPresent;
        return 1;
    }
    if (s.selector == 2) {
        if (!ReadController(kRegStatus, value)) return -1;
        s.value = (value & kBitNotReady) == 0 ? 1 : 0;
        return 1;
    }
    return -1;
}

int Control(const DrvSelect& s) {
    uint8_t control = 0;
    if (s.selector == 0) {
        if (!ReadController(kRegControl, control)) return -1;
        if (s.value != 0) {
            // A nonzero value clears both route bits in one write.
            return WriteController(kRegControl, uint8_t(control & ~(kRouteFirst | kRouteSecond))) ? 1 : -1;
        }
        // A zero value sets the first route bit and writes it, then adds the second and writes
        // again. If the second write fails, the result is -1 with the first bit left set.
        control |= kRouteFirst;
        if (!WriteController(kRegControl, control)) return -1;
        control |= kRouteSecond;
        return WriteController(kRegControl, control) ? 1 : -1;
    }
    if (s.selector == 2) {
        if (!ReadController(kRegControl, control)) return -1;
        if (s.value == 1) {
            if (!WriteController(kRegControl, uint8_t(control | kBitReset))) return -1;
            // After asserting reset, the control register is read back and the mode cache is set
            // from it, so the next SetMode compares against what the controller now reports.
            if (!ReadController(kRegControl, control)) return -1;
            Global().mode = ModeOf(control);
            return 1;
        }
        return WriteController(kRegControl, uint8_t(control & ~kBitReset)) ? 1 : -1;
    }
    return -1;
}

}  // namespace
}  // namespace dorvane

using namespace dorvane;

// Only the first open resets the mode cache; the second open leaves it.
extern "C" int DRV_Open(const char* /*name*/) {
    State& s = Global();
    std::lock_guard lock(s.open_mutex);
    if (!s.first_open) {
        s.first_open = true;
        s.mode = Mode::Unknown;  // set again before the first transfer that needs it
        return kHandleFirst;
    }
    if (!s.second_open) {
        s.second_open = true;
        return kHandleSecond;
    }
    return -1;
}

extern "C" int DRV_Close(int handle) {
    State& s = Global();
    std::lock_guard lock(s.open_mutex);
    // Returns 1 for handle 1 or 2 whether or not it was open; after closing handle 1, the next
    // open returns 1 again.
    if (handle == kHandleFirst) {
        s.first_open = false;
        return 1;
    }
    if (handle == kHandleSecond) {
        s.second_open = false;
        return 1;
    }
    return -1;
}

extern "C" int DRV_Read(int handle, uint16_t length, uint8_t* buffer) {
    // Every byte comes from port address 0, the data register. On failure, the bytes already read
    // stay in the buffer.
    if (!TransferHandle(handle) || (buffer == nullptr && length != 0)) return -1;
    if (!SetMode(Mode::Io)) return -1;
    for (uint16_t i = 0; i < length; ++i) {
        if (!PortRead(0, buffer[i])) return -1;
    }
    return length;
}

extern "C" int DRV_Write(int handle, uint16_t length, const uint8_t* bytes) {
    // Handle 0 returns length before any other check, even with a null pointer.
    if (handle == kHandleNone) return length;
    if (!TransferHandle(handle) || (bytes == nullptr && length != 0)) return -1;
    if (!SetMode(Mode::Io)) return -1;
    for (uint16_t i = 0; i < length; ++i) {
        if (!PortWrite(0, bytes[i])) return -1;
    }
    return length;
}

extern "C" int DRV_Ioctl(int handle, int code, void* argument) {
    // The handle and a non-null argument are checked before the code. The argument must point to
    // the struct that the code names, because the cast is not checked.
    if (!TransferHandle(handle) || argument == nullptr) return -1;
    switch (code) {
        case DRV_IOCTL_READ_ATTRIBUTE:
            return ReadAttribute(*static_cast<DrvAttributeTransfer*>(argument));
        case DRV_IOCTL_WRITE_ATTRIBUTE:
            return WriteAttribute(*static_cast<DrvAttributeTransfer*>(argument));
        case DRV_IOCTL_READ_REGISTER:
            return RegisterIo(*static_cast<DrvRegisterTransfer*>(argument), false);
        case DRV_IOCTL_WRITE_REGISTER:
            return RegisterIo(*static_cast<DrvRegisterTransfer*>(argument), true);
        case DRV_IOCTL_STATUS:
            return Status(*static_cast<DrvSelect*>(argument));
        case DRV_IOCTL_CONTROL:
            return Control(*static_cast<const DrvSelect*>(argument));
        default:
            return -1;
    }
}

// Passes the board's result through unchanged.
extern "C" int DRV_WriteReg(uint32_t reg, uint32_t value) { return WriteBridgeRegister(reg, value); }

extern "C" int DRV_SetupController(void) {
    WriteBridgeControl(kSetupBridgeControlRegister, kSetupBridgeControlValue);
    // The writes stop at the first one that fails. Only after all succeed is the mode cache
    // cleared, so the next transfer reads the control register again.
    for (const auto& w : kSetupWrites) {
        if (!WriteController(w[0], w[1])) return 0;
    }
    Global().mode = Mode::Unknown;
    return 1;
}

// The pointer is not owned; the clock must outlive every port wait that may use it.
extern "C" void DorvaneSetClock(platform::Clock* clock) { Global().clock.store(clock); }
