// The simulation's printing: its "sim: ..." lines on standard output.
#pragma once

#include <string>

namespace quorvel::station {

// Prints one line. With many stations there are hundreds a second, so they go out together
// when the event loop next has its turn, not in a write each (at once without an event loop).
void PrintSim(const std::string& line);

}  // namespace quorvel::station
