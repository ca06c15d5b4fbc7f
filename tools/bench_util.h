// Shared by the benchmark files: boots `image`, runs the scenario lines `setup`, then measures
// how fast `seconds` of virtual time pass (counter virtual_s_per_s).
#pragma once

#include <benchmark/benchmark.h>

#include <string>

void run_image(benchmark::State& state, const std::string& image, const std::string& setup, double seconds);
