#pragma once
/* Wirel: the card's I2C bus (tuner, demodulator, Common Interface controller).
 *
 * Device addresses are 8-bit write addresses (the 7-bit bus address shifted left by one) passed in
 * the low byte of a 32-bit argument. Each operation returns non-zero when the transfer was
 * acknowledged and zero on failure. Safe to call from several threads. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Op 1: sends `count` bytes as one write transfer. For register devices the first byte is the
 * register index; a count of 1 with only that byte probes for the device. */
int32_t I2cWrite(uint32_t address, const uint8_t* bytes, uint32_t count);
/* Op 2: reads `count` bytes with no register index (a tuner's status byte). */
int32_t I2cRead(uint32_t address, uint8_t* buffer, uint32_t count);
/* Op 3: writes the register index, then reads `count` bytes from consecutive registers. */
int32_t I2cReadRegister(uint32_t address, uint32_t register_index, uint8_t* buffer,
                        uint32_t count);

#ifdef __cplusplus
}  /* extern "C" */

namespace board {

struct OperationEntry {
    int ordinal;
    const char* name;
};

inline constexpr OperationEntry kWirelOperations[] = {
    {1, "I2cWrite"},
    {2, "I2cRead"},
    {3, "I2cReadRegister"},
};

}  // namespace board
#endif
