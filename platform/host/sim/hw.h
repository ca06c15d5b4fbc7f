// The chip's event and task fabric and its shared resources, for the peripheral models.
// Platform-internal: neither firmware nor tests include it.
//
// Peripherals name their events and tasks by register address, as the PPI does. A model
// registers each task it performs (hw_task), and calls hw_event when an event occurs; the PPI
// model then triggers the tasks of the enabled channels whose event end point is that address.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

// Registers what a task address does (once per process, from a static initialiser).
void hw_task(uint32_t task_address, std::function<void()> fn);
// Performs the task at this address, if a model owns it.
void hw_trigger(uint32_t task_address);
// An event occurred: the PPI's enabled channels that listen to it trigger their tasks.
void hw_event(uint32_t event_address);

// TIMER instances are shared between the TIMER driver and the PWM library (and TIMER0 belongs
// to the SoftDevice). Claims are dropped at every chip reset.
bool hw_timer_claim(int instance);
void hw_timer_release(int instance);

// PPI channels out of the application's pool (0 to 16); -1 when none is free.
int hw_ppi_alloc();
bool hw_ppi_free(int channel);  // false when it was not allocated
bool hw_ppi_allocated(int channel);
void hw_ppi_assign(int channel, uint32_t eep, uint32_t tep);
void hw_ppi_fork(int channel, uint32_t tep);
void hw_ppi_enable(int channel, bool on);

}  // namespace sim
