# The accelerometer driver's sources for fw_add_image (corvane only):
#
#   include("${FW_ROOT}/mpu6050/mpu6050.cmake")
#   fw_add_image(NAME corvane SOURCES ... ${FW_MPU6050_SOURCES} ...)
set(FW_MPU6050_SOURCES
  "${FW_ROOT}/mpu6050/nrf_drv_mpu_twi.cpp"
  "${FW_ROOT}/mpu6050/app_mpu.cpp"
)
