// Built without the block hook, as code from a library compiled elsewhere would be: a loop in
// it takes no virtual time, and only the spin guard ends a run that waits on it.
#include "spin.h"

void spin_while(volatile bool* p_flag) {
  while (*p_flag) {
  }
}
