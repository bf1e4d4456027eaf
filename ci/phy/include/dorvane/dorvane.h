#pragma once
/* Dorvane: byte access to the card's Common Interface slot.
 *
 * Two paths of the board reach the slot: the CI controller on the I2C bus at 0x80 (access mode,
 * stream routing, reset, card present and ready) and the bridge's 32-bit access port at register
 * 0x1C (one attribute-memory or I/O-register byte per command). The library takes no lock: its
 * caller serialises the calls.
 *
 * Handles: DRV_Open returns 1 for the first open and 2 for the second. Transfers accept only
 * handle 1 while the first open is active (DRV_Write also takes 0, which does nothing); anything
 * else gives -1. */

#include <stdint.h>

#ifdef __cplusplus
namespace platform {
class Clock;
}
extern "C" {
#endif

/* Argument of ioctls 2 and 3: attribute memory from `address` (even addresses for reads). */
typedef struct DrvAttributeTransfer {
    uint16_t address;
    uint16_t length;
    uint8_t* buffer;
    uint16_t done; /* set to length on success */
} DrvAttributeTransfer;

/* Argument of ioctls 4 and 5: I/O register 0 data, 1 command/status, 2 size low, 3 size high. */
typedef struct DrvRegisterTransfer {
    uint16_t reg;
    uint8_t* value;
} DrvRegisterTransfer;

/* Argument of ioctls 6 and 7. */
typedef struct DrvSelect {
    uint8_t selector;
    uint8_t value;
} DrvSelect;

enum {
    DRV_IOCTL_READ_ATTRIBUTE = 2,
    DRV_IOCTL_WRITE_ATTRIBUTE = 3,
    DRV_IOCTL_READ_REGISTER = 4,
    DRV_IOCTL_WRITE_REGISTER = 5,
    DRV_IOCTL_STATUS = 6,  /* selector 1: card present; 2: card ready */
    DRV_IOCTL_CONTROL = 7, /* selector 0: value 0 routes the stream through the module, else
                              bypass; selector 2: value 1 asserts reset, else releases it */
};

/* 1 for the first open, 2 for the second, -1 when both are open. The name is not looked at. */
int DRV_Open(const char* name);
/* Handle 1 or 2: clears that open and returns 1; else -1. */
int DRV_Close(int handle);
/* Reads `length` bytes from the data register; returns length or -1. */
int DRV_Read(int handle, uint16_t length, uint8_t* buffer);
/* Writes `length` bytes to the data register (handle 0: nothing, returns length); length or -1. */
int DRV_Write(int handle, uint16_t length, const uint8_t* bytes);
/* The codes above; byte count or 1 on success, -1 on failure. */
int DRV_Ioctl(int handle, int code, void* argument);
/* Writes a bridge register; WriteBridgeRegister's result. */
int DRV_WriteReg(uint32_t reg, uint32_t value);
/* The CI controller set-up the program that opened the board runs once: bridge control register
 * 0x18 <- 0x90, then the controller's registers, stopping at the first failed write. 1 when every
 * write was acknowledged, else 0. */
int DRV_SetupController(void);

#ifdef __cplusplus
} /* extern "C" */

/* The clock the port's busy polls wait on (nullptr: the steady clock). For tests and tools. */
extern "C" void DorvaneSetClock(platform::Clock* clock);

namespace dorvane {

inline constexpr uint8_t kControllerAddress = 0x80;
inline constexpr uint32_t kAccessPortRegister = 0x1C;
// The busy bit is polled every 10 ms; a module that keeps it set this long fails the transfer.
inline constexpr int kBusyPollIntervalMs = 10;
inline constexpr int kBusyPollLimit = 50;

}  // namespace dorvane
#endif
