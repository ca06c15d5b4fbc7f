#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "app_util.h"
#include "nrf_assert.h"
#include "sdk_config.h"
#include "sdk_errors.h"
