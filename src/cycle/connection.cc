#include "control/qvl.h"

namespace quorvel {

// Placeholder until the module is written.
void QVL::SchrittStart() {}
void QVL::SchrittNeueVerbindung(const std::string&) {}

}  // namespace quorvel
