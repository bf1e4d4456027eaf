#pragma once
/* Kessle: board access (bridge registers, transport-stream input, PID filter, LNB supply,
 * remote-control receiver).
 *
 * Every argument is a 32-bit value; narrower values (a PID, a slot number, an on/off byte) are
 * taken from the low bits. The operations forward to the board chosen at run time (board/backend.h):
 * the simulated card when it is available, else the null board. Safe to call from several
 * threads. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The remote-control callback: an 8-bit event and 32-bit signed data. */
typedef void (*KessleRemoteCallback)(uint8_t event, int32_t data);

/* Op 1: opens the card; 1 when a card is present and opened, anything else means no card. */
int32_t OpenBoard(void);
/* Op 2: closes the card at program exit. */
int32_t CloseBoard(void);
/* Op 4: fills the first 6 bytes of `buffer` (the caller provides 16) with the hardware address. */
int32_t ReadHardwareAddress(uint8_t* buffer);
/* Op 5: 1 passes the whole stream past the hardware PID filter, 0 filters. Non-zero on success. */
int32_t SetPidFilterBypass(uint32_t bypass);
/* Op 9: LNB voltage select, from the low byte (0 or 1). */
int32_t SelectLnbVoltage(uint32_t high);
/* Op 10: LNB supply on or off, from the low byte. */
int32_t SetLnbPower(uint32_t on);
/* Op 13: programs one PID filter slot: PID (16 bits), slot (8 bits), enable (0 or 1). */
int32_t SetPidSlot(uint32_t pid, uint32_t slot, uint32_t enable);
/* Op 15: installs the remote-control callback (the two other arguments are 0), replacing one
 * installed before; a null callback is refused (0). Events are delivered one at a time; once
 * UnregisterRemoteCallback has returned the callback is not called again. */
int32_t RegisterRemoteCallback(KessleRemoteCallback callback, uint32_t reserved1,
                               uint32_t reserved2);
/* Op 16: removes the callback. */
int32_t UnregisterRemoteCallback(void);
/* Op 22: writes one control register of the bridge chip. */
int32_t WriteBridgeControl(uint32_t register_index, uint32_t value);
/* Op 26: writes a 32-bit bridge register; 1 on success. */
int32_t WriteBridgeRegister(uint32_t register_index, uint32_t value);
/* Op 27: reads a 32-bit bridge register into `*value`; non-zero on success. */
int32_t ReadBridgeRegister(uint32_t register_index, uint32_t* value);
/* Op 29: between writing 0 and 1 to control register 0x30 on a fresh lock; before a table scan. */
int32_t PrepareStreamCapture(void);
/* Op 31: right after op 29 before a table scan. */
int32_t BeginTableCapture(void);
/* Op 32: when a table scan has finished. */
int32_t EndTableCapture(void);
/* Op 33: after live play stopped and the media graph was released. */
int32_t AfterGraphRelease(void);

#ifdef __cplusplus
}  /* extern "C" */

#include "board/wirel.h"

namespace board {

inline constexpr OperationEntry kKessleOperations[] = {
    {1, "OpenBoard"},
    {2, "CloseBoard"},
    {4, "ReadHardwareAddress"},
    {5, "SetPidFilterBypass"},
    {9, "SelectLnbVoltage"},
    {10, "SetLnbPower"},
    {13, "SetPidSlot"},
    {15, "RegisterRemoteCallback"},
    {16, "UnregisterRemoteCallback"},
    {22, "WriteBridgeControl"},
    {26, "WriteBridgeRegister"},
    {27, "ReadBridgeRegister"},
    {29, "PrepareStreamCapture"},
    {31, "BeginTableCapture"},
    {32, "EndTableCapture"},
    {33, "AfterGraphRelease"},
};

// Bytes of the hardware address and of the buffer callers give ReadHardwareAddress.
inline constexpr int kHardwareAddressBytes = 6;
inline constexpr int kHardwareAddressBufferBytes = 16;

}  // namespace board
#endif
