/*
 * Connects the PLC options to the Modbus adapter when that is built in, and refuses them
 * otherwise. PruefePlc prints the symbol file and tries out the settings, and NutzePlc then
 * installs the factory through which variables are accessed. Both variants have the same
 * signatures, so callers need no conditional code.
 */
#include "plc_host.h"

#ifdef QUORVEL_WITH_MODBUS
#include <chrono>

#include "base/fehler.h"
#include "control/namen.h"
#include "exchange/variables.h"
#include "layout.h"
#include "modbus_access.h"
#include "sim_driver.h"
#endif

namespace quorvel::station {

#ifdef QUORVEL_WITH_MODBUS
namespace {

modbus::Settings Einstellungen(const PlcOptionen& o) {
  const std::chrono::milliseconds ms(o.timeout_ms);
  return {modbus::ParseEndpoint(o.plc), o.symbols, modbus::Timeouts{ms, ms}};
}

}  // namespace

// Printing comes first and does not depend on a PLC, so the symbol file may already be in `out`
// when the check after it fails.
bool PruefePlc(const PlcOptionen& o, const std::vector<StationArg>& stations, std::ostream& out,
               std::string& fehler) {
  try {
    if (o.print_symbols) {
      std::vector<modbus::StationVariables> namen;
      for (const StationArg& s : stations) {
        const StationsNamen n = NamenDerStation(s.mb, s.nummer);
        namen.push_back({n.VarZustand, n.Kanal.VarDatazsauf, n.Kanal.VarDatavsauf,
                         n.Kanal.VarDatazs, n.Kanal.VarDatavs});
      }
      out << modbus::DefaultSymbolFile(namen, o.symbols_base);
    }
    if (!o.plc.empty()) {
      const modbus::Settings e = Einstellungen(o);
      // Loaded only to see whether it can be; the table is dropped, and a Fehler thrown here
      // becomes the message.
      modbus::SymbolTable::Load(e.symbols);
    }
    return true;
  } catch (const Fehler& f) {
    fehler = f.Beschreibung();
    return false;
  }
}

// Parses the endpoint again, this time without catching anything, so PruefePlc should have
// accepted the same options before.
void NutzePlc(const PlcOptionen& o) {
  SetVariableAccessFactory(modbus::MakeVariableAccessFactory(Einstellungen(o)));
}

#else

bool PruefePlc(const PlcOptionen& o, const std::vector<StationArg>&, std::ostream&,
               std::string& fehler) {
  if (!o.Gesetzt()) return true;
  fehler =
      "built without the Modbus adapter (QUORVEL_WITH_MODBUS=OFF): no --plc, no --print-symbols";
  return false;
}

void NutzePlc(const PlcOptionen&) {}

#endif

}  // namespace quorvel::station
