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
// Whether the lines that MetricsText renders once for a view (StationView::metrics_text) are
// the same for `a` and `b`: the station's records move on at each record, the rest seldom.
bool SameRenderedLines(const StationView& a, const StationView& b);

}  // namespace quorvel::station
