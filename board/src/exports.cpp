// The Kessle and Wirel operations: each narrows its 32-bit arguments, refuses null buffers and
// forwards to the board in use. No exception leaves these functions.

#include "board/backend.h"
#include "board/kessle.h"
#include "board/wirel.h"
#include "board_state.h"

namespace {

using board::Backend;
using board::detail::ActiveBoard;
using board::detail::RemoteSlot;

// Runs fn on the board ActiveBoard holds and turns any exception, whether from choosing the board
// or from the backend, into 0. That is the same value the argument checks below return. The
// shared_ptr from Get is a temporary that lives until the full expression ends, so the board stays
// alive for the whole call even if another thread swaps it meanwhile.
template <typename Fn>
int32_t Forward(Fn&& fn) noexcept {
    try {
        return fn(*ActiveBoard::Instance().Get());
    } catch (...) {
        return 0;
    }
}

// Keeps bits 0 to 7 only; for example, address 0xABCD80 reaches the board as 0x80.
uint8_t LowByte(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

extern "C" {

int32_t I2cWrite(uint32_t address, const uint8_t* bytes, uint32_t count) {
    // A null buffer is accepted only with count 0; otherwise the board is never called and the
    // result is 0.
    if (bytes == nullptr && count != 0) return 0;
    return Forward([&](Backend& b) { return b.I2cWrite(LowByte(address), bytes, count); });
}

int32_t I2cRead(uint32_t address, uint8_t* buffer, uint32_t count) {
    if (buffer == nullptr && count != 0) return 0;
    return Forward([&](Backend& b) { return b.I2cRead(LowByte(address), buffer, count); });
}

// Both the device address and the register index are cut to one byte, so register 0x31D reaches
// the board as 0x1D.
int32_t I2cReadRegister(uint32_t address, uint32_t register_index, uint8_t* buffer,
                        uint32_t count) {
    if (buffer == nullptr && count != 0) return 0;
    return Forward([&](Backend& b) {
        return b.I2cReadRegister(LowByte(address), LowByte(register_index), buffer, count);
    });
}

int32_t OpenBoard(void) {
    return Forward([](Backend& b) { return b.OpenBoard(); });
}

int32_t CloseBoard(void) {
    return Forward([](Backend& b) { return b.CloseBoard(); });
}

int32_t ReadHardwareAddress(uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    return Forward([&](Backend& b) { return b.ReadHardwareAddress(buffer); });
}

int32_t SetPidFilterBypass(uint32_t bypass) {
    // Any nonzero value means bypass.
    return Forward([&](Backend& b) { return b.SetPidFilterBypass(bypass != 0); });
}

int32_t SelectLnbVoltage(uint32_t high) {
    // Only the low byte counts: 0xFFFFFF01 arrives as 1, and 0x12345600 given to SetLnbPower
    // arrives as 0.
    return Forward([&](Backend& b) { return b.SelectLnbVoltage(LowByte(high)); });
}

int32_t SetLnbPower(uint32_t on) {
    return Forward([&](Backend& b) { return b.SetLnbPower(LowByte(on)); });
}

int32_t SetPidSlot(uint32_t pid, uint32_t slot, uint32_t enable) {
    // The pid keeps 16 bits and the slot 8: 0x51FFF becomes 0x1FFF and 0x116 becomes 0x16. Any
    // nonzero enable is true.
    return Forward([&](Backend& b) {
        return b.SetPidSlot(static_cast<uint16_t>(pid & 0xFFFF), LowByte(slot), enable != 0);
    });
}

// The two trailing arguments are ignored. The caller's function goes into RemoteSlot first, and
// then the board gets Dispatch, so the board never holds the caller's pointer. A null callback
// returns 0 and changes neither the slot nor the board.
int32_t RegisterRemoteCallback(KessleRemoteCallback callback, uint32_t, uint32_t) {
    if (callback == nullptr) return 0;
    RemoteSlot::Instance().Set(callback);
    return Forward([](Backend& b) { return b.RegisterRemoteCallback(&RemoteSlot::Dispatch); });
}

int32_t UnregisterRemoteCallback(void) {
    // The slot is cleared before the board is told, and it is cleared whatever the board then
    // returns.
    RemoteSlot::Instance().Clear();
    return Forward([](Backend& b) { return b.UnregisterRemoteCallback(); });
}

int32_t WriteBridgeControl(uint32_t register_index, uint32_t value) {
    // Register index and value pass at their full 32 bits, with no narrowing.
    return Forward([&](Backend& b) { return b.WriteBridgeControl(register_index, value); });
}

int32_t WriteBridgeRegister(uint32_t register_index, uint32_t value) {
    return Forward([&](Backend& b) { return b.WriteBridgeRegister(register_index, value); });
}

int32_t ReadBridgeRegister(uint32_t register_index, uint32_t* value) {
    if (value == nullptr) return 0;
    return Forward([&](Backend& b) { return b.ReadBridgeRegister(register_index, value); });
}

int32_t PrepareStreamCapture(void) {
    return Forward([](Backend& b) { return b.PrepareStreamCapture(); });
}

int32_t BeginTableCapture(void) {
    return Forward([](Backend& b) { return b.BeginTableCapture(); });
}

int32_t EndTableCapture(void) {
    return Forward([](Backend& b) { return b.EndTableCapture(); });
}

int32_t AfterGraphRelease(void) {
    return Forward([](Backend& b) { return b.AfterGraphRelease(); });
}

}  // extern "C"
