// A small firmware that exercises the simulation kernel. It takes one-letter commands on the
// UART and prints what it observes.
#include <stdint.h>
#include <stdio.h>

#include "app_error.h"
#include "app_timer.h"
#include "app_uart.h"
#include "boards.h"
#include "nrf.h"
#include "nrf_delay.h"
#include "nrf_gpio.h"
#include "nrf_log.h"
#include "nrf_log_ctrl.h"
#include "nrf_log_default_backends.h"
#include "nrf_pwr_mgmt.h"
#include "nrfx_timer.h"
#include "nrf_soc.h"
#include "spin.h"

APP_TIMER_DEF(m_tick_timer);
APP_TIMER_DEF(m_block_timer);
APP_TIMER_DEF(m_queue_timer);
APP_TIMER_DEF(m_once_timer);

static volatile char m_command = 0;
static uint32_t m_counter = 41;     // initialised data: back to 41 at every boot
static uint32_t m_zeroed;           // bss: back to 0 at every boot
static volatile uint32_t m_ticks;
static volatile bool m_spin = true;
static volatile bool m_once;

// Set by interrupt handlers that a test connects.
extern "C" {
volatile uint32_t g_seen_a;
volatile uint32_t g_seen_b;
}
static const nrfx_timer_t m_timer = NRFX_TIMER_INSTANCE(2);

extern "C" void assert_nrf_callback(uint16_t line_num, const uint8_t* p_file_name) {
  app_error_handler(0xDEADBEEF, line_num, p_file_name);
}

static uint32_t now_ms(void) { return (uint32_t)(((uint64_t)app_timer_cnt_get() * 1000) >> 14); }

static void uart_event_handle(app_uart_evt_t* p_event) {
  if (p_event->evt_type == APP_UART_DATA_READY) {
    uint8_t c;
    (void)app_uart_get(&c);
    if (c != '\n' && c != '\r') {
      m_command = (char)c;
    }
  }
}

static void tick_handler(void* p_context) {
  (void)p_context;
  m_ticks = m_ticks + 1;
  printf("tick %u at %u cnt %u\n", (unsigned)m_ticks, (unsigned)now_ms(), (unsigned)app_timer_cnt_get());
}

// Holds the RTC1 interrupt for 200 ms: the tick timer's handler has to wait.
static void block_handler(void* p_context) {
  (void)p_context;
  printf("block start %u\n", (unsigned)now_ms());
  nrf_delay_ms(200);
  printf("block end %u\n", (unsigned)now_ms());
}

static void once_handler(void* p_context) {
  (void)p_context;
  m_once = true;
}

// Inside the RTC1 interrupt requests wait in the operation queue until the handler returns:
// the eleventh finds it full.
static void queue_handler(void* p_context) {
  (void)p_context;
  for (int i = 1; i <= 11; i++) {
    ret_code_t err = app_timer_stop(m_tick_timer);
    printf("request %d: %u\n", i, (unsigned)err);
  }
}

static void uart_init(void) {
  const app_uart_comm_params_t comm_params = {8, 6, 5, 7, APP_UART_FLOW_CONTROL_DISABLED, false,
                                              NRF_UART_BAUDRATE_115200};
  uint32_t err_code;
  APP_UART_FIFO_INIT(&comm_params, 256, 256, uart_event_handle, APP_IRQ_PRIORITY_LOWEST, err_code);
  APP_ERROR_CHECK(err_code);
}

static void run_command(char c) {
  static uint32_t calls;  // function-local static: also back to 0 at every boot
  calls++;
  switch (c) {
    case 'g':
      m_counter++;
      m_zeroed++;
      printf("counter %u zeroed %u calls %u\n", (unsigned)m_counter, (unsigned)m_zeroed, (unsigned)calls);
      break;
    case 't':
      APP_ERROR_CHECK(app_timer_start(m_tick_timer, APP_TIMER_TICKS(100), NULL));
      break;
    case 'b':
      APP_ERROR_CHECK(app_timer_start(m_block_timer, APP_TIMER_TICKS(250), NULL));
      break;
    case 'q':
      APP_ERROR_CHECK(app_timer_start(m_queue_timer, APP_TIMER_TICKS(10), NULL));
      break;
    case 'w':
      // A busy wait in thread mode: the timer interrupt preempts it and lengthens it.
      printf("wait start %u\n", (unsigned)now_ms());
      nrf_delay_ms(500);
      printf("wait end %u ticks %u\n", (unsigned)now_ms(), (unsigned)m_ticks);
      break;
    case 'r':
      NVIC_SystemReset();
      break;
    case 'f':
      NRF_LOG_INFO("about to fail");
      APP_ERROR_CHECK(NRF_ERROR_NO_MEM);
      break;
    case 'a':
      bsp_board_led_on(7);  // fails the board support's check
      break;
    case 'o':
      // Wake on the button: it is up now, so arm for low.
      nrf_gpio_cfg_sense_input(BUTTON_1, NRF_GPIO_PIN_PULLUP, NRF_GPIO_PIN_SENSE_LOW);
      printf("off\n");
      nrf_delay_ms(5);
      APP_ERROR_CHECK(sd_power_system_off());
      break;
    case 'p':
      // Polls a pin that only the world changes: an idle loop in the kernel's eyes.
      printf("poll start %u\n", (unsigned)now_ms());
      while (nrf_gpio_pin_read(BUTTON_1) != 0) {
      }
      printf("poll end %u\n", (unsigned)now_ms());
      break;
    case 'c': {
      // A 10 ms busy wait on the RTC counter.
      uint32_t start = app_timer_cnt_get();
      while (((app_timer_cnt_get() - start) & APP_TIMER_MAX_CNT_VAL) < APP_TIMER_TICKS(10)) {
      }
      printf("rtc wait %u ticks\n", (unsigned)((app_timer_cnt_get() - start) & APP_TIMER_MAX_CNT_VAL));
      break;
    }
    case 'n': {
      // A poll loop bounded to 5000 reads of a pin that does not change.
      unsigned start = (unsigned)now_ms();
      unsigned passes = 0;
      while (passes < 5000 && nrf_gpio_pin_read(BUTTON_1) != 0) {
        passes++;
      }
      printf("bounded poll %u passes %u ms\n", passes, (unsigned)now_ms() - start);
      break;
    }
    case 'm': {
      // The same poll, counted in a global.
      static unsigned polls;
      polls = 0;
      unsigned start = (unsigned)now_ms();
      while (polls < 5000 && nrf_gpio_pin_read(BUTTON_1) != 0) {
        polls++;
      }
      printf("global poll %u passes %u ms\n", polls, (unsigned)now_ms() - start);
      break;
    }
    case 'k': {
      // The same poll, counted through a pointer to a local.
      unsigned count = 0;
      volatile unsigned* polls = &count;
      unsigned start = (unsigned)now_ms();
      while (*polls < 5000 && nrf_gpio_pin_read(BUTTON_1) != 0) {
        (*polls)++;
      }
      printf("pointed poll %u passes %u ms\n", *polls, (unsigned)now_ms() - start);
      break;
    }
    case 'y': {
      // Reads a pin from two places until a timer's interrupt: where the loop is when the
      // interrupt lands decides which read sees it.
      m_once = false;
      APP_ERROR_CHECK(app_timer_start(m_once_timer, APP_TIMER_TICKS(7), NULL));
      unsigned seen_after = 0;
      while (seen_after == 0) {
        (void)nrf_gpio_pin_read(BUTTON_1);
        if (m_once) {
          seen_after = 1;
        } else {
          (void)nrf_gpio_pin_read(BUTTON_1);
          if (m_once) {
            seen_after = 2;
          }
        }
      }
      printf("tick seen after read %u\n", seen_after);
      break;
    }
    case 'v': {
      // A value carried from one platform call to the next in registers only.
      m_once = false;
      APP_ERROR_CHECK(app_timer_start(m_once_timer, APP_TIMER_TICKS(7), NULL));
      uint32_t v = 0;
      while (!m_once) {
        v = nrfx_timer_task_address_get(&m_timer, (nrf_timer_task_t)v);
      }
      printf("carried %u\n", (unsigned)v);
      break;
    }
    case 'z': {
      // What the wait's last moment brought is all there when it returns.
      g_seen_a = 0;
      g_seen_b = 0;
      nrf_delay_ms(5);
      unsigned a = g_seen_a;
      unsigned b = g_seen_b;
      printf("after the wait a=%u b=%u\n", a, b);
      break;
    }
    case 's':
      // Spins without calling the platform, in code that takes no virtual time.
      spin_while(&m_spin);
      break;
    case 'l':
      for (int i = 0; i < 10; i++) {
        NRF_LOG_INFO("entry %d", i);
      }
      break;
    case 'd':
      // Writes the log out one entry per call, sleeping only when it is empty.
      while (NRF_LOG_PROCESS()) {
        printf("more\n");
      }
      printf("drained\n");
      break;
    case 'x':
      // 300 characters at once: the 256-byte transmit FIFO takes what fits, the rest is lost.
      for (int i = 0; i < 30; i++) {
        printf("%09d\n", i);
      }
      break;
    default:
      printf("unknown %c\n", c);
      break;
  }
}

int main(void) {
  nrf_gpio_cfg_output(17);
  nrf_gpio_pin_set(17);
  nrf_gpio_cfg_input(BUTTON_1, NRF_GPIO_PIN_PULLUP);
  uart_init();
  APP_ERROR_CHECK(nrf_log_init(NULL, 16384));
  nrf_log_default_backends_init();
  APP_ERROR_CHECK(app_timer_init());
  APP_ERROR_CHECK(app_timer_create(&m_tick_timer, APP_TIMER_MODE_REPEATED, tick_handler));
  APP_ERROR_CHECK(app_timer_create(&m_block_timer, APP_TIMER_MODE_SINGLE_SHOT, block_handler));
  APP_ERROR_CHECK(app_timer_create(&m_queue_timer, APP_TIMER_MODE_SINGLE_SHOT, queue_handler));
  APP_ERROR_CHECK(app_timer_create(&m_once_timer, APP_TIMER_MODE_SINGLE_SHOT, once_handler));
  APP_ERROR_CHECK(nrf_pwr_mgmt_init());
  printf("\r\nkernel image up, counter %u\r\n", (unsigned)m_counter);
  for (;;) {
    char c = m_command;
    if (c) {
      m_command = 0;
      run_command(c);
    } else {
      nrf_pwr_mgmt_run();
    }
  }
}
