// The controller over Modbus TCP: the symbol file of the default layout, the Modbus variable
// access in place of the simulated controller, and what the host shows of the PLCs' links.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "config/options.h"
#include "service/snapshot.h"

namespace quorvel::station {

// Hands every station whose record variable the test names its record again.
using RecordsAgain =
    std::function<void(const std::function<bool(const std::string& variable)>& on_plc)>;

// For --print-symbols: writes the symbol file of the default layout for the stations to
// `out`. False with a message in `error`.
bool PrintSymbols(const PlcOptions& options, const std::vector<StationArg>& stations,
                  std::ostream& out, std::string& error);
// For --plc: reads the address and the symbol file and checks that it holds every variable of
// every station, so that a mistake ends the run before any station starts. False with a
// message in `error` (naming the variables missing).
bool CheckModbus(const PlcOptions& options, const std::vector<StationArg>& stations,
                 std::string& error);
// Makes the PLCs the process's controller-variable access, scanning the stations' variables;
// call it after the host has built its simulated world, which registers the simulated
// controller. The links start at once; the call waits for their first scans at most 2 s, so
// that a silent PLC delays the start by no more than that. Each time a link comes up,
// `came_up` runs on the user-interface thread with the test "does this variable live on that
// PLC".
void UsePlc(const PlcOptions& options, const std::vector<StationArg>& stations,
            const RecordsAgain& came_up);

// What the host shows of a station's controller: the link of the PLC that holds its status
// variable, or (plc empty) the simulated controller, always up.
struct ControllerState {
  std::string plc;  // "host:port"
  bool up = true;
  double since = 0;  // Unix time it last went up or down; 0: not yet known
  std::string last_error;
  std::uint64_t scans = 0;  // the link's scans that went through
};
ControllerState ControllerOf(const std::string& status_variable);
// The scans' durations per PLC link, for /metrics; empty without PLCs.
std::vector<PlcScans> PlcScanViews();

}  // namespace quorvel::station
