// /metrics: a snapshot in Prometheus' text exposition format.
#pragma once

#include <string>

#include "service/snapshot.h"

namespace quorvel::station {

std::string MetricsText(const Snapshot& snapshot);
// The same appended to `out`, whose room an earlier text may have left.
void MetricsText(const Snapshot& snapshot, std::string& out);
// A label value of the exposition format: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

}  // namespace quorvel::station
