// The MPU-6050 device layer: wake-up, configuration and the acceleration read.
// Call app_mpu_init once, then app_mpu_config, then app_mpu_read_accel, from thread mode.
#pragma once

#include <stdint.h>

#define MPU_REG_SMPLRT_DIV 0x19
#define MPU_REG_CONFIG 0x1A
#define MPU_REG_GYRO_CONFIG 0x1B
#define MPU_REG_ACCEL_CONFIG 0x1C
#define MPU_REG_ACCEL_XOUT_H 0x3B
#define MPU_REG_SIGNAL_PATH_RESET 0x68
#define MPU_REG_PWR_MGMT_1 0x6B

// Raw signed counts. The member order makes the record the byte-reversed image of the sensor's
// big-endian X, Y, Z registers on a little-endian core.
typedef struct {
  int16_t z;
  int16_t y;
  int16_t x;
} accel_values_t;

enum accel_range {
  AFS_2G = 0,
  AFS_4G,
  AFS_8G,
  AFS_16G,
};

enum gyro_range {
  GFS_250DPS = 0,
  GFS_500DPS,
  GFS_1000DPS,
  GFS_2000DPS,
};

typedef struct {
  uint8_t dlpf_cfg : 3;
  uint8_t ext_sync_set : 3;
  uint8_t : 2;
} sync_dlpf_config_t;

typedef struct {
  uint8_t : 3;
  uint8_t fs_sel : 2;
  uint8_t : 3;
} gyro_config_t;

typedef struct {
  uint8_t : 3;
  uint8_t afs_sel : 2;
  uint8_t za_st : 1;
  uint8_t ya_st : 1;
  uint8_t xa_st : 1;
} accel_config_t;

// The four configuration registers 0x19 to 0x1C, in register order.
typedef struct {
  uint8_t smplrt_div;
  sync_dlpf_config_t sync_dlpf_gonfig;
  gyro_config_t gyro_config;
  accel_config_t accel_config;
} app_mpu_config_t;

// Registers 0x07, 0x01, 0x18, 0x18.
#define MPU_DEFAULT_CONFIG()                 \
  {                                          \
    7,                  /* smplrt_div */     \
    {1, 0},             /* dlpf, ext sync */ \
    {GFS_2000DPS},      /* fs_sel */         \
    {AFS_16G, 0, 0, 0}, /* afs_sel, tests */ \
  }

uint32_t app_mpu_init(void);
uint32_t app_mpu_config(app_mpu_config_t* config);
// On an error *accel_values is left as it was.
uint32_t app_mpu_read_accel(accel_values_t* accel_values);
