// The BLE peripheral frame that all six images share.
//
// The frame owns `main` and keeps the start-up order; the product fills in its steps and reacts
// at the fixed points of the BLE event handling through the functions declared below, which the
// product's application file defines. What differs between images otherwise comes from the
// image's configuration header (image_config.h, keys in frame/frame_config.h) or from which
// variant file the image links (frame/frame.cmake lists the sources):
//   frame/adv_plain.cpp or frame/adv_pairing_led.cpp   the advertising callback
//   frame/pm_plain.cpp or the corvane builds' own       pm_evt_handler
//
// Start-up, as `main` runs it:
//    1 gpio_init (product)            11 advertising_init
//    2 uart_init                      12 conn_params_init
//    3 log_init                       13 peer_manager_init (the image's security profile)
//    4 timers_init (product)          14 app_button_enable, if FRAME_BUTTON_ENABLE_AT_START
//    5 app_buttons_init (devio)       15 devices_init (product)
//    6 power_management_init          16 printf(START_BANNER)
//    7 ble_stack_init                 17 log "Debug logging for UART over RTT started."
//    8 gap_params_init                18 advertising_start(false)
//    9 gatt_init                      19 closing_steps (product)
//   10 services_init                  20 main_loop_pass (product), forever
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_error.h"
#include "app_timer.h"
#include "ble.h"
#include "ble_nus.h"
#include "frame/frame_config.h"
#include "peer_manager.h"

// ---- frame state the products read ----
extern uint16_t m_conn_handle;   // BLE_CONN_HANDLE_INVALID while no central is connected
extern bool pairing_state;       // true while a central is connected (never written where
                                 // FRAME_HAS_PAIRING_STATE is 0)

// ---- stack calls that act on the link ----
// A link can end at any moment (the central leaves, or the stack ends it), and its
// disconnection event reaches the firmware only once the handler now running, and every
// handler of its priority, has returned. A call made in between for that link (a reply to the
// central's request, a notification, a PHY update, a disconnection) is answered
// BLE_ERROR_INVALID_CONN_HANDLE once the link has ended. While the stack is ending the link a
// disconnection is answered NRF_ERROR_INVALID_STATE, and so may a GAP procedure be (a
// connection-parameter request). A GAP call, and the connection-parameter module's own timer,
// give that code for faults too, so there it counts as the link's end only while the frame
// holds no link or has asked for the link's end. After a GATT time-out every GATT call for the
// link is answered NRF_ERROR_TIMEOUT until the BLE event handler has ended it; a GAP call never
// is. None of these leaves anything to do; every other error stays fatal.
typedef enum {
  LINK_GATT,        // a reply to the central's request, a notification
  LINK_GAP,         // a PHY update, a connection-parameter request and that module's calls
  LINK_DISCONNECT,  // sd_ble_gap_disconnect
} link_call_t;

// True when err_code, the result of a `call` for a link, says that link is gone or going.
bool link_gone(uint32_t err_code, link_call_t call);

// APP_ERROR_CHECK for the result of a stack call that acts on a link: fatal, with the call
// site's line, unless link_gone.
#define LINK_ERROR_CHECK(ERR_CODE, CALL)            \
  do {                                              \
    const uint32_t LINK_ERR_CODE = (ERR_CODE);      \
    if (!link_gone(LINK_ERR_CODE, (CALL))) {        \
      APP_ERROR_CHECK(LINK_ERR_CODE);               \
    }                                               \
  } while (0)

// Ends the link conn_handle with the HCI reason hci_status_code: the result of
// sd_ble_gap_disconnect, NRF_SUCCESS for a link that is gone or that the stack is already
// ending. The caller passes it to APP_ERROR_CHECK, so that a fatal result names the caller.
uint32_t link_disconnect(uint16_t conn_handle, uint8_t hci_status_code);

// Sends one NUS notification on the current link:
// ble_nus_data_send(&m_nus, p_data, p_length, m_conn_handle), with its result, except that a link
// the stack has already closed reads as NRF_ERROR_NOT_FOUND, no link. *p_length may be
// rewritten, so set it before every call. The result is the caller's to judge; nus_notify below
// is the usual judgement.
uint32_t nus_send(uint8_t* p_data, uint16_t* p_length);

// nus_send of `length` bytes under the notification error filter: no link
// (NRF_ERROR_NOT_FOUND), notifications off (NRF_ERROR_INVALID_STATE) and a full transmit queue
// (NRF_ERROR_RESOURCES) drop the text and are returned as they are, so that a caller may try
// again; every other error is fatal.
uint32_t nus_notify(uint8_t* p_data, uint16_t length);

// nus_notify, tried again at once for as long as the transmit queue is full, so that the text
// goes out unless there is no link or notifications are off; returns the last result. The
// queue frees at the link's next connection event, or the link ends.
uint32_t nus_notify_queued(uint8_t* p_data, uint16_t length);

// Room for the largest payload the NUS RX characteristic takes and a terminating zero.
#define NUS_TEXT_BUFFER_SIZE (BLE_NUS_MAX_DATA_LEN + 1)

// What the products' NUS data handlers compare with their commands: for BLE_NUS_EVT_RX_DATA the
// written bytes copied into the caller's buffer and ended with a zero; NULL for every other NUS
// event (and for a payload longer than the characteristic takes, which the stack never passes).
char const* nus_rx_text(ble_nus_evt_t const* p_evt, uint8_t string_buffer[NUS_TEXT_BUFFER_SIZE]);

// ---- frame functions the products call ----
void advertising_start(bool erase_bonds);
void sleep_mode_enter(void);       // System OFF; fatal if the SoftDevice refuses
void idle_state_handle(void);      // writes out one log entry, or sleeps when none is left
void PairLED_timers_start(void);   // images that link frame/adv_pairing_led.cpp
void PairLED_timers_stop(void);
void PairLED_timer_handler(void* p_context);
extern const app_timer_id_t m_PairLED_timerid;  // created by the product's timers_init

// ---- called by the frame, defined elsewhere ----
void app_buttons_init(void);   // step 5, devio's button set-up

// ---- the product's steps, called by the frame's main in this order ----
void gpio_init(void);          // step 1
void timers_init(void);        // step 4: app_timer_init and the product's timers
void devices_init(void);       // step 15: the product's device set-up (may be empty)
void closing_steps(void);      // step 19 (may be empty)
void main_loop_pass(void);     // step 20: one pass of the main loop, called forever

// ---- the product's callbacks ----
void nus_data_handler(ble_nus_evt_t* p_evt);
void pm_evt_handler(pm_evt_t const* p_evt);

// ---- the product's additions to the common BLE event handling ----
// Each has a do-nothing default; a product defines those it needs. Connection steps:
// 1 log "Connected", 2 pairing_state = true, 3 printf "Pairing Success!\n", 4 m_conn_handle =
// the event's handle, 5 bind the queued-write module. Disconnection steps: 1 log "Disconnected",
// 2 printf "Disconnected\n", 3 pairing_state = false, 4 m_conn_handle = BLE_CONN_HANDLE_INVALID.
void on_ble_evt_first(ble_evt_t const* p_ble_evt);   // before the dispatch, every event
void on_connected_first(void);                       // before connection step 1
void on_connected_after_log(void);                   // between connection steps 1 and 2
void on_connected_before_handle(void);               // between connection steps 3 and 4
void on_disconnected_before_handle(void);            // between disconnection steps 3 and 4
void on_disconnected_last(void);                     // after disconnection step 4 (may reset)
void on_ble_evt_other(ble_evt_t const* p_ble_evt);   // an event id the common handling ignores
