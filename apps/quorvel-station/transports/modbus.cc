#include "transports/modbus.h"

#ifdef QUORVEL_WITH_MODBUS
#include <chrono>

#include "base/fehler.h"
#include "control/namen.h"
#include "exchange/variables.h"
#include "layout.h"
#include "modbus_access.h"
#include "sim/sim_driver.h"
#endif

namespace quorvel::station {

#ifdef QUORVEL_WITH_MODBUS
namespace {

modbus::Settings PlcSettings(const PlcOptions& o) {
  const std::chrono::milliseconds ms(o.timeout_ms);
  return {modbus::ParseEndpoint(o.plc), o.symbols, modbus::Timeouts{ms, ms}};
}

}  // namespace

bool CheckPlc(const PlcOptions& o, const std::vector<StationArg>& stations, std::ostream& out,
              std::string& error) {
  try {
    if (o.print_symbols) {
      std::vector<modbus::StationVariables> names;
      for (const StationArg& s : stations) {
        const StationsNamen n = NamenDerStation(s.mb, s.number);
        names.push_back({n.VarZustand, n.Kanal.VarDatazsauf, n.Kanal.VarDatavsauf,
                         n.Kanal.VarDatazs, n.Kanal.VarDatavs});
      }
      out << modbus::DefaultSymbolFile(names, o.symbols_base);
    }
    if (!o.plc.empty()) {
      const modbus::Settings e = PlcSettings(o);
      modbus::SymbolTable::Load(e.symbols);
    }
    return true;
  } catch (const Fehler& f) {
    error = f.Beschreibung();
    return false;
  }
}

void UsePlc(const PlcOptions& o) {
  SetVariableAccessFactory(modbus::MakeVariableAccessFactory(PlcSettings(o)));
}

#else

bool CheckPlc(const PlcOptions& o, const std::vector<StationArg>&, std::ostream&,
              std::string& error) {
  if (!o.AnyGiven()) return true;
  error =
      "built without the Modbus adapter (QUORVEL_WITH_MODBUS=OFF): no --plc, no --print-symbols";
  return false;
}

void UsePlc(const PlcOptions&) {}

#endif

}  // namespace quorvel::station
