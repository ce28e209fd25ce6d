#include "control/qvl.h"

namespace quorvel {

// Placeholder until the module is written.
void QVL::KMX_ObjDataAccess_Notify(std::string) {}

}  // namespace quorvel
