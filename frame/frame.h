// The BLE peripheral frame that all six images share.
//
// The frame owns `main` and keeps the start-up order; the product fills in its steps and reacts
// at the fixed points of the BLE event handling through the functions declared below, which the
// product's application file defines. What differs between images otherwise comes from the
// image's configuration header (image_config.h) or from which variant file the image links:
//   frame/adv_plain.cpp or frame/adv_pairing_led.cpp   the advertising callback
//   frame/pm_plain.cpp or the corvane builds' own       pm_evt_handler
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ble.h"
#include "ble_nus.h"
#include "image_config.h"
#include "peer_manager.h"

// ---- frame state the products read ----
extern uint16_t m_conn_handle;   // BLE_CONN_HANDLE_INVALID while no central is connected
extern bool pairing_state;       // true while a central is connected (unused in corvane-lite)

// Sends one NUS notification on the current link:
// ble_nus_data_send(&m_nus, p_data, p_length, m_conn_handle). The caller applies its filter.
uint32_t nus_send(uint8_t* p_data, uint16_t* p_length);

// ---- frame functions the products call ----
void advertising_start(bool erase_bonds);
void sleep_mode_enter(void);
void idle_state_handle(void);
void PairLED_timers_start(void);   // images with the pairing-LED blinker
void PairLED_timers_stop(void);
void PairLED_timer_handler(void* p_context);
extern const app_timer_id_t m_PairLED_timerid;  // created by the product's timers_init

// ---- the product's steps, called by the frame's main in this order ----
void gpio_init(void);          // step 1
void timers_init(void);        // step 4
void devices_init(void);       // step 15: the product's device set-up (may be empty)
void closing_steps(void);      // step 19 (may be empty)
void main_loop_pass(void);     // step 20: one pass of the main loop, called forever

// ---- the product's callbacks ----
void nus_data_handler(ble_nus_evt_t* p_evt);
void pm_evt_handler(pm_evt_t const* p_evt);

// ---- the product's additions to the common BLE event handling (each may do nothing) ----
void on_ble_evt_first(ble_evt_t const* p_ble_evt);   // before the dispatch, every event
void on_connected_first(void);                       // before connection step 1
void on_connected_after_log(void);                   // between connection steps 1 and 2
void on_connected_before_handle(void);               // between connection steps 3 and 4
void on_disconnected_before_handle(void);            // between disconnection steps 3 and 4
void on_disconnected_last(void);                     // after disconnection step 4
void on_ble_evt_other(ble_evt_t const* p_ble_evt);   // an event id the common handling ignores
