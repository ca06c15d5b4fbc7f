// MPU-6050 register access over TWI instance 0 (TWIM0, 400 kHz).
//
// Each call starts one transfer and busy-polls its completion flag, which the TWIM0 interrupt
// (priority 2) sets, at most MPU_TWI_TIMEOUT times; it then gives up with NRF_ERROR_TIMEOUT,
// leaving the transfer running on the driver's own buffers. Until that transfer has ended
// every call returns NRF_ERROR_BUSY at once and touches no buffer, and its late completion is
// never taken for a later transfer's. A data byte the sensor does not acknowledge, like an
// address it does not acknowledge, ends in NRF_ERROR_TIMEOUT. Call from thread mode only, one
// caller at a time.
#pragma once

#include <stdint.h>

#define MPU_TWI_SCL_PIN 27
#define MPU_TWI_SDA_PIN 26
#define MPU_TWI_BUFFER_SIZE 14  // the register address and at most 13 data bytes
// Polls of a completion flag before a call gives up: about a millisecond of the 64 MHz core,
// ten times a normal transfer's length. A build may set another count.
#ifndef MPU_TWI_TIMEOUT
#define MPU_TWI_TIMEOUT 10000
#endif
#define MPU_ADDRESS 0x68

uint32_t nrf_drv_mpu_init(void);
// `length` up to MPU_TWI_BUFFER_SIZE - 1; a longer write is refused with
// NRF_ERROR_INVALID_LENGTH before anything is sent.
uint32_t nrf_drv_mpu_write_registers(uint8_t reg, uint8_t* p_data, uint32_t length);
uint32_t nrf_drv_mpu_write_single_register(uint8_t reg, uint8_t data);
// `length` up to 255 (NRF_ERROR_INVALID_LENGTH above); *p_data is written only on success.
uint32_t nrf_drv_mpu_read_registers(uint8_t reg, uint8_t* p_data, uint32_t length);
