// MPU-6050 register access: transfers on the TWI driver, completion flags set by its event
// handler, bounded waits.
#include "mpu6050/nrf_drv_mpu_twi.h"

#include <stddef.h>
#include <string.h>

#include "nrf_drv_twi.h"
#include "nrf_error.h"

#define MPU_TWI_RX_BUFFER_SIZE 255  // the largest transfer the 8-bit length allows

static const nrf_drv_twi_t m_twi_instance = NRF_DRV_TWI_INSTANCE(0);

static volatile bool twi_tx_done = false;
static volatile bool twi_rx_done = false;

// The TWIM reads and writes these by DMA while a transfer runs, possibly after a wait has
// given up, so they are module-level rather than on the caller's stack, and they are filled
// only while no transfer is in flight. Every write, the register address of a read included,
// goes out of twi_tx_buffer.
static uint8_t twi_tx_buffer[MPU_TWI_BUFFER_SIZE];
static uint8_t twi_rx_buffer[MPU_TWI_RX_BUFFER_SIZE];

static void nrf_drv_mpu_twi_event_handler(nrf_drv_twi_evt_t const* p_event, void* p_context) {
  (void)p_context;
  switch (p_event->type) {
    case NRF_DRV_TWI_EVT_DONE:
      switch (p_event->xfer_desc.type) {
        case NRF_DRV_TWI_XFER_TX:
        case NRF_DRV_TWI_XFER_TXTX:
          twi_tx_done = true;
          break;
        case NRF_DRV_TWI_XFER_RX:
        case NRF_DRV_TWI_XFER_TXRX:
          twi_rx_done = true;
          break;
        default:
          break;
      }
      break;
    // A NACK sets no flag: the waiting call runs out of polls.
    case NRF_DRV_TWI_EVT_ADDRESS_NACK:
    case NRF_DRV_TWI_EVT_DATA_NACK:
    default:
      break;
  }
}

// No time base and no sleep: the TWIM0 interrupt, which outranks every caller, sets the flag.
static uint32_t wait_for(volatile bool* p_flag) {
  uint32_t timeout = MPU_TWI_TIMEOUT;
  while (!*p_flag) {
    if (--timeout == 0) {
      return NRF_ERROR_TIMEOUT;
    }
  }
  *p_flag = false;
  return NRF_SUCCESS;
}

// A wait that gave up leaves its transfer running; when that one ends later it sets the flag.
// Dropped before the next transfer starts (once the bus is idle, that completion has been
// handled), it cannot pass for the new transfer's own completion.
static void forget_late_completion(volatile bool* p_flag) {
  if (!nrf_drv_twi_is_busy(&m_twi_instance)) {
    *p_flag = false;
  }
}

// A transfer whose wait gave up may still be reading twi_tx_buffer or writing twi_rx_buffer:
// until it has ended nothing may refill them, and a new transfer could not start anyway.
static bool transfer_in_flight(void) { return nrf_drv_twi_is_busy(&m_twi_instance); }

static void merge_register_and_data(uint8_t* new_buffer, uint8_t reg, uint8_t* p_data, uint32_t length) {
  new_buffer[0] = reg;
  memcpy(new_buffer + 1, p_data, length);
}

uint32_t nrf_drv_mpu_init(void) {
  uint32_t err_code;

  const nrf_drv_twi_config_t twi_mpu_config = {
      MPU_TWI_SCL_PIN,           // scl
      MPU_TWI_SDA_PIN,           // sda
      NRF_DRV_TWI_FREQ_400K,     // frequency
      2,                         // interrupt_priority
      false,                     // clear_bus_init
      false,                     // hold_bus_uninit
  };

  err_code = nrf_drv_twi_init(&m_twi_instance, &twi_mpu_config, nrf_drv_mpu_twi_event_handler, NULL);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }

  nrf_drv_twi_enable(&m_twi_instance);
  return NRF_SUCCESS;
}

uint32_t nrf_drv_mpu_write_registers(uint8_t reg, uint8_t* p_data, uint32_t length) {
  // The buffer holds the register address and 13 bytes; more would run past it.
  if (length > MPU_TWI_BUFFER_SIZE - 1) {
    return NRF_ERROR_INVALID_LENGTH;
  }
  if (transfer_in_flight()) {
    return NRF_ERROR_BUSY;
  }
  merge_register_and_data(twi_tx_buffer, reg, p_data, length);

  nrf_drv_twi_xfer_desc_t xfer_desc;
  xfer_desc.type = NRF_DRV_TWI_XFER_TX;
  xfer_desc.address = MPU_ADDRESS;
  xfer_desc.primary_length = (uint8_t)(length + 1);
  xfer_desc.secondary_length = 0;
  xfer_desc.p_primary_buf = twi_tx_buffer;
  xfer_desc.p_secondary_buf = NULL;

  // The start result is only reported once the wait has succeeded.
  forget_late_completion(&twi_tx_done);
  uint32_t err_code = nrf_drv_twi_xfer(&m_twi_instance, &xfer_desc, 0);

  if (wait_for(&twi_tx_done) != NRF_SUCCESS) {
    return NRF_ERROR_TIMEOUT;
  }
  return err_code;
}

uint32_t nrf_drv_mpu_write_single_register(uint8_t reg, uint8_t data) {
  if (transfer_in_flight()) {
    return NRF_ERROR_BUSY;
  }
  twi_tx_buffer[0] = reg;
  twi_tx_buffer[1] = data;

  forget_late_completion(&twi_tx_done);
  uint32_t err_code = nrf_drv_twi_tx(&m_twi_instance, MPU_ADDRESS, twi_tx_buffer, 2, false);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }
  if (wait_for(&twi_tx_done) != NRF_SUCCESS) {
    return NRF_ERROR_TIMEOUT;
  }
  return NRF_SUCCESS;
}

uint32_t nrf_drv_mpu_read_registers(uint8_t reg, uint8_t* p_data, uint32_t length) {
  if (length > MPU_TWI_RX_BUFFER_SIZE) {
    return NRF_ERROR_INVALID_LENGTH;
  }

  if (transfer_in_flight()) {
    return NRF_ERROR_BUSY;
  }
  twi_tx_buffer[0] = reg;

  // Register address alone, ended with a STOP: the sensor keeps the pointer for the read.
  forget_late_completion(&twi_tx_done);
  uint32_t err_code = nrf_drv_twi_tx(&m_twi_instance, MPU_ADDRESS, twi_tx_buffer, 1, false);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }
  if (wait_for(&twi_tx_done) != NRF_SUCCESS) {
    return NRF_ERROR_TIMEOUT;
  }

  forget_late_completion(&twi_rx_done);
  err_code = nrf_drv_twi_rx(&m_twi_instance, MPU_ADDRESS, twi_rx_buffer, (uint8_t)length);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }
  if (wait_for(&twi_rx_done) != NRF_SUCCESS) {
    return NRF_ERROR_TIMEOUT;
  }
  memcpy(p_data, twi_rx_buffer, length);
  return NRF_SUCCESS;
}
