#include "control/qvl.h"

namespace quorvel {

// Placeholder until the module is written.
void QVL::CommandReset_Click() {}

}  // namespace quorvel
