// /status: a snapshot as JSON, one object per station with English lower_snake keys.
#pragma once

#include <string>

#include "service/snapshot.h"

namespace quorvel::station {

std::string StatusJson(const Snapshot& snapshot);
// The same appended to `out`, whose room an earlier answer may have left.
void StatusJson(const Snapshot& snapshot, std::string& out);
// A Unix time as ISO 8601 in UTC, to the millisecond: 2026-12-24T02:33:30.191Z.
std::string UtcText(double unix_seconds);
// The same appended to `out`.
void AppendUtcText(std::string& out, double unix_seconds);

}  // namespace quorvel::station
