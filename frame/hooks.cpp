// The do-nothing defaults of the product's additions to the BLE event handling. They are weak,
// so a product's own definition replaces one at link time and an image without additions
// defines none.
#include "frame/frame.h"

__attribute__((weak)) void on_ble_evt_first(ble_evt_t const* p_ble_evt) { (void)p_ble_evt; }
__attribute__((weak)) void on_connected_first(void) {}
__attribute__((weak)) void on_connected_after_log(void) {}
__attribute__((weak)) void on_connected_before_handle(void) {}
__attribute__((weak)) void on_disconnected_before_handle(void) {}
__attribute__((weak)) void on_disconnected_last(void) {}
__attribute__((weak)) void on_ble_evt_other(ble_evt_t const* p_ble_evt) { (void)p_ble_evt; }
