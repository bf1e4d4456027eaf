#pragma once
// The run-time choice of board behind the Kessle and Wirel operations.
//
// A Backend implements every operation. Backends are registered by name ("null" here; the
// simulated card adds "sim" from its own library when that library is loaded, through a static
// registrar that calls RegisterBackend). The board in use is chosen, at the first operation or by
// SelectBackend*, from: an explicit program setting (SetPreferredBackend), else the environment
// variable ZENTAVO_BOARD, else "sim" when registered, else "null". A name that is not registered
// is looked for as the module "board_<name>.so" in the executable directory, whose loading
// registers it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/kessle.h"

namespace board {

inline constexpr char kBoardEnvVar[] = "ZENTAVO_BOARD";
inline constexpr char kNullBackendName[] = "null";
inline constexpr char kSimBackendName[] = "sim";

// One virtual per operation, with the arguments already narrowed to the widths they carry.
// Implementations must accept concurrent calls from several threads.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string_view Name() const = 0;

    // Wirel
    virtual int32_t I2cWrite(uint8_t address, const uint8_t* bytes, uint32_t count) = 0;
    virtual int32_t I2cRead(uint8_t address, uint8_t* buffer, uint32_t count) = 0;
    virtual int32_t I2cReadRegister(uint8_t address, uint8_t register_index, uint8_t* buffer,
                                    uint32_t count) = 0;

    // Kessle
    virtual int32_t OpenBoard() = 0;
    virtual int32_t CloseBoard() = 0;
    // `address` has room for kHardwareAddressBytes.
    virtual int32_t ReadHardwareAddress(uint8_t* address) = 0;
    virtual int32_t SetPidFilterBypass(bool bypass) = 0;
    virtual int32_t SelectLnbVoltage(uint8_t high) = 0;
    virtual int32_t SetLnbPower(uint8_t on) = 0;
    virtual int32_t SetPidSlot(uint16_t pid, uint8_t slot, bool enable) = 0;
    // The library hands the backend its own dispatcher, never the caller's function, so that
    // unregistering is reliable; a backend calls it for each remote-control event.
    virtual int32_t RegisterRemoteCallback(KessleRemoteCallback callback) = 0;
    virtual int32_t UnregisterRemoteCallback() = 0;
    virtual int32_t WriteBridgeControl(uint32_t register_index, uint32_t value) = 0;
    virtual int32_t WriteBridgeRegister(uint32_t register_index, uint32_t value) = 0;
    virtual int32_t ReadBridgeRegister(uint32_t register_index, uint32_t* value) = 0;
    virtual int32_t PrepareStreamCapture() = 0;
    virtual int32_t BeginTableCapture() = 0;
    virtual int32_t EndTableCapture() = 0;
    virtual int32_t AfterGraphRelease() = 0;
};

using BackendFactory = std::function<std::unique_ptr<Backend>()>;

// Adds a backend under `name`. False (and nothing changes) when the name is taken or empty.
bool RegisterBackend(std::string_view name, BackendFactory factory);
// Registered names, sorted.
std::vector<std::string> RegisteredBackends();
// A new backend of that name (loading its module when needed); nullptr when there is none.
std::unique_ptr<Backend> CreateBackend(std::string_view name);

// Makes `backend` the board for every following operation. Calls already running on the previous
// board finish on it. A registered remote callback moves to the new board. nullptr drops the
// choice: the next operation chooses again by the rule above.
void SelectBackend(std::unique_ptr<Backend> backend);
// Creates and selects the named backend; false (the board unchanged) when there is none.
bool SelectBackendByName(std::string_view name);

// The program's own choice (a command-line option or setting); empty clears it.
void SetPreferredBackend(std::string name);
// The name the rule above gives now.
std::string ChosenBackendName();
// The name of the board in use, choosing it first when none is.
std::string ActiveBackendName();

// Creates a null board: it opens (OpenBoard returns 1), acknowledges every transfer and reads
// zeroes. Its remote control never sends an event.
std::unique_ptr<Backend> MakeNullBackend();

// Registers a backend from a static object in the library that provides it:
//   static board::BackendRegistrar registrar{"sim", [] { return std::make_unique<SimBoard>(); }};
struct BackendRegistrar {
    BackendRegistrar(std::string_view name, BackendFactory factory) {
        RegisterBackend(name, std::move(factory));
    }
};

}  // namespace board
