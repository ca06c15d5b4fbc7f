// Small arithmetic helpers of the SDK.
#pragma once

#include <stdint.h>

enum {
  UNIT_0_625_MS = 625,
  UNIT_1_25_MS = 1250,
  UNIT_10_MS = 10000,
};

#define MSEC_TO_UNITS(TIME, RESOLUTION) (((TIME) * 1000) / (RESOLUTION))
#define ROUNDED_DIV(A, B) (((A) + ((B) / 2)) / (B))
#define CEIL_DIV(A, B) (((A) + (B) - 1) / (B))
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#define STRINGIFY_(val) #val
#define STRINGIFY(val) STRINGIFY_(val)
#define CONCAT_2_(p1, p2) p1##p2
#define CONCAT_2(p1, p2) CONCAT_2_(p1, p2)
#define UNUSED_PARAMETER(X) ((void)(X))
#define UNUSED_VARIABLE(X) ((void)(X))
#define UNUSED_RETURN_VALUE(X) ((void)(X))
