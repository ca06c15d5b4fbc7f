// The legacy TWI master driver on TWIM0, over the world's I2C bus (sim/i2c.h).
//
// A transfer's bytes to send are taken when it starts; the exchange with the device, and the
// DMA of received bytes into the caller's buffer, happen when it ends. Unless the device
// stretches the clock, the starting call spends the bus time itself and the transfer ends, with
// its interrupt, before the call returns; a stretched transfer ends from a kernel event later.
#include "nrf_drv_twi.h"

#include <vector>

#include "sim/hooks.h"
#include "sim/i2c.h"
#include "sim/kernel.h"

using sim::kernel;
using sim::vtime_t;

namespace {

struct Segment {
  bool read;
  uint8_t length;
  std::vector<uint8_t> tx;   // bytes to send, taken at the start
  uint8_t* rx;               // where received bytes go
};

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
  vtime_t started = 0;
  bool event_due = false;
  nrf_drv_twi_evt_t event = {};
  sim::Kernel::EventId ev = 0;
  bool ev_set = false;
};

State s;

void forget() {
  if (s.ev_set) kernel().cancel(s.ev);
  s = State{};
}

sim::HookRegistrar registrar(nullptr, forget, forget);

vtime_t bus_time(const std::vector<Segment>& segs, bool stop) {
  vtime_t bits = 0;
  for (const Segment& g : segs) bits += 1 + 9 * (1 + static_cast<vtime_t>(g.length));  // (Sr)START, address, bytes
  if (stop) bits += 1;
  return bits * s.bit;
}

// The exchange on the bus; returns the event it ends with.
nrf_drv_twi_evt_type_t exchange() {
  uint8_t addr = s.desc.address;
  sim::I2cDevice* dev = sim::i2c().find(addr);
  vtime_t t = s.started;
  for (size_t i = 0; i < s.segments.size(); ++i) {
    const Segment& g = s.segments[i];
    bool last = i + 1 == s.segments.size();
    sim::I2cTransfer rec{t, addr, g.read, dev != nullptr, {}, last ? s.stop : false};
    if (!dev) {
      // No acknowledge: the master sends STOP at once.
      rec.stop = true;
      sim::i2c().record(rec);
      return NRF_DRV_TWI_EVT_ADDRESS_NACK;
    }
    dev->begin(g.read);
    for (uint8_t k = 0; k < g.length; ++k) {
      if (g.read) {
        uint8_t b = dev->read();
        g.rx[k] = b;
        rec.bytes.push_back(b);
      } else {
        dev->write(g.tx[k]);
        rec.bytes.push_back(g.tx[k]);
      }
    }
    sim::i2c().record(rec);
    t += (1 + 9 * (1 + static_cast<vtime_t>(g.length))) * s.bit;
  }
  if (s.stop) dev->end();
  return NRF_DRV_TWI_EVT_DONE;
}

void finish() {
  s.ev_set = false;
  nrf_drv_twi_evt_type_t type = exchange();
  s.busy = false;
  s.event = nrf_drv_twi_evt_t{type, s.desc};
  s.event_due = true;
  kernel().touch();
  kernel().irq_pend(sim::IRQ_TWIM0);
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
  auto add = [](bool read, uint8_t len, uint8_t* buf) {
    Segment g{read, len, {}, read ? buf : nullptr};
    if (!read) g.tx.assign(buf, buf + len);
    s.segments.push_back(std::move(g));
  };
  add(desc.type == NRF_DRV_TWI_XFER_RX, desc.primary_length, desc.p_primary_buf);
  if (desc.type == NRF_DRV_TWI_XFER_TXRX) add(true, desc.secondary_length, desc.p_secondary_buf);
  if (desc.type == NRF_DRV_TWI_XFER_TXTX) add(false, desc.secondary_length, desc.p_secondary_buf);
  s.stop = stop;
  s.started = kernel().now();
  s.busy = true;
  kernel().touch();

  sim::I2cDevice* dev = sim::i2c().find(desc.address);
  vtime_t duration = dev ? bus_time(s.segments, stop) : (1 + 9 + 1) * s.bit;
  bool reads = false;
  for (const Segment& g : s.segments) reads = reads || g.read;
  vtime_t extra = dev ? dev->stretch(reads) : 0;

  if (s.handler == nullptr) {
    // Blocking mode: the call waits for the end itself.
    kernel().delay(duration + extra);
    nrf_drv_twi_evt_type_t type = exchange();
    s.busy = false;
    kernel().touch();
    if (type == NRF_DRV_TWI_EVT_ADDRESS_NACK) return NRF_ERROR_DRV_TWI_ERR_ANACK;
    return NRF_SUCCESS;
  }
  if (extra == 0) {
    kernel().delay(duration);
    finish();
    kernel().take_interrupts();
    return NRF_SUCCESS;
  }
  s.ev = kernel().after(duration + extra, finish);
  s.ev_set = true;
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
  kernel().irq_connect(sim::IRQ_TWIM0, twim0_irq, p_config->interrupt_priority);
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
