// The loopback ports the tests and the benchmark start their own mosquitto on.
#pragma once

namespace quorvel::mqtt::testing {

// A free TCP port on 127.0.0.1 (bound to port 0 and released), never one it returned before
// in this process.
int FreePort();

// Whether something accepts TCP connections on `port` of 127.0.0.1.
bool Accepts(int port);

}  // namespace quorvel::mqtt::testing
