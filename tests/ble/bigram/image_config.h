#pragma once

#define DEVICE_NAME "BleTest"
