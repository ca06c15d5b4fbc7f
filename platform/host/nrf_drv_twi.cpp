// The legacy TWI master driver on TWIM0, over the world's I2C bus (sim/i2c.h).
//
// The transfer moves on the wire a condition or a byte at a time (step()), and EasyDMA works at
// those moments: each byte to send is read from the caller's buffer as it starts to go out, each
// received byte is written into the caller's buffer as it arrives. A buffer must therefore stay
// valid until the transfer has ended; the host build's AddressSanitizer reports one on a stack
// frame that has returned. With an event handler the starting call returns at once and the
// transfer goes on from kernel events at bus speed; without one the call waits for its end.
#include "nrf_drv_twi.h"

#include <vector>

#include "fw_hooks.h"
#include "sim/hooks.h"
#include "sim/i2c.h"
#include "sim/kernel.h"

using sim::kernel;
using sim::vtime_t;

namespace {

struct Segment {
  bool read;
  uint8_t length;
  uint8_t* buf;  // the DMA pointer: bytes to send, or where received bytes go
};

// What goes on the wire next.
enum class Phase { Start, Address, Stretch, Data, Stop, Done };

struct State {
  bool initialised = false;
  bool enabled = false;
  nrf_drv_twi_evt_handler_t handler = nullptr;
  void* context = nullptr;
  vtime_t bit = 640;  // 2.5 us at 400 kHz
  bool busy = false;
  // the transfer in flight, and its event for the interrupt
  nrf_drv_twi_xfer_desc_t desc = {};
  std::vector<Segment> segments;
  bool stop = true;
  Phase phase = Phase::Start;
  size_t seg = 0;       // the segment on the wire
  unsigned pos = 0;     // its next data byte
  sim::I2cDevice* dev = nullptr;
  sim::I2cTransfer rec = {};
  nrf_drv_twi_evt_type_t result = NRF_DRV_TWI_EVT_DONE;
  bool event_due = false;
  nrf_drv_twi_evt_t event = {};
  sim::Kernel::EventId ev = 0;
  bool ev_set = false;
};

State s;

void forget() {
  if (s.ev_set) kernel().cancel(s.ev);
  sim::i2c().cancel_wait();
  s = State{};
}

sim::HookRegistrar registrar(nullptr, forget, forget);

vtime_t bus_time(const std::vector<Segment>& segs, bool stop) {
  vtime_t bits = 0;
  for (const Segment& g : segs) bits += 1 + 9 * (1 + static_cast<vtime_t>(g.length));  // (Sr)START, address, bytes
  if (stop) bits += 1;
  return bits * s.bit;
}

// The transfer reads from the device (what the device's clock stretching may depend on).
bool reads() {
  for (const Segment& g : s.segments) {
    if (g.read) return true;
  }
  return false;
}

void step();

void next_after(vtime_t d, Phase phase) {
  s.phase = phase;
  s.ev = kernel().after(d, [] {
    s.ev_set = false;
    step();
  });
  s.ev_set = true;
}

void wire(sim::I2cBusEvent::Kind kind, uint8_t value = 0, bool ack = false) {
  sim::i2c().bus_event(sim::I2cBusEvent{kind, kernel().now(), s.bit, value, ack});
}

// The segment ends: with a repeated START for the next one, or with the transfer's end.
void end_segment(bool stop) {
  s.rec.stop = stop;
  sim::i2c().record(s.rec);
}

void finish(nrf_drv_twi_evt_type_t type) {
  s.busy = false;
  s.phase = Phase::Done;
  s.result = type;
  kernel().touch();
  if (s.handler) {
    s.event = nrf_drv_twi_evt_t{type, s.desc};
    s.event_due = true;
    kernel().irq_pend(sim::IRQ_TWIM0);
  }
}

// One condition or byte. A held clock line stops the transfer before its next step.
void step() {
  if (sim::i2c().stuck()) {
    sim::i2c().wait_for_clock([] { next_after(0, s.phase); });
    return;
  }
  const Segment& g = s.segments[s.seg];
  switch (s.phase) {
    case Phase::Start:
      wire(s.seg == 0 ? sim::I2cBusEvent::Start : sim::I2cBusEvent::Restart);
      s.rec = sim::I2cTransfer{kernel().now(), s.desc.address, g.read, false, {}, false};
      next_after(s.bit, Phase::Address);
      return;
    case Phase::Address: {
      // The address byte's nine clocks; the acknowledge comes with the last.
      s.dev = sim::i2c().find(s.desc.address);
      s.rec.acked = s.dev != nullptr;
      wire(sim::I2cBusEvent::Byte, static_cast<uint8_t>(s.desc.address << 1 | (g.read ? 1 : 0)), s.rec.acked);
      if (!s.dev) {
        // No acknowledge: the master sends STOP at once.
        s.result = NRF_DRV_TWI_EVT_ADDRESS_NACK;
        next_after(9 * s.bit, Phase::Stop);
        return;
      }
      s.dev->begin(g.read);
      s.pos = 0;
      next_after(9 * s.bit, s.seg == 0 ? Phase::Stretch : Phase::Data);
      return;
    }
    case Phase::Stretch: {
      vtime_t extra = s.dev->stretch(reads());
      next_after(extra, Phase::Data);
      return;
    }
    case Phase::Data: {
      if (s.pos == g.length) {
        if (s.seg + 1 < s.segments.size()) {
          end_segment(false);
          ++s.seg;
          next_after(0, Phase::Start);
          return;
        }
        next_after(0, Phase::Stop);
        return;
      }
      if (g.read) {
        // The byte arrives over its eight clocks; DMA stores it, the master acknowledges.
        uint8_t b = s.dev->read();
        s.rec.bytes.push_back(b);
        bool last = s.pos + 1 == g.length;
        wire(sim::I2cBusEvent::Byte, b, !last);
        ++s.pos;
        s.ev = kernel().after(8 * s.bit, [b, k = s.pos - 1] {
          s.ev_set = false;
          s.segments[s.seg].buf[k] = b;
          next_after(s.bit, Phase::Data);
        });
        s.ev_set = true;
        return;
      }
      // DMA fetches the byte as it starts to go out; the device answers on the ninth clock.
      uint8_t b = g.buf[s.pos];
      s.rec.bytes.push_back(b);
      bool ack = s.dev->write(b);
      wire(sim::I2cBusEvent::Byte, b, ack);
      ++s.pos;
      if (!ack) {
        s.rec.data_nack = true;
        s.result = NRF_DRV_TWI_EVT_DATA_NACK;
        next_after(9 * s.bit, Phase::Stop);
        return;
      }
      next_after(9 * s.bit, Phase::Data);
      return;
    }
    case Phase::Stop: {
      bool nacked = s.result != NRF_DRV_TWI_EVT_DONE;
      bool stop = s.stop || nacked;
      if (s.dev && stop) s.dev->end();
      if (!stop) {
        // The bus is kept for a repeated START.
        end_segment(false);
        finish(NRF_DRV_TWI_EVT_DONE);
        return;
      }
      wire(sim::I2cBusEvent::Stop);
      s.ev = kernel().after(s.bit, [] {
        s.ev_set = false;
        end_segment(true);
        finish(s.result);
      });
      s.ev_set = true;
      return;
    }
    case Phase::Done:
      return;
  }
}

void twim0_irq() {
  if (!s.event_due) return;
  s.event_due = false;
  nrf_drv_twi_evt_t evt = s.event;
  if (s.handler) s.handler(&evt, s.context);
}

ret_code_t check(nrf_drv_twi_t const* p_instance) {
  if (p_instance == nullptr || p_instance->inst_idx != 0) return NRF_ERROR_INVALID_PARAM;
  if (!s.initialised || !s.enabled) return NRF_ERROR_INVALID_STATE;
  if (s.busy) return NRF_ERROR_BUSY;
  return NRF_SUCCESS;
}

ret_code_t start(nrf_drv_twi_xfer_desc_t const& desc, bool stop) {
  if (desc.address > 0x7F) return NRF_ERROR_INVALID_PARAM;
  if (desc.primary_length && !desc.p_primary_buf) return NRF_ERROR_INVALID_PARAM;
  bool two = desc.type == NRF_DRV_TWI_XFER_TXRX || desc.type == NRF_DRV_TWI_XFER_TXTX;
  if (two && desc.secondary_length && !desc.p_secondary_buf) return NRF_ERROR_INVALID_PARAM;

  s.desc = desc;
  s.segments.clear();
  s.segments.push_back(Segment{desc.type == NRF_DRV_TWI_XFER_RX, desc.primary_length, desc.p_primary_buf});
  if (two) s.segments.push_back(Segment{desc.type == NRF_DRV_TWI_XFER_TXRX, desc.secondary_length, desc.p_secondary_buf});
  s.stop = stop;
  s.seg = 0;
  s.dev = nullptr;
  s.result = NRF_DRV_TWI_EVT_DONE;
  s.busy = true;
  kernel().touch();
  next_after(0, Phase::Start);

  if (s.handler == nullptr) {
    // Blocking mode: the call waits for the end itself, however long the bus is held.
    sim::I2cDevice* dev = sim::i2c().find(desc.address);
    kernel().delay(dev ? bus_time(s.segments, stop) : (1 + 9 + 1) * s.bit);
    while (s.busy) kernel().delay(s.bit);
    if (s.result == NRF_DRV_TWI_EVT_ADDRESS_NACK) return NRF_ERROR_DRV_TWI_ERR_ANACK;
    if (s.result == NRF_DRV_TWI_EVT_DATA_NACK) return NRF_ERROR_DRV_TWI_ERR_DNACK;
    return NRF_SUCCESS;
  }
  // Non-blocking: the call returns at once and the transfer runs on the bus while the caller
  // polls or sleeps; its end raises the TWIM0 interrupt.
  return NRF_SUCCESS;
}

}  // namespace

extern "C" {

ret_code_t nrf_drv_twi_init(nrf_drv_twi_t const* p_instance, nrf_drv_twi_config_t const* p_config,
                            nrf_drv_twi_evt_handler_t event_handler, void* p_context) {
  kernel().call(__func__);
  if (p_instance == nullptr || p_config == nullptr || p_instance->inst_idx != 0) return NRF_ERROR_INVALID_PARAM;
  if (s.initialised) return NRF_ERROR_INVALID_STATE;
  s = State{};
  s.initialised = true;
  s.handler = event_handler;
  s.context = p_context;
  switch (p_config->frequency) {
    case NRF_DRV_TWI_FREQ_100K: s.bit = 10 * sim::kUs; break;
    case NRF_DRV_TWI_FREQ_250K: s.bit = 4 * sim::kUs; break;
    default: s.bit = 5 * sim::kUs / 2; break;
  }
  sim::connect_app_irq(sim::IRQ_TWIM0, twim0_irq, p_config->interrupt_priority, __LINE__, __FILE__);
  kernel().irq_enable(sim::IRQ_TWIM0);
  kernel().touch();
  return NRF_SUCCESS;
}

void nrf_drv_twi_uninit(nrf_drv_twi_t const* p_instance) {
  kernel().call(__func__);
  if (p_instance == nullptr || p_instance->inst_idx != 0 || !s.initialised) return;
  forget();
  kernel().irq_disable(sim::IRQ_TWIM0);
  kernel().irq_clear(sim::IRQ_TWIM0);
  kernel().touch();
}

void nrf_drv_twi_enable(nrf_drv_twi_t const* p_instance) {
  kernel().call(__func__);
  if (p_instance == nullptr || p_instance->inst_idx != 0 || !s.initialised || s.enabled) return;
  s.enabled = true;
  kernel().touch();
}

void nrf_drv_twi_disable(nrf_drv_twi_t const* p_instance) {
  kernel().call(__func__);
  if (p_instance == nullptr || p_instance->inst_idx != 0 || !s.enabled) return;
  // A transfer in flight is abandoned: nothing more is received and no event follows.
  if (s.ev_set) {
    kernel().cancel(s.ev);
    s.ev_set = false;
  }
  sim::i2c().cancel_wait();
  s.busy = false;
  s.event_due = false;
  s.enabled = false;
  kernel().irq_clear(sim::IRQ_TWIM0);
  kernel().touch();
}

ret_code_t nrf_drv_twi_tx(nrf_drv_twi_t const* p_instance, uint8_t address, uint8_t const* p_data,
                          uint8_t length, bool no_stop) {
  kernel().call(__func__);
  ret_code_t err = check(p_instance);
  if (err != NRF_SUCCESS) return err;
  nrf_drv_twi_xfer_desc_t desc = NRF_DRV_TWI_XFER_DESC_TX(address, const_cast<uint8_t*>(p_data), length);
  return start(desc, !no_stop);
}

ret_code_t nrf_drv_twi_rx(nrf_drv_twi_t const* p_instance, uint8_t address, uint8_t* p_data, uint8_t length) {
  kernel().call(__func__);
  ret_code_t err = check(p_instance);
  if (err != NRF_SUCCESS) return err;
  nrf_drv_twi_xfer_desc_t desc = NRF_DRV_TWI_XFER_DESC_RX(address, p_data, length);
  return start(desc, true);
}

ret_code_t nrf_drv_twi_xfer(nrf_drv_twi_t const* p_instance, nrf_drv_twi_xfer_desc_t const* p_xfer_desc,
                            uint32_t flags) {
  kernel().call(__func__);
  ret_code_t err = check(p_instance);
  if (err != NRF_SUCCESS) return err;
  if (p_xfer_desc == nullptr) return NRF_ERROR_INVALID_PARAM;
  bool no_stop = (flags & NRF_DRV_TWI_FLAG_TX_NO_STOP) && p_xfer_desc->type == NRF_DRV_TWI_XFER_TX;
  return start(*p_xfer_desc, !no_stop);
}

bool nrf_drv_twi_is_busy(nrf_drv_twi_t const* p_instance) {
  kernel().call(__func__);
  return p_instance != nullptr && p_instance->inst_idx == 0 && s.busy;
}

}  // extern "C"
