#include "sim/hooks.h"

namespace sim {

Hooks& hooks() {
  static Hooks h;
  return h;
}

}  // namespace sim
