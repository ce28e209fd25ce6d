// Records the calls that put a replaced file on disk: fsync and rename, in their order.
#pragma once

#include <string>
#include <vector>

namespace quorvel::testing {

// While an object lives, every fsync and rename of the process is noted, with its paths made
// canonical ("fsync /tmp/x/a.tmp", "rename /tmp/x/a.tmp /tmp/x/a"). disk_calls.cc, linked
// into a test executable, stands in for both calls there and hands each on to the C library.
class DiskCalls {
 public:
  DiskCalls();
  DiskCalls(const DiskCalls&) = delete;
  DiskCalls& operator=(const DiskCalls&) = delete;
  ~DiskCalls();

  const std::vector<std::string>& Calls() const;
};

}  // namespace quorvel::testing
