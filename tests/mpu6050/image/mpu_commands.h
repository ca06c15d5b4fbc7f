// The accelerometer driver's test image commands (shared by the image and its tests).
#pragma once

enum MpuCommand {
  CMD_INIT = 1,          // app_mpu_init
  CMD_CONFIG_DEFAULT,    // app_mpu_config with MPU_DEFAULT_CONFIG()
  CMD_READ_ACCEL,        // app_mpu_read_accel into mpu_values
  CMD_WRITE_SINGLE,      // register, value
  CMD_WRITE_BURST,       // register, length (data 1, 2, 3, ...)
  CMD_READ_REGISTERS,    // register, length, into mpu_bytes
};
