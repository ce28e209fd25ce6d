// The PLC options of quorvel-station: a real controller over Modbus TCP in place of the
// simulated one, and the printing of a ready symbol file.
#pragma once

#include <string>

namespace quorvel::station {

struct PlcOptions {
  std::string plc;             // --plc modbus://HOST[:PORT]; empty: the simulated controller
  std::string symbols;         // --symbols FILE
  int timeout_ms = 1000;       // --plc-timeout MS: the response time-out
  bool print_symbols = false;  // --print-symbols: print the default layout and end
  int symbols_base = 0;        // --symbols-base ADDRESS: its first register

  bool AnyGiven() const { return !plc.empty() || print_symbols; }
};

inline constexpr int kLongestPlcTimeout = 60000;

// Takes the PLC options out of argv (argc shrinks; the rest stays in its order for Parse).
// False with a message in `error` for a missing or bad value, --plc without --symbols,
// --symbols or --plc-timeout without --plc, or --symbols-base without --print-symbols.
bool TakePlcOptions(int& argc, char** argv, PlcOptions& options, std::string& error);
std::string PlcUsage();

}  // namespace quorvel::station
