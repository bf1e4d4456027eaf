#pragma once
/* DSM: the default satellite list, read at start-up from the "Transponders" folder beside the
 * program (one file per satellite) and kept until ExitDSM.
 *
 * Chains: the caller passes the first record; the library fills it and allocates every following
 * record with malloc(). The caller releases those with free() (first->next onward; the first
 * record is the caller's own). C++ callers can use satlist::ChainOwner from satlist/satlist.h.
 *
 * All four functions are safe to call from several threads. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DSM_NAME_SIZE = 100 };

/* Polarisation codes of a transponder record. */
enum { DSM_POL_OTHER = 0, DSM_POL_VERTICAL = 1, DSM_POL_HORIZONTAL = 2 };

typedef struct DSMSatellite {
    char name[DSM_NAME_SIZE];   /* zero-terminated; longer names are cut to 99 bytes */
    uint16_t reserved16;        /* always 0 */
    uint8_t reserved8;          /* always 0 */
    uint16_t number;            /* the key for KVEXGetTransList */
    struct DSMSatellite* next;  /* null in the last record */
} DSMSatellite;

typedef struct DSMTransponder {
    uint16_t satellite_number;
    uint16_t line_index;        /* key number in the file minus 1; gaps are kept */
    uint32_t frequency;
    uint32_t reserved;          /* always 0 */
    uint32_t symbol_rate;
    uint32_t polarisation;      /* DSM_POL_* */
    struct DSMTransponder* next;
} DSMTransponder;

/* Reads every regular file of <program directory>/Transponders, in file-name order, replacing any
 * list read before. Returns false when the folder is missing or at the first file that cannot be
 * read or names no satellite; the satellites read before it stay in the list. An empty folder
 * gives an empty list and true. */
bool InitDSM(void);

/* Fills the chain of satellites starting at `first`. Returns 1 when the list has satellites.
 * With an empty list only first->next is set (to null) and 0 is returned. Also returns 0 for a
 * null `first`, and when an allocation fails (the chain built so far is then null-terminated and
 * still the caller's to free). */
int KVEXGetDefSatelliteList(DSMSatellite* first);

/* Fills the chain of transponders of the satellite numbered `number`, in file key order.
 * Returns 1 when that satellite exists; 0 otherwise, leaving `*first` as it was. A satellite
 * without transponders returns 1 and also leaves `*first` untouched (next included), so callers
 * pre-set the record. Returns 0 on a null `first` or a failed allocation (as above). */
int KVEXGetTransList(DSMTransponder* first, int number);

/* Destroys all satellites and transponders and empties the list. */
void ExitDSM(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif
