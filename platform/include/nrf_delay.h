// Busy waits: the CPU spins with interrupts enabled; a handler that preempts the wait makes it
// end later by the handler's own time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void nrf_delay_ms(uint32_t ms_time);
void nrf_delay_us(uint32_t us_time);

#ifdef __cplusplus
}
#endif
