// Records the calls that put a replaced file on disk: fsync and rename, in their order; and,
// when asked, every write with its size.
#pragma once

#include <string>
#include <vector>

namespace quorvel::testing {

// While an object lives, every fsync and rename of the process is noted, with its paths made
// canonical ("fsync /tmp/x/a.tmp", "rename /tmp/x/a.tmp /tmp/x/a"). disk_calls.cc, linked
// into a test executable, stands in for both calls there and hands each on to the C library.
// With `writes`, every write too: "write /tmp/x/a 60" (path and bytes asked to write).
class DiskCalls {
 public:
  explicit DiskCalls(bool writes = false);
  DiskCalls(const DiskCalls&) = delete;
  DiskCalls& operator=(const DiskCalls&) = delete;
  ~DiskCalls();

  const std::vector<std::string>& Calls() const;
};

}  // namespace quorvel::testing
