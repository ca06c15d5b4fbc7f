#pragma once

#include <stdbool.h>

// Returns when *p_flag is false.
void spin_while(volatile bool* p_flag);
