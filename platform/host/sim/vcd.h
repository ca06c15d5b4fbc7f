// Writes every pin that changed during a run as a VCD waveform (GTKWave).
#pragma once

#include <string>

namespace sim {

bool write_vcd(const std::string& path);

}  // namespace sim
