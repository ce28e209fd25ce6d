// The failure numbers and the source the Modbus adapter raises with.
#pragma once

namespace quorvel::modbus {

// The source of every failure the adapter raises.
inline constexpr const char* kSource = "quorvel-modbus";
// A request that the PLC did not answer, answered with an exception, or could not be sent.
inline constexpr int kControllerFailure = 1;

}  // namespace quorvel::modbus
