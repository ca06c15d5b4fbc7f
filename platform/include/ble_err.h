// The BLE stack's error codes live with the platform's other codes.
#pragma once

#include "nrf_error.h"
