// The core's system calls that the firmware uses.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Resets the chip: every peripheral and all RAM as at power-on, flash and UICR kept.
void NVIC_SystemReset(void);
void __disable_irq(void);
void __enable_irq(void);

#ifdef __cplusplus
}
#endif
