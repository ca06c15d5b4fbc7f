#pragma once

#define DEVICE_NAME "GattTest"
