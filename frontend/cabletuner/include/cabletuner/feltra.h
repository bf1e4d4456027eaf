#pragma once
/* Feltra: the cable front-end driver (QAM demodulator and PLL tuner) over the board operations.
 *
 * Every export but CancelLock takes the cross-process mutex "MyMutex_1" (shared with the
 * satellite driver) for its hardware work. The hardware is detected at the first call that needs
 * it; while no demodulator answers every export returns 0. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Constellation codes. */
enum { FELTRA_QAM16 = 0, FELTRA_QAM32 = 1, FELTRA_QAM64 = 2, FELTRA_QAM128 = 3, FELTRA_QAM256 = 4 };

/* Ordinal 1. Frequency in kHz (rounded down to 100 kHz), symbol rate in ksymbols/s, constellation
 * code. 0 when detection fails or an I2C transfer failed during the attempt, else 1; the lock is
 * learnt from GetLockStatus. */
int LockTuner(uint32_t frequency, int32_t symbol_rate, uint32_t constellation);
/* Ordinal 2. 1 when locked; releases the transport-stream input on a fresh lock, holds it when the
 * lock goes. */
int GetLockStatus(void);
/* Ordinal 3. 0..255; 0 unless the last GetLockStatus reported lock, or when a read fails. */
uint8_t GetSignalQuality(void);
/* Ordinal 4. Bit-error count; 0 for the first ten calls after loading and unless locked. */
int GetBER(void);
/* Ordinal 5. 0..255; 0 unless locked; the previous value when a read fails. */
uint8_t GetSignalStrength(void);
/* Ordinal 6. Clears the lock and makes a running LockTuner stop at its next check. */
void CancelLock(void);
/* Ordinal 7. 0..100, read whatever the lock. */
uint8_t GetSNR(void);

#ifdef __cplusplus
}  /* extern "C" */

namespace cabletuner {

struct OrdinalEntry {
    int ordinal;
    const char* name;
};

inline constexpr OrdinalEntry kFeltraExports[] = {
    {1, "LockTuner"}, {2, "GetLockStatus"}, {3, "GetSignalQuality"}, {4, "GetBER"},
    {5, "GetSignalStrength"}, {6, "CancelLock"}, {7, "GetSNR"},
};

}  // namespace cabletuner
#endif
