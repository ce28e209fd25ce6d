// The default register layout: a ready symbol file for a set of stations.
#pragma once

#include <string>
#include <vector>

namespace quorvel::modbus {

// The controller variables of one station, as Init names them.
struct StationVariables {
  std::string zustand, datazsauf, datavsauf, datazs, datavs;
  // The PLC that holds them ("modbus://HOST[:PORT]"); empty: the host's default PLC.
  std::string plc{};
};

// One block of holding registers per machine designation, its variables at fixed offsets:
// the status (int16) at 0, the counters datazsauf and datavsauf (int32) at 2 and 4, the
// arrays datazs and datavs (40 int32 each) at 10 to 89 and 100 to 179.
inline constexpr int kBlockRegisters = 200;
inline constexpr int kArrayElements = 40;

// The symbol file of the default layout for `stations`, in their order, the first block at
// `base`, all in unit 1, int32 high word first. A variable named by an earlier station
// (stations of one machine designation share theirs) is not placed again, and a station
// that brings no new variable takes no block. The blocks of a station with a PLC of its own
// are numbered in that PLC's registers (each PLC's first at `base`) and their sections name
// it (`plc = ...`). Raises Fehler(6) when `base` is negative or the blocks reach beyond
// register 65535, Fehler(5) for a PLC address that is not modbus://HOST[:PORT].
std::string DefaultSymbolFile(const std::vector<StationVariables>& stations, int base);

}  // namespace quorvel::modbus
