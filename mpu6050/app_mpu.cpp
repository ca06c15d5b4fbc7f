// The MPU-6050 device layer over the register access layer.
#include "mpu6050/app_mpu.h"


#include "mpu6050/nrf_drv_mpu_twi.h"
#include "nrf_error.h"

static_assert(sizeof(app_mpu_config_t) == 4, "the configuration is written as four register bytes");
static_assert(sizeof(accel_values_t) == 6, "the record is filled from six register bytes");

uint32_t app_mpu_init(void) {
  uint32_t err_code = nrf_drv_mpu_init();
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }

  // Resets the gyroscope, accelerometer and temperature signal paths.
  err_code = nrf_drv_mpu_write_single_register(MPU_REG_SIGNAL_PATH_RESET, 7);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }

  // Out of sleep, clocked from the PLL with the X-axis gyroscope as reference.
  err_code = nrf_drv_mpu_write_single_register(MPU_REG_PWR_MGMT_1, 1);
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }
  return NRF_SUCCESS;
}

uint32_t app_mpu_config(app_mpu_config_t* config) {
  uint8_t* data = (uint8_t*)config;
  return nrf_drv_mpu_write_registers(MPU_REG_SMPLRT_DIV, data, 4);
}

uint32_t app_mpu_read_accel(accel_values_t* accel_values) {
  uint8_t raw[6];
  uint32_t err_code = nrf_drv_mpu_read_registers(MPU_REG_ACCEL_XOUT_H, raw, sizeof(raw));
  if (err_code != NRF_SUCCESS) {
    return err_code;
  }

  // Reversing the six bytes swaps each big-endian pair and the axis order at once.
  uint8_t* data = (uint8_t*)accel_values;
  for (uint8_t i = 0; i < 6; i++) {
    data[i] = raw[5 - i];
  }
  return NRF_SUCCESS;
}
