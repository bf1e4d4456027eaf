#pragma once
/* Camvel: the host side of the Common Interface for the card's module slot.
 *
 * It starts and resets the conditional-access module, reads its card information structure,
 * negotiates the link buffer, runs the transport, session and application layers, sends the
 * programme maps of the services to descramble as ca_pmt objects and carries the module's menus
 * and enquiries to the caller through the event callback. It reaches the slot only through
 * Dorvane. Exports return 0 unless stated; none throws. */

#include <stdint.h>

#ifdef __cplusplus
namespace platform {
class Clock;
}
extern "C" {
#endif

/* Event callback: (event, data, length); the data belong to the stack and are valid only during
 * the call. Called on the stack's event thread. */
typedef int (*CiEventCallback)(int event, void* data, int length);
/* Second callback: code 10 with the module's ca_pmt_reply enable byte. */
typedef void (*CiSecondCallback)(int code, int value);

int CI_Initialize(CiEventCallback callback, CiSecondCallback callback2, uint32_t value);
int CI_ExitCI(void);
/* Two 41-byte records: present flag, first name (20 bytes), second name (20 bytes). */
int CI_GetSlotStatus(uint8_t* records);
/* -1 for a slot above 1 or without a module; the menu arrives as event 4. */
int CI_EnterMainMenu(int slot);
int CI_EnterSubMenu(int choice);
int CI_ExitMenu(void);
int CI_CloseMMI(void);
/* Answers the current enquiry: length 1..126 sends the text, 0 cancels, 127 and above send
 * nothing. */
int CI_SetPinCode(const char* text, int length);
int CI_SetNormalInput(const char* text, int length);
int CI_SetPMT(const uint8_t* section, int length);
/* `records`: `count` records of 1024 bytes, each a programme map section. */
int CI_SetAllPMT(const uint8_t* records, int count, int program_number);
/* `program_numbers`: 32 entries; the first four are looked for. */
int CI_SetAllPMT_ProgNum(const uint8_t* records, int count, const uint16_t* program_numbers,
                         int priority);
int CI_ReSetPMT(void);
/* Two 32-bit values: UTC seconds since 1970-01-01 and the local offset in minutes (signed). */
int CI_SetUTC_time(const uint32_t* time);
int CI_RequestSCStatus(int slot, uint8_t* destination, int length);
int CI_ReIniCAM(void);
int CI_TsOutToCAM(int through_module);
int CI_TimerProcess(void);

#ifdef __cplusplus
} /* extern "C" */

/* The clock every wait of the stack goes through (nullptr: the steady clock). Set before
 * CI_Initialize. */
extern "C" void CamvelSetClock(platform::Clock* clock);

namespace camvel {

// Events of the event callback.
enum Event : int {
    kEventSlotStatus = 0,
    kEventHiddenEnquiry = 1,
    kEventVisibleEnquiry = 2,
    kEventList = 3,
    kEventMenu = 4,
    kEventMmiClosed = 5,
    kEventTextsCleared = 6,
    kEventListShortSubtitle = 7,
    kEventText = 10,
    kEventModuleStarted = 11,
    kEventCaReady = 12,
};
inline constexpr int kSecondCallbackCode = 10;
inline constexpr int kShortSubtitleLength = 11;

// Record layouts handed to the callback and filled by the exports.
inline constexpr int kSlots = 2;
inline constexpr int kNameBytes = 20;
inline constexpr int kSlotRecordBytes = 1 + 2 * kNameBytes;
inline constexpr int kSlotStatusBytes = kSlots * kSlotRecordBytes;
inline constexpr char kNotAvailable[] = "Not available";

inline constexpr int kMmiStringBytes = 520;
inline constexpr int kMmiMaxItems = 15;
inline constexpr int kMmiTitleOffset = 0;
inline constexpr int kMmiSubtitleOffset = kMmiStringBytes;
inline constexpr int kMmiItemsOffset = 2 * kMmiStringBytes;
inline constexpr int kMmiBottomOffset = kMmiItemsOffset + kMmiMaxItems * kMmiStringBytes;
inline constexpr int kMmiCountOffset = kMmiBottomOffset + kMmiStringBytes;
inline constexpr int kMmiBlockBytes = kMmiCountOffset + 1;
inline constexpr int kTextRecordBytes = 1 + kMmiStringBytes;
// Longest text kept from the module (the rest of a 520-byte string stays zero).
inline constexpr int kMaxTextChars = 516;

inline constexpr int kPmtRecordBytes = 1024;
inline constexpr int kPmtSectionLimit = 1020;
inline constexpr int kMaxPmtRecords = 32;
inline constexpr int kSmartCardStatusBytes = 256;

static_assert(kMmiBlockBytes == 9361);
static_assert(kTextRecordBytes == 521);
static_assert(kSlotStatusBytes == 82);

}  // namespace camvel
#endif
