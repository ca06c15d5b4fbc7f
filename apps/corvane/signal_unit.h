// What the two signal unit builds, corvane and corvane-lite, share: the centre blink's start and
// stop, the connection and security hooks of the BLE event handling, the peer-manager callback
// that insists on MITM protection, and the press timing of their button handlers.
//
// Each image defines its own All_Start, All_Stop, CenterLED_timer_handler and timers_init
// (which creates m_CenterLED_timerid with that handler).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_timer.h"
#include "peer_manager_types.h"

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

// Ends the current link with 0x13 (remote user terminated connection), under the frame's rule
// for calls on a link that is gone or going.
void signal_unit_disconnect(void);

// ---- press timing ----
// The push and its stamp are devio's (press_stamp_push in devio/button.h).
// The release: logs "Button releaed...", darkens the button LED and stamps the release when a
// stamped push is due (press_stamp_release). Returns the length of the press it ended, in
// milliseconds, or 0.
uint32_t press_release(void);
// The step that ends every button event: the gesture for a press that a release ended (its
// length in pressed_duration), then pressed_duration back to 0.
void press_gesture_step(uint32_t press_ms);
