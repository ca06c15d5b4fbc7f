// The UART library with FIFOs on the UARTE0 model, the printf retarget, and the world's end of
// the cable.
//
// UARTE0 moves bytes by EasyDMA at 115200 baud (10 bits a byte): it reads each byte to send
// from its TXD buffer as the byte's start bit goes out, and writes each received byte into its
// RXD buffer when the byte's stop bit has arrived. The library gives it one byte at a time from
// a buffer of its own; a finished transfer raises the UARTE0 interrupt, whose handler (the
// library's) starts the next one, so while code of priority 7 or more urgent runs,
// transmission stops after the byte on the wire.
#include "app_uart.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "fw_hooks.h"
#include "sim/gpio.h"
#include "sim/hooks.h"
#include "sim/kernel.h"
#include "sim/trace.h"
#include "sim/uart_world.h"
#include "sim/vcd.h"

using sim::kernel;

namespace {

constexpr sim::vtime_t kByteTime = 22222;  // 10 bits at 115200 baud, in 1/256 us
constexpr unsigned kHwRxFifo = 4;          // bytes the UARTE holds while no reception is started

struct Fifo {
  uint8_t* buf = nullptr;
  uint32_t mask = 0;
  uint32_t read = 0;
  uint32_t write = 0;
  uint32_t length() const { return write - read; }
  bool full() const { return length() > mask; }
  bool put(uint8_t b) {
    if (full()) return false;
    buf[write & mask] = b;
    ++write;
    return true;
  }
  bool get(uint8_t* b) {
    if (length() == 0) return false;
    *b = buf[read & mask];
    ++read;
    return true;
  }
};

struct State {
  bool initialised = false;
  Fifo tx;
  Fifo rx;
  app_uart_event_handler_t handler = nullptr;
  uint32_t tx_pin = 6;
  uint32_t rx_pin = 8;
  // the library's one-byte DMA buffers
  uint8_t tx_buffer[1] = {};
  uint8_t rx_buffer[1] = {};
  // UARTE
  bool tx_busy = false;
  bool tx_end = false;          // ENDTX waiting for the interrupt
  uint8_t const* txd_ptr = nullptr;
  uint32_t txd_maxcnt = 0;
  uint32_t txd_amount = 0;
  bool rx_started = false;      // a reception is armed
  bool rx_end = false;          // ENDRX waiting for the interrupt
  uint8_t* rxd_ptr = nullptr;
  uint32_t rxd_maxcnt = 0;
  uint32_t rxd_amount = 0;
  uint32_t errorsrc = 0;
  std::deque<uint8_t> hw_rx;    // bytes held by the UARTE while no reception is armed
};

State s;

// The world's end of the cable.
struct Cable {
  std::string all;
  std::string line;
  sim::vtime_t line_last = 0;
  sim::Kernel::EventId idle_ev = 0;
  bool idle_set = false;
  sim::vtime_t rx_free_at = 0;  // when the world's transmitter is free again
};

Cable cable;

void flush_line() {
  if (cable.line.empty()) return;
  sim::emit("uart", sim::quote(cable.line));
  cable.line.clear();
}

void on_tx_byte(uint8_t b) {
  if (sim::keep_history()) cable.all += static_cast<char>(b);
  cable.line += static_cast<char>(b);
  if (cable.idle_set) {
    kernel().cancel(cable.idle_ev);
    cable.idle_set = false;
  }
  if (b == '\n') {
    flush_line();
    return;
  }
  cable.idle_ev = kernel().after(100 * sim::kMs, [] {
    cable.idle_set = false;
    flush_line();
  });
  cable.idle_set = true;
}

// The next byte of the TXD buffer starts to go out: DMA fetches it now, and it has left the
// pin one byte time later.
void tx_next_byte() {
  uint8_t b = s.txd_ptr[s.txd_amount];
  sim::vcd_uart_byte(static_cast<int>(s.tx_pin & 31), kernel().now(), b, kByteTime);
  kernel().after(kByteTime, [b] {
    on_tx_byte(b);
    if (++s.txd_amount < s.txd_maxcnt) {
      tx_next_byte();
      return;
    }
    s.tx_end = true;
    kernel().irq_pend(sim::IRQ_UARTE0);
  });
}

// STARTTX with TXD.PTR and TXD.MAXCNT.
void uarte_start_tx(uint8_t const* ptr, uint32_t length) {
  s.tx_busy = true;
  s.txd_ptr = ptr;
  s.txd_maxcnt = length;
  s.txd_amount = 0;
  kernel().touch();
  tx_next_byte();
}

// The library sends one byte from its own buffer.
void start_tx(uint8_t b) {
  s.tx_buffer[0] = b;
  uarte_start_tx(s.tx_buffer, 1);
}

// A byte has arrived on the RX line.
void deliver_rx(uint8_t b) {
  if (!s.initialised) return;
  if (s.rx_started && !s.rx_end) {
    s.rxd_ptr[s.rxd_amount] = b;
    if (++s.rxd_amount < s.rxd_maxcnt) return;
    s.rx_started = false;
    s.rx_end = true;
    kernel().irq_pend(sim::IRQ_UARTE0);
    return;
  }
  if (s.hw_rx.size() < kHwRxFifo) {
    s.hw_rx.push_back(b);
    return;
  }
  s.errorsrc |= 1;  // overrun: the byte is lost
  kernel().irq_pend(sim::IRQ_UARTE0);
}

// STARTRX into the library's one-byte buffer.
void start_rx() {
  s.rx_started = true;
  s.rxd_ptr = s.rx_buffer;
  s.rxd_maxcnt = 1;
  s.rxd_amount = 0;
  if (!s.hw_rx.empty()) {
    uint8_t b = s.hw_rx.front();
    s.hw_rx.pop_front();
    deliver_rx(b);
  }
}

void event(app_uart_evt_type_t type, uint32_t data) {
  app_uart_evt_t e{};
  e.evt_type = type;
  e.data.error_code = data;
  if (s.handler) s.handler(&e);
}

void uarte0_irq() {
  if (s.errorsrc) {
    uint32_t err = s.errorsrc;
    s.errorsrc = 0;
    event(APP_UART_COMMUNICATION_ERROR, err);
  }
  if (s.rx_end) {
    s.rx_end = false;
    if (!s.rx.put(s.rx_buffer[0])) {
      event(APP_UART_FIFO_ERROR, NRF_ERROR_NO_MEM);
    } else {
      event(APP_UART_DATA_READY, 0);
    }
    start_rx();
  }
  if (s.tx_end) {
    s.tx_end = false;
    s.tx_busy = false;
    uint8_t b = 0;
    if (s.tx.get(&b)) {
      start_tx(b);
    } else {
      event(APP_UART_TX_EMPTY, 0);
    }
  }
}

sim::HookRegistrar registrar(
    [] {
      cable = Cable{};
    },
    [] { s = State{}; },
    [] {
      // Bytes on the wire finish; nothing more is started, and the FIFOs lived in firmware RAM.
      s.handler = nullptr;
      s.initialised = false;
      s.tx = Fifo{};
      s.rx = Fifo{};
    });

}  // namespace

namespace sim {

void uart_world_send(const std::string& bytes) {
  vtime_t t = cable.rx_free_at > kernel().now() ? cable.rx_free_at : kernel().now();
  for (char c : bytes) {
    t += kByteTime;
    uint8_t b = static_cast<uint8_t>(c);
    kernel().at(t, [b] { deliver_rx(b); });
    vcd_uart_byte(static_cast<int>(s.rx_pin & 31), t - kByteTime, b, kByteTime);
  }
  cable.rx_free_at = t;
}

std::string uart_world_text() { return cable.all; }

void uart_world_flush() { flush_line(); }

}  // namespace sim

extern "C" {

uint32_t app_uart_init(const app_uart_comm_params_t* p_comm_params, app_uart_buffers_t* p_buffers,
                       app_uart_event_handler_t event_handler, app_irq_priority_t irq_priority) {
  kernel().call(__func__);
  if (!p_comm_params || !p_buffers || !p_buffers->rx_buf || !p_buffers->tx_buf) return NRF_ERROR_NULL;
  auto pow2 = [](uint32_t n) { return n && !(n & (n - 1)); };
  if (!pow2(p_buffers->rx_buf_size) || !pow2(p_buffers->tx_buf_size)) return NRF_ERROR_INVALID_LENGTH;
  if (s.initialised) return NRF_ERROR_INVALID_STATE;
  s.initialised = true;
  s.tx = Fifo{p_buffers->tx_buf, p_buffers->tx_buf_size - 1, 0, 0};
  s.rx = Fifo{p_buffers->rx_buf, p_buffers->rx_buf_size - 1, 0, 0};
  s.handler = event_handler;
  s.tx_pin = p_comm_params->tx_pin_no;
  s.rx_pin = p_comm_params->rx_pin_no;
  // The transmit pin idles high as an output; the receive pin is an input without pull.
  sim::gpio().write(static_cast<int>(s.tx_pin & 31), 1);
  sim::gpio().cfg_output(static_cast<int>(s.tx_pin & 31));
  sim::gpio().cfg_input(static_cast<int>(s.rx_pin & 31), sim::Pull::None);
  sim::connect_app_irq(sim::IRQ_UARTE0, uarte0_irq, static_cast<int>(irq_priority), __LINE__, __FILE__);
  kernel().irq_enable(sim::IRQ_UARTE0);
  start_rx();
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t app_uart_get(uint8_t* p_byte) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (!s.rx.get(p_byte)) return NRF_ERROR_NOT_FOUND;
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t app_uart_put(uint8_t byte) {
  kernel().call(__func__);
  if (!s.initialised) return NRF_ERROR_INVALID_STATE;
  if (!s.tx.put(byte)) return NRF_ERROR_NO_MEM;
  kernel().touch();
  if (!s.tx_busy) {
    uint8_t b = 0;
    s.tx.get(&b);
    start_tx(b);
  }
  return NRF_SUCCESS;
}

uint32_t app_uart_flush(void) {
  kernel().call(__func__);
  s.tx.read = s.tx.write;
  s.rx.read = s.rx.write;
  kernel().touch();
  return NRF_SUCCESS;
}

uint32_t app_uart_close(void) {
  kernel().call(__func__);
  s.initialised = false;
  kernel().touch();
  return NRF_SUCCESS;
}

// ---- the printf retarget: every character goes to app_uart_put; a full FIFO drops it ----

static void put_all(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) (void)app_uart_put(static_cast<uint8_t>(p[i]));
}

int __wrap_vprintf(const char* fmt, va_list ap) {
  char small[256];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return n;
  if (static_cast<size_t>(n) < sizeof small) {
    put_all(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    put_all(big.data(), static_cast<size_t>(n));
  }
  return n;
}

int __wrap_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = __wrap_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

int __wrap_puts(const char* str) {
  size_t n = std::char_traits<char>::length(str);
  put_all(str, n);
  (void)app_uart_put('\n');
  return static_cast<int>(n + 1);
}

int __wrap_putchar(int c) {
  (void)app_uart_put(static_cast<uint8_t>(c));
  return c;
}

}  // extern "C"
