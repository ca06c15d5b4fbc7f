# The frame's sources for fw_add_image. Every image takes FW_FRAME_SOURCES, one advertising
# callback and, unless it brings its own pm_evt_handler (the corvane builds), the plain one:
#
#   include("${FW_ROOT}/frame/frame.cmake")
#   fw_add_image(NAME lavique
#     SOURCES ${FW_FRAME_SOURCES} ${FW_FRAME_ADV_PLAIN} ${FW_FRAME_PM_PLAIN} "apps/lavique/lavique.cpp" ...
#     ...)
set(FW_FRAME_SOURCES
  "${FW_ROOT}/frame/main.cpp"
  "${FW_ROOT}/frame/ble.cpp"
  "${FW_ROOT}/frame/advertising.cpp"
  "${FW_ROOT}/frame/peer_manager.cpp"
  "${FW_ROOT}/frame/uart_bridge.cpp"
  "${FW_ROOT}/frame/hooks.cpp"
)
set(FW_FRAME_ADV_PLAIN "${FW_ROOT}/frame/adv_plain.cpp")
set(FW_FRAME_ADV_PAIRING_LED "${FW_ROOT}/frame/adv_pairing_led.cpp")
set(FW_FRAME_PM_PLAIN "${FW_ROOT}/frame/pm_plain.cpp")
