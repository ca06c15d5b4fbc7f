// The peripheral test image's commands (shared by the image and its tests).
#pragma once

enum PeriphCommand {
  CMD_BTN_INIT = 1,      // detection delay in ticks
  CMD_BTN_ENABLE,
  CMD_BTN_DISABLE,
  CMD_SYSTEM_OFF,
  CMD_DELAY,             // ms, a busy wait in thread mode
  CMD_PWM_INIT,          // period us, pin, polarity
  CMD_PWM_ENABLE,
  CMD_PWM_DISABLE,
  CMD_PWM_UNINIT,
  CMD_PWM_DUTY,          // channel, duty
  CMD_PWM_DUTY_TWICE,    // first duty, second duty: the second call's result
  CMD_PWM_TONE_IN_RTC,   // ms: duty 50, busy wait, disable, all in an RTC1 handler
  CMD_PWM_ENABLE_NEVER_INITIALISED,
  CMD_SAADC_CHAIN,       // period ms, input, wiring, buffer size, 1: keep the buffers
  CMD_SAADC_CONVERT_THIRD,
  CMD_TWI_INIT,          // 1: with an event handler (non-blocking)
  CMD_TWI_TX,            // address, length, bytes...
  CMD_TWI_RX,            // address, length
  CMD_NOW,               // the RTC counter
  CMD_TWI_TX_FROM_STACK, // as CMD_TWI_TX, but the bytes are on the calling function's stack
  CMD_TWI_DISABLE,
  CMD_TWI_INIT_AT_PRIORITY,  // interrupt priority (with an event handler)
};

enum Wiring {
  WIRE_OK = 0,
  WIRE_NOT_ENABLED,
  WIRE_COMPARE1,
  WIRE_START_TASK,
};
