// quorvel-station with a real PLC: the symbol file of the default layout, and the Modbus
// variable access in place of the simulated controller.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/plc_options.h"

namespace quorvel::station {

// For --print-symbols: writes the symbol file of the default layout for the stations to
// `out`. For --plc: reads the address and the symbol file, so that a mistake ends the run
// before any station starts. False with a message in `error`.
bool CheckPlc(const PlcOptions& options, const std::vector<StationArg>& stations, std::ostream& out,
              std::string& error);
// Makes the PLC the process's controller-variable access; call it after the host has built
// its simulated world, which registers the simulated controller.
void UsePlc(const PlcOptions& options);

}  // namespace quorvel::station
