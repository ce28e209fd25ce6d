// /status: a snapshot as JSON, one object per station with English lower_snake keys.
#pragma once

#include <string>

#include "service/snapshot.h"

namespace quorvel::station {

std::string StatusJson(const Snapshot& snapshot);

}  // namespace quorvel::station
