// Error codes returned by the platform's calls.
#pragma once

#include <stdint.h>

#include "nrf_error.h"

typedef uint32_t ret_code_t;
