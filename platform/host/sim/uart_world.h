// The world's end of the UART cable and the debug probe on RTT.
#pragma once

#include <string>

namespace sim {

// Bytes the world sends to the device's RX line at 115200 baud, after what it is still sending.
void uart_world_send(const std::string& bytes);
// Everything the device transmitted.
std::string uart_world_text();
// Writes out a transmitted line that has no line end yet (at the end of a run).
void uart_world_flush();

// Everything the debug probe read from the RTT up channel.
std::string rtt_world_text();

}  // namespace sim
