// What the two signal unit builds, corvane and corvane-lite, share: the centre blink's start and
// stop, the connection and security hooks of the BLE event handling, the peer-manager callback
// that insists on MITM protection, and the press timing of their button handlers.
//
// Each image defines its own All_Start, All_Stop, CenterLED_timer_handler and timers_init
// (which calls signal_unit_timers_create).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_timer.h"
#include "peer_manager_types.h"

// ---- timers ----
// The centre blink's timer (with the image's CenterLED_timer_handler), then the pairing LED's,
// both repeated; fatal on error. The image's timers_init calls it after app_timer_init, at the
// place of the two among its own timers.
void signal_unit_timers_create(void);

// ---- centre blink ----
extern const app_timer_id_t m_CenterLED_timerid;
void CenterLED_timer_handler(void* p_context);  // the image's own
void CenterLED_timers_start(void);              // prints "Center Led Start\n"
void CenterLED_timers_stop(void);               // prints "Center Led Stop\n", leaves the pins

// ---- the connection indications, the image's own ----
void All_Start(void);  // on BLE_GAP_EVT_CONNECTED, before anything else of the connection
void All_Stop(void);   // on BLE_GAP_EVT_DISCONNECTED, before the handle is cleared

// The bond that the next disconnection deletes (a central that paired without MITM), or
// PM_PEER_ID_INVALID.
extern pm_peer_id_t m_peer_to_be_deleted;

// ---- app commands ----
// nus_data_handler is the signal unit's: the text of every write to the NUS RX characteristic
// goes to the image's signal_unit_command. The characteristic's write permission keeps out a
// link that is not MITM-protected.
void signal_unit_command(char const* text);

// ---- button ----
// app_button_event_handler is the signal unit's: a push logs "Button pressed..." and then runs
// the image's signal_unit_push, which stamps it (press_stamp_push) among its own steps; a
// release stamps itself after the log "Button releaed..." and the button LED's darkening, then
// runs the image's signal_unit_release. The press a release ended goes to the image's
// app_button_event_generator with its length in pressed_duration; pressed_duration is 0 again
// after every event.
void signal_unit_push(void);
void signal_unit_release(void);

// The disconnect gesture: without a link "Not yet pairing!\n"; with one, the image's
// signal_unit_button_tone, "Disconnected pairing!\n" and the link's end.
void signal_unit_disconnect_gesture(void);
// The image's tone of its button gestures: corvane's 500 us beep; none in corvane-lite, whose
// long press beeps before the gesture.
void signal_unit_button_tone(void);
