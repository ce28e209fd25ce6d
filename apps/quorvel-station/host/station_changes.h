// What a new station list changes against the running one, for a reload: a station is the
// same when its number, machine and designation are.
#pragma once

#include <cstddef>
#include <vector>

#include "config/options.h"

namespace quorvel::station {

struct StationChanges {
  std::vector<std::size_t> removed;  // positions in the running list, in its order
  std::vector<std::size_t> added;    // positions in the new list, in its order
  bool Any() const { return !removed.empty() || !added.empty(); }
};

StationChanges CompareStations(const std::vector<StationArg>& running,
                               const std::vector<StationArg>& wanted);

}  // namespace quorvel::station
