// The host's share of file descriptors: the soft limit raised to the hard one at start, and
// the status endpoint held to a share of what the limit leaves, so that slow clients can
// never take the descriptors that logs, settings writes and broker sessions need.
#pragma once

#include <cstddef>
#include <string>

namespace quorvel::station {

// Raises the soft limit of open files (RLIMIT_NOFILE) to the hard one. Returns the soft limit
// in force afterwards (as it was when the raise failed or was not needed).
std::size_t RaiseFileLimit();

// The endpoint's connections at most, for a soft limit of `soft` open files: a quarter of
// it, at least 8 and at most 512.
unsigned EndpointConnectionLimit(std::size_t soft);

// The endpoint's connections from one address at most, of `total` in all: half of them, so
// that one client (a scanner, a hung monitor) leaves room for others.
unsigned EndpointPerAddressLimit(unsigned total);

// The soft limit of open files now.
std::size_t FileLimit();

}  // namespace quorvel::station
