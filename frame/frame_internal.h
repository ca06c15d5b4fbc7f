// What the frame's own files share and the products do not call.
#pragma once

#include <stdint.h>

#include "ble_advertising.h"

// The largest NUS payload the current link carries: written by the GATT callback (and set back
// to the default at each connection), read by the UART bridge.
extern uint16_t m_ble_nus_max_data_len;

// Start-up steps, in the order main calls them.
void uart_init(void);
void log_init(void);
void power_management_init(void);
void ble_stack_init(void);
void gap_params_init(void);
void gatt_init(void);
void services_init(void);
void advertising_init(void);
void conn_params_init(void);
void peer_manager_init(void);

// The advertising callback: frame/adv_plain.cpp or frame/adv_pairing_led.cpp.
void on_adv_evt(ble_adv_evt_t ble_adv_evt);
