/*
 * Looks up each station of one list in the other, so order plays no part and a station with one
 * changed field is both removed and added.
 */
#include "host/station_changes.h"

#include <algorithm>

namespace quorvel::station {

namespace {

bool Same(const StationArg& a, const StationArg& b) {
  return a.number == b.number && a.machine == b.machine && a.mb == b.mb;
}

// Membership, not count: running {a} against wanted {a, a} gives no change, as both copies are
// found.
bool In(const StationArg& s, const std::vector<StationArg>& list) {
  return std::any_of(list.begin(), list.end(), [&](const StationArg& t) { return Same(s, t); });
}

}  // namespace

StationChanges CompareStations(const std::vector<StationArg>& running,
                               const std::vector<StationArg>& wanted) {
  StationChanges changes;
  for (std::size_t i = 0; i < running.size(); ++i) {
    if (!In(running[i], wanted)) changes.removed.push_back(i);
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!In(wanted[i], running)) changes.added.push_back(i);
  }
  return changes;
}

}  // namespace quorvel::station
