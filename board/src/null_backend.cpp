// The null board: present, acknowledges every transfer, reads zeroes, sends no remote events.

#include <cstring>

#include "board/backend.h"

namespace board {

namespace {

class NullBackend final : public Backend {
public:
    std::string_view Name() const override { return kNullBackendName; }

    int32_t I2cWrite(uint8_t, const uint8_t*, uint32_t) override { return 1; }
    int32_t I2cRead(uint8_t, uint8_t* buffer, uint32_t count) override {
        // Exactly count bytes are zeroed; the rest of the caller's buffer keeps its contents.
        std::memset(buffer, 0, count);
        return 1;
    }
    int32_t I2cReadRegister(uint8_t, uint8_t, uint8_t* buffer, uint32_t count) override {
        std::memset(buffer, 0, count);
        return 1;
    }

    int32_t OpenBoard() override { return 1; }
    int32_t CloseBoard() override { return 1; }
    int32_t ReadHardwareAddress(uint8_t* address) override {
        // Only kHardwareAddressBytes bytes are zeroed, whatever the size of the caller's buffer.
        std::memset(address, 0, kHardwareAddressBytes);
        return 1;
    }
    int32_t SetPidFilterBypass(bool) override { return 1; }
    int32_t SelectLnbVoltage(uint8_t) override { return 1; }
    int32_t SetLnbPower(uint8_t) override { return 1; }
    int32_t SetPidSlot(uint16_t, uint8_t, bool) override { return 1; }
    // The callback is not stored, so no event ever reaches the caller while this board is in use.
    int32_t RegisterRemoteCallback(KessleRemoteCallback) override { return 1; }
    int32_t UnregisterRemoteCallback() override { return 1; }
    int32_t WriteBridgeControl(uint32_t, uint32_t) override { return 1; }
    int32_t WriteBridgeRegister(uint32_t, uint32_t) override { return 1; }
    int32_t ReadBridgeRegister(uint32_t, uint32_t* value) override {
        *value = 0;
        return 1;
    }
    int32_t PrepareStreamCapture() override { return 1; }
    int32_t BeginTableCapture() override { return 1; }
    int32_t EndTableCapture() override { return 1; }
    int32_t AfterGraphRelease() override { return 1; }
};

}  // namespace

// Builds a fresh instance on each call; the tests and the default choice use it as the fallback
// board.
std::unique_ptr<Backend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace board
