#pragma once
/* CI.plugin: the Common Interface plug-in the player loads by name. It loads Camvel, reports the
 * module's state through the player's callback and carries the module's menus and enquiries to
 * the user through the UI port.
 *
 * The "main window object" the player passes is its UI port (a platform::UiPort*); null means no
 * user interface (menus are then closed unanswered). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The player's callback: 0 clears flag 1 (a module is there), 1 sets it (no module), 2 clears
 * flag 2, 3 sets it (module ready); returns the code. */
typedef uint16_t (*KvexPlayerCallback)(uint16_t code);

/* 1: English texts, 0: Chinese. */
int KVEXSwitchLanguage(int english);
/* Loads Camvel and starts it; 1 on success, 0 when Camvel cannot be loaded. */
int KVEXInitCIPlugin(KvexPlayerCallback callback, void* main_window, void* main_window2);
/* Opens the module's main menu (or says that there is no module). */
int KVEXShowConfigDlg(void* main_window);
/* `data`: `count` programme map section records of 1024 bytes; `program_number`: the programme to
 * descramble; `priority`: 1 to 4. Returns Camvel's result, or -1 before KVEXInitCIPlugin. */
int KVEXSetAllPMT_ProgNum(const uint8_t* data, uint8_t count, const uint16_t* program_number,
                          int priority);
/* Stops Camvel and unloads it. */
int KVEXFiniCIPlugin(void);

#ifdef __cplusplus
} /* extern "C" */
#endif
