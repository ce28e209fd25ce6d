// The server and variable-access contracts over the simulated world. Further adapters add
// their instantiation beside these, or in their own test file.
#include "server_contract.h"
#include "sim_peers.h"
#include "variables_contract.h"

namespace quorvel::contract {

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, ServerContract, SimServerPeer);
INSTANTIATE_TYPED_TEST_SUITE_P(Sim, VariableAccessContract, SimControllerPeer);

}  // namespace quorvel::contract
