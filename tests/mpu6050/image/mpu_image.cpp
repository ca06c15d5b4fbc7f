// Runs the MPU-6050 driver's calls on the mailbox's commands, in thread mode.
#include <stdint.h>

#include "mailbox_fw.h"
#include "mpu6050/app_mpu.h"
#include "mpu6050/nrf_drv_mpu_twi.h"
#include "mpu_commands.h"

extern "C" {
accel_values_t mpu_values;
uint8_t mpu_bytes[300];
}

static uint32_t run(uint32_t cmd, volatile uint32_t* a) {
  switch (cmd) {
    case CMD_INIT:
      return app_mpu_init();
    case CMD_CONFIG_DEFAULT: {
      app_mpu_config_t config = MPU_DEFAULT_CONFIG();
      return app_mpu_config(&config);
    }
    case CMD_READ_ACCEL:
      return app_mpu_read_accel(&mpu_values);
    case CMD_WRITE_SINGLE:
      return nrf_drv_mpu_write_single_register((uint8_t)a[0], (uint8_t)a[1]);
    case CMD_WRITE_BURST: {
      uint8_t data[20];
      for (uint8_t i = 0; i < sizeof(data); i++) {
        data[i] = (uint8_t)(i + 1);
      }
      return nrf_drv_mpu_write_registers((uint8_t)a[0], data, a[1]);
    }
    case CMD_READ_REGISTERS:
      return nrf_drv_mpu_read_registers((uint8_t)a[0], mpu_bytes, a[1]);
    default:
      return 0xFFFFFFFF;
  }
}

int main(void) { mailbox_run(run); }
