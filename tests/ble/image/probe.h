// What the BLE test images record for the tests to read (through the images' symbols).
#pragma once

#include <stdint.h>

extern "C" {
// Event names in the order the image's handlers saw them, separated by spaces.
extern char g_order[4096];
extern uint32_t g_order_len;
// Results of the last NUS sends, in order.
extern uint32_t g_results[64];
extern uint32_t g_result_count;
}

void probe(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
