// The bare stack image's name.
#pragma once

#define DEVICE_NAME "Bare"
