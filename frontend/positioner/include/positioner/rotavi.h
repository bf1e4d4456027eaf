#pragma once
/* Rotavi: DiSEqC 1.2 positioner commands and USALS goto-angles, sent through the DiSEqC registers
 * of the satellite demodulator at I2C 0xD0 (not through the tuner driver, and without its mutex:
 * callers keep the two apart).
 *
 * Every export returns 0 on success, 1 when the DiSEqC transfer failed or the USALS angle is out
 * of range, and 8 (sending nothing) until KVEXDiSEqCInit has been called. Only the low byte of an
 * integer argument is sent. */

#ifdef __cplusplus
extern "C" {
#endif

enum { ROTAVI_OK = 0, ROTAVI_FAILED = 1, ROTAVI_NOT_INITIALISED = 8 };

int KVEXDiSEqCInit(void);
int KVEXRotaviRotateStop(void);                  /* E0 31 60 */
int KVEXRotaviDisableLimit(void);                /* E0 31 63 */
int KVEXRotaviSetLimit(int west);                /* E0 31 67 (west) or 66 (east) */
int KVEXRotaviRotateWithoutStop(int west);       /* E0 31 69 00 (west) or 68 00 (east) */
int KVEXRotaviStorePosition(int n);              /* E0 31 6A n */
int KVEXRotaviGotoPosition(int n);               /* E0 31 6B n */
int KVEXRotaviResetPosition(void);               /* E0 31 6B 00 */
int KVEXRotaviAdjustTAB(int n);                  /* E0 31 6F n */
/* E0 31 6E HH LL, or E0 31 6B 00 when the angle rounds to 0. Degrees, east and north positive. */
int KVEXRotaviTurnSateWithUsals(double satellite_longitude, double site_longitude,
                                double site_latitude);

#ifdef __cplusplus
}  /* extern "C" */
#endif
