// pellora-dk: the pellora program, advertised as "nRF52DK_Device".
#pragma once

#define DEVICE_NAME "nRF52DK_Device"
#include "../pellora/image_config.h"
