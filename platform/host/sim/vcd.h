// Writes every pin that changed during a run as a VCD waveform (GTKWave).
#pragma once

#include <string>

namespace sim {

bool write_vcd(const std::string& path);

// The air traffic capture, provided by the BLE part of the world (pcap, link type 251).
bool pcap_open(const std::string& path);
void pcap_close();

}  // namespace sim
