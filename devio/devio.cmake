# The device services' sources for fw_add_image. An image takes the lists of the services it
# has; each file reads its keys from the image's configuration (devio/devio_config.h).
#
#   FW_DEVIO_BUTTON_SOURCES       app_buttons_init, the press stamps and durations (every image)
#   FW_DEVIO_BUTTON_STUB          the app_button_event_generator of the images without their own
#                                 gesture generator (lavique, lavique-lite, pellora, pellora-dk)
#   FW_DEVIO_CLICK_WINDOW         m_ClickCount_timer_id with its start and stop (lavique,
#                                 pellora, pellora-dk)
#   FW_DEVIO_BUZZER_SOURCES       PWM1, pwm_init, pwm_play_buzzer_duration and
#                                 pwm_change_frequency (corvane, lavique, lavique-lite)
#   FW_DEVIO_BUZZER_FIXED_PERIOD  the same without pwm_change_frequency (corvane-lite)
#   FW_DEVIO_BATTERY_SOURCES      the battery sampling chain (corvane, lavique, lavique-lite)
#
#   include("${FW_ROOT}/devio/devio.cmake")
#   fw_add_image(NAME pellora
#     SOURCES ... ${FW_DEVIO_BUTTON_SOURCES} ${FW_DEVIO_BUTTON_STUB} ${FW_DEVIO_CLICK_WINDOW} ...)
set(FW_DEVIO_BUTTON_SOURCES "${FW_ROOT}/devio/button.cpp")
set(FW_DEVIO_BUTTON_STUB "${FW_ROOT}/devio/button_generator_stub.cpp")
set(FW_DEVIO_CLICK_WINDOW "${FW_ROOT}/devio/click_window.cpp")
set(FW_DEVIO_BUZZER_FIXED_PERIOD "${FW_ROOT}/devio/buzzer.cpp")
set(FW_DEVIO_BUZZER_SOURCES ${FW_DEVIO_BUZZER_FIXED_PERIOD} "${FW_ROOT}/devio/buzzer_frequency.cpp")
set(FW_DEVIO_BATTERY_SOURCES "${FW_ROOT}/devio/battery.cpp")
