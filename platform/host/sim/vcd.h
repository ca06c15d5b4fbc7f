// Every pin of the chip as a VCD waveform (GTKWave, sigrok-cli, PulseView), written to its file
// while the run goes on, so that memory stays flat however long it is.
//
// One signal per pin, P0_00 to P0_31, at a timescale of 100 ns (sigrok loads it at 10 MHz as it
// is). Every pin starts at its level at time 0: `z` while nothing drives or pulls it, else 0 or
// 1. The serial buses are drawn bit by bit from their byte timing: UART TX and RX at 115200 baud
// 8N1, the TWI's SCL and SDA with START, address and direction, ACK/NACK, data and STOP at the
// rate the driver was set to; the PWM's square waves edge by edge.
#pragma once

#include <cstdint>
#include <string>

#include "sim/kernel.h"

namespace sim {

// Opens the file and starts from the pins' levels now (open it once the device is built, before
// it runs). False with errno set if the file cannot be written.
bool vcd_open(const std::string& path);
// Writes everything up to now and closes the file; false if any write failed (sim/out_file.h).
bool vcd_close();
bool vcd_is_open();
// Hands the lines drawn so far to the file, whole. Safe from any thread.
void vcd_sync();

// ---- the peripherals' hooks ----
// One UART frame on `pin` from `start`: start bit, 8 data bits least significant first, stop
// bit, each a tenth of `frame_time`.
void vcd_uart_byte(int pin, vtime_t start, uint8_t byte, vtime_t frame_time);
// The TWI is drawn from the bus's own events (I2cBus::on_bus_event) on the bus's lines, SCL
// P0.27 and SDA P0.26: the master owns both from its START to the end of its STOP, so a clock
// that a device stretches, or a bus held for a repeated START, stays low. When the CPU stops
// (reset, halt, System OFF) the master lets go of them.

}  // namespace sim
