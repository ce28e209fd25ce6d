#include "control/qvl.h"

namespace quorvel {

// Placeholder until the module is written.
void QVL::Init(std::int16_t&, std::int16_t&, std::string&, Flag) {}

}  // namespace quorvel
