// The product part of the BLE test image: the frame itself with a product that records what it
// sees. The frame's own BLE event handler is the level-3 observer, so on_ble_evt_first marks
// level 3; observers.cpp adds levels 0 to 2. App commands over NUS exercise the send contract.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "app_error.h"
#include "app_timer.h"
#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "nrf.h"
#include "probe.h"

extern "C" {
char g_order[4096];
uint32_t g_order_len;
uint32_t g_results[64];
uint32_t g_result_count;
}

APP_TIMER_DEF(m_tick_timer);
static uint32_t m_tick_count;

void probe(const char* fmt, ...) {
  char buf[96];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) {
    return;
  }
  if ((size_t)n >= sizeof buf) {
    n = (int)sizeof buf - 1;
  }
  if (g_order_len + (uint32_t)n + 2 >= sizeof g_order) {
    return;
  }
  if (g_order_len) {
    g_order[g_order_len++] = ' ';
  }
  memcpy(g_order + g_order_len, buf, (size_t)n);
  g_order_len += (uint32_t)n;
  g_order[g_order_len] = 0;
}

static uint32_t send(uint8_t const* data, uint16_t len) {
  uint16_t length = len;
  uint32_t err = nus_send((uint8_t*)data, &length);
  if (g_result_count < sizeof g_results / sizeof g_results[0]) {
    g_results[g_result_count++] = err;
  }
  return err;
}

static void tick_handler(void* p_context) {
  (void)p_context;
  char text[24];
  int n = snprintf(text, sizeof text, "tick %u", (unsigned)++m_tick_count);
  (void)send((uint8_t const*)text, (uint16_t)n);
}

void gpio_init(void) {}

void timers_init(void) {
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_tick_timer, APP_TIMER_MODE_REPEATED, tick_handler));
}

void app_buttons_init(void) {}
void devices_init(void) {}
void closing_steps(void) {}
void main_loop_pass(void) { idle_state_handle(); }

void on_ble_evt_first(ble_evt_t const* p_ble_evt) { probe("L3:%02X", (unsigned)p_ble_evt->header.evt_id); }

void on_adv_evt(ble_adv_evt_t ble_adv_evt) { probe("adv:%u", (unsigned)ble_adv_evt); }

// "burst": ten one-byte notifications at once; "len N": one notification of N bytes (up to one
// more than the NUS takes); "tick": a notification every second; "reset": a chip reset;
// anything else is echoed.
void nus_data_handler(ble_nus_evt_t* p_evt) {
  static const char* const kTypes[] = {"rx", "txrdy", "started", "stopped"};
  uint8_t buffer[NUS_TEXT_BUFFER_SIZE];
  char const* text = nus_rx_text(p_evt, buffer);
  if (text == NULL) {
    probe("nus:%s", kTypes[p_evt->type]);
    return;
  }
  probe("nus:rx:%u", (unsigned)p_evt->params.rx_data.length);
  static uint8_t big[BLE_NUS_MAX_DATA_LEN + 1];
  if (strcmp(text, "burst") == 0) {
    for (int i = 0; i < 10; ++i) {
      uint8_t b = (uint8_t)('0' + i);
      (void)send(&b, 1);
    }
  } else if (strncmp(text, "len ", 4) == 0) {
    unsigned n = 0;
    if (sscanf(text + 4, "%u", &n) == 1 && n <= sizeof big) {
      memset(big, 'l', sizeof big);
      (void)send(big, (uint16_t)n);
    }
  } else if (strcmp(text, "tick") == 0) {
    APP_ERROR_CHECK(app_timer_start(m_tick_timer, APP_TIMER_TICKS(1000), NULL));
  } else if (strcmp(text, "reset") == 0) {
    NVIC_SystemReset();
  } else {
    (void)send(p_evt->params.rx_data.p_data, p_evt->params.rx_data.length);
  }
}
