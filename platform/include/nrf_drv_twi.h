// The legacy TWI (I2C) master driver, on TWIM0 with EasyDMA.
//
// Defined behaviour:
//  - nrf_drv_twi_init configures the instance (pins, 100/250/400 kHz, interrupt priority) with
//    an event handler (non-blocking mode) or without one (blocking mode);
//    NRF_ERROR_INVALID_STATE when already initialised. Transfers need nrf_drv_twi_enable.
//  - A transfer: START, the 7-bit address with the direction, the bytes, then STOP, or a
//    repeated START when the transfer is a TXRX/TXTX pair or follows one sent with no_stop. The
//    bus time is 9 bit times per byte (address included) plus the start and stop conditions.
//  - Non-blocking mode: the call returns NRF_SUCCESS at once, with the transfer started; it runs
//    on the bus afterwards, and its end raises the instance's interrupt, whose handler gets
//    NRF_DRV_TWI_EVT_DONE, or NRF_DRV_TWI_EVT_ADDRESS_NACK when no device acknowledges the
//    address (the transfer ends there), or NRF_DRV_TWI_EVT_DATA_NACK, with the transfer's
//    descriptor. A caller that polls for the end spends its own time meanwhile; nothing
//    promises the end before the call returns. EasyDMA reads each byte to send from the
//    caller's buffer as it goes out and writes each received byte into the caller's buffer as
//    it arrives, so both buffers must stay valid and unchanged until the transfer has ended.
//  - The TWIM has no time-out: a transfer on a bus whose clock a device holds low waits for as
//    long as it is held (and stays NRF_ERROR_BUSY); nrf_drv_twi_disable abandons it.
//  - Blocking mode: the call returns when the transfer has ended: NRF_SUCCESS,
//    NRF_ERROR_DRV_TWI_ERR_ANACK or NRF_ERROR_DRV_TWI_ERR_DNACK.
//  - NRF_ERROR_BUSY while a transfer runs; NRF_ERROR_INVALID_STATE when the instance is not
//    enabled; NRF_ERROR_INVALID_PARAM for a NULL buffer with a non-zero length or an address
//    above 0x7F.
//  - Instance 0 (TWIM0, interrupt 3) only; another instance: NRF_ERROR_INVALID_PARAM.
// Undefined: nrf_drv_twi_xfer flags other than NRF_DRV_TWI_FLAG_TX_NO_STOP.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sdk_errors.h"

typedef struct {
  uint8_t inst_idx;
  bool use_easy_dma;
} nrf_drv_twi_t;

#define NRF_DRV_TWI_INSTANCE(id) \
  { (uint8_t)(id), true }

// FREQUENCY register values.
typedef enum {
  NRF_DRV_TWI_FREQ_100K = 0x01980000UL,
  NRF_DRV_TWI_FREQ_250K = 0x04000000UL,
  NRF_DRV_TWI_FREQ_400K = 0x06400000UL,
} nrf_drv_twi_frequency_t;

typedef struct {
  uint32_t scl;
  uint32_t sda;
  nrf_drv_twi_frequency_t frequency;
  uint8_t interrupt_priority;
  bool clear_bus_init;
  bool hold_bus_uninit;
} nrf_drv_twi_config_t;

typedef enum {
  NRF_DRV_TWI_EVT_DONE,
  NRF_DRV_TWI_EVT_ADDRESS_NACK,
  NRF_DRV_TWI_EVT_DATA_NACK,
} nrf_drv_twi_evt_type_t;

typedef enum {
  NRF_DRV_TWI_XFER_TX,
  NRF_DRV_TWI_XFER_RX,
  NRF_DRV_TWI_XFER_TXRX,
  NRF_DRV_TWI_XFER_TXTX,
} nrf_drv_twi_xfer_type_t;

typedef struct {
  nrf_drv_twi_xfer_type_t type;
  uint8_t address;
  uint8_t primary_length;
  uint8_t secondary_length;
  uint8_t* p_primary_buf;
  uint8_t* p_secondary_buf;
} nrf_drv_twi_xfer_desc_t;

#define NRF_DRV_TWI_XFER_DESC_TX(addr, p_data, length) \
  { NRF_DRV_TWI_XFER_TX, (addr), (length), 0, (p_data), NULL }
#define NRF_DRV_TWI_XFER_DESC_RX(addr, p_data, length) \
  { NRF_DRV_TWI_XFER_RX, (addr), (length), 0, (p_data), NULL }
#define NRF_DRV_TWI_XFER_DESC_TXRX(addr, p_tx, tx_len, p_rx, rx_len) \
  { NRF_DRV_TWI_XFER_TXRX, (addr), (tx_len), (rx_len), (p_tx), (p_rx) }
#define NRF_DRV_TWI_XFER_DESC_TXTX(addr, p_tx, tx_len, p_tx2, tx_len2) \
  { NRF_DRV_TWI_XFER_TXTX, (addr), (tx_len), (tx_len2), (p_tx), (p_tx2) }

#define NRF_DRV_TWI_FLAG_TX_NO_STOP (1UL << 5)

typedef struct {
  nrf_drv_twi_evt_type_t type;
  nrf_drv_twi_xfer_desc_t xfer_desc;
} nrf_drv_twi_evt_t;

typedef void (*nrf_drv_twi_evt_handler_t)(nrf_drv_twi_evt_t const* p_event, void* p_context);

#ifdef __cplusplus
extern "C" {
#endif

ret_code_t nrf_drv_twi_init(nrf_drv_twi_t const* p_instance, nrf_drv_twi_config_t const* p_config,
                            nrf_drv_twi_evt_handler_t event_handler, void* p_context);
void nrf_drv_twi_uninit(nrf_drv_twi_t const* p_instance);
void nrf_drv_twi_enable(nrf_drv_twi_t const* p_instance);
void nrf_drv_twi_disable(nrf_drv_twi_t const* p_instance);
ret_code_t nrf_drv_twi_tx(nrf_drv_twi_t const* p_instance, uint8_t address, uint8_t const* p_data,
                          uint8_t length, bool no_stop);
ret_code_t nrf_drv_twi_rx(nrf_drv_twi_t const* p_instance, uint8_t address, uint8_t* p_data, uint8_t length);
ret_code_t nrf_drv_twi_xfer(nrf_drv_twi_t const* p_instance, nrf_drv_twi_xfer_desc_t const* p_xfer_desc,
                            uint32_t flags);
bool nrf_drv_twi_is_busy(nrf_drv_twi_t const* p_instance);

#ifdef __cplusplus
}
#endif
