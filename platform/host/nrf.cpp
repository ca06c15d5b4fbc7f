#include "nrf.h"

#include "sim/kernel.h"

extern "C" {

void NVIC_SystemReset(void) {
  sim::kernel().call(__func__, 0);
  sim::kernel().reset("system-reset");
}

void __disable_irq(void) { sim::kernel().disable_all_interrupts(); }

void __enable_irq(void) {}

}  // extern "C"
