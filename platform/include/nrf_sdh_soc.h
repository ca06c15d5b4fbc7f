// The SoftDevice handler's SoC part: SoC events (flash operation results) to the observers,
// from the SoftDevice event interrupt, by priority level.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "nrf_soc_flash.h"
#include "sdk_config.h"

typedef void (*nrf_sdh_soc_evt_handler_t)(uint32_t evt_id, void* p_context);

typedef struct {
  nrf_sdh_soc_evt_handler_t handler;
  void* p_context;
  uint8_t prio;
  uint8_t rank;
} nrf_sdh_soc_evt_observer_t;

#define NRF_SDH_SOC_OBSERVER(_name, _prio, _handler, _context)                                           \
  static nrf_sdh_soc_evt_observer_t const _name                                                           \
      __attribute__((section("sdh_soc_observers"), used, aligned(__alignof__(nrf_sdh_soc_evt_observer_t)))) = { \
          (_handler), (void*)(_context), (uint8_t)(_prio), 0xFF}
