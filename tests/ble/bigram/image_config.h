// The BLE test image's keys.
#pragma once

#include "../image/image_config.h"
