#include "control/qvl.h"

namespace quorvel {

// Placeholder until the module is written.
void QVL::Timer_Timer() {}

}  // namespace quorvel
