# The device services' sources for fw_add_image. An image takes the files of the services it
# has; each file reads its keys from the image's configuration (devio/devio_config.h).
#
#   FW_DEVIO_BUTTON             app_buttons_init, the press stamps and durations (every image)
#   FW_DEVIO_BUTTON_STAMPS      the state of the press stamping (inline in devio/button.h) of the
#                               handlers that time their presses, and the stamps' age (corvane,
#                               corvane-lite, lavique-lite)
#   FW_DEVIO_BUTTON_STUB        the app_button_event_generator of the images without their own
#                               gesture generator, and the step that ends their button events
#                               (lavique, lavique-lite, pellora, pellora-dk)
#   FW_DEVIO_CLICK_WINDOW       m_ClickCount_timer_id with its start and stop (lavique, pellora,
#                               pellora-dk)
#   FW_DEVIO_CLICK_PERIODS      the click machine with its two periods and the hold counter's
#                               tick (lavique, pellora, pellora-dk; needs FW_DEVIO_CLICK_WINDOW)
#   FW_DEVIO_BUZZER             PWM1, pwm_init, pwm_play_buzzer_duration (every image with a
#                               buzzer; alone in corvane-lite, which never changes the period)
#   FW_DEVIO_BUZZER_FREQUENCY   pwm_change_frequency (corvane, lavique, lavique-lite)
#   FW_DEVIO_BATTERY            the battery sampling chain (corvane, lavique, lavique-lite)
#
# and as lists: FW_DEVIO_BUTTON_SOURCES (the button), FW_DEVIO_BUZZER_SOURCES (the buzzer with
# pwm_change_frequency), FW_DEVIO_BATTERY_SOURCES (the battery chain).
#
#   include("${FW_ROOT}/devio/devio.cmake")
#   fw_add_image(NAME pellora
#     SOURCES ... ${FW_DEVIO_BUTTON} ${FW_DEVIO_BUTTON_STUB} ${FW_DEVIO_CLICK_WINDOW} ${FW_DEVIO_CLICK_PERIODS} ...)
set(FW_DEVIO_BUTTON "${FW_ROOT}/devio/button.cpp")
set(FW_DEVIO_BUTTON_STAMPS "${FW_ROOT}/devio/button_stamps.cpp")
set(FW_DEVIO_BUTTON_STUB "${FW_ROOT}/devio/button_generator_stub.cpp")
set(FW_DEVIO_CLICK_WINDOW "${FW_ROOT}/devio/click_window.cpp")
set(FW_DEVIO_CLICK_PERIODS "${FW_ROOT}/devio/click_periods.cpp")
set(FW_DEVIO_BUZZER "${FW_ROOT}/devio/buzzer.cpp")
set(FW_DEVIO_BUZZER_FREQUENCY "${FW_ROOT}/devio/buzzer_frequency.cpp")
set(FW_DEVIO_BATTERY "${FW_ROOT}/devio/battery.cpp")

set(FW_DEVIO_BUTTON_SOURCES ${FW_DEVIO_BUTTON})
set(FW_DEVIO_BUZZER_SOURCES ${FW_DEVIO_BUZZER} ${FW_DEVIO_BUZZER_FREQUENCY})
set(FW_DEVIO_BATTERY_SOURCES ${FW_DEVIO_BATTERY})
