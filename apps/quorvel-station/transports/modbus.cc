/*
 * Connects the stations to PLCs over Modbus: it writes a symbol file, checks a given one, installs
 * the variable access and reports on the links. The names printed, checked and scanned all come
 * from one helper, so they agree with each other. CheckModbus has to run before UsePlc, which
 * swallows errors on the assumption that they were reported there. Once UsePlc has installed the
 * access, the views read the state of its links. A build without Modbus keeps the same functions:
 * the first two refuse with a message, the others do nothing or return defaults.
 */
#include "transports/modbus.h"

#ifdef QUORVEL_WITH_MODBUS
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "base/fehler.h"
#include "base/text.h"
#include "control/namen.h"
#include "exchange/variables.h"
#include "layout.h"
#include "modbus_access.h"
#include "qt_event_pump.h"
#endif

namespace quorvel::station {

#ifdef QUORVEL_WITH_MODBUS
namespace {

// How long the start waits for the PLCs' first scans.
constexpr auto kFirstScans = std::chrono::seconds(2);

// One timeout serves for both entries of Timeouts. The variables and the wake callback are left
// unset here; UsePlc adds them.
modbus::Settings PlcSettings(const PlcOptions& o) {
  const std::chrono::milliseconds ms(o.timeout_ms);
  return {modbus::ParseEndpoint(o.plc), o.symbols, modbus::Timeouts{ms, ms},
          std::chrono::milliseconds(o.scan_ms)};
}

// The order is a contract: PrintSymbols picks the names by index, v[0] to v[4], so reordering them
// here would put names into the wrong fields of the symbol file.
std::vector<std::string> Variables(const StationArg& s) {
  const StationsNamen n = NamenDerStation(s.mb, s.number);
  return {n.VarZustand, n.Kanal.VarDatazsauf, n.Kanal.VarDatavsauf, n.Kanal.VarDatazs,
          n.Kanal.VarDatavs};
}

std::vector<std::string> AllVariables(const std::vector<StationArg>& stations) {
  std::vector<std::string> all;
  for (const StationArg& s : stations) {
    for (std::string& v : Variables(s)) all.push_back(std::move(v));
  }
  return all;
}

// The names in a message: the first few, and how many more.
std::string Listed(const std::vector<std::string>& names) {
  // Seven names give the first five and " and 2 more"; exactly five give no suffix.
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    text += (i > 0 ? ", " : "") + names[i];
  }
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

double UnixTime(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

bool PrintSymbols(const PlcOptions& o, const std::vector<StationArg>& stations, std::ostream& out,
                  std::string& error) {
  try {
    // The PLC of each designation that --symbols-plc names.
    std::map<std::string, std::string> plc_of;
    for (const auto& [designation, url] : o.symbols_plcs) {
      // emplace leaves an existing entry alone and reports false, which is how a designation given
      // twice is noticed.
      if (!plc_of.emplace(designation, url).second) {
        error = "--symbols-plc names designation " + designation + " twice";
        return false;
      }
      // An entry that matches no station would otherwise go unnoticed, for instance after a typing
      // mistake. The comparison is exact, including case.
      if (std::none_of(stations.begin(), stations.end(),
                       [&](const StationArg& s) { return s.mb == designation; })) {
        error = "--symbols-plc " + designation + "=" + url + ": no station has designation " +
                designation;
        return false;
      }
    }
    std::vector<modbus::StationVariables> names;
    for (const StationArg& s : stations) {
      const std::vector<std::string> v = Variables(s);
      const auto plc = plc_of.find(s.mb);
      // Stations with the same designation get the same PLC; one whose designation has no entry
      // gets an empty string.
      names.push_back(
          {v[0], v[1], v[2], v[3], v[4], plc == plc_of.end() ? std::string() : plc->second});
    }
    // The text is built completely before it is written, so a Fehler thrown while building it
    // leaves `out` untouched.
    out << modbus::DefaultSymbolFile(names, o.symbols_base);
    return true;
  } catch (const Fehler& f) {
    error = f.Beschreibung();
    return false;
  }
}

bool CheckModbus(const PlcOptions& o, const std::vector<StationArg>& stations, std::string& error) {
  try {
    const modbus::Settings e = PlcSettings(o);
    const modbus::SymbolTable table = modbus::SymbolTable::Load(e.symbols);
    const std::vector<std::string> missing = table.Missing(AllVariables(stations));
    if (!missing.empty()) {
      error = "symbol file " + e.symbols.string() + " lacks " + Listed(missing);
      return false;
    }
    return true;
  } catch (const Fehler& f) {
    error = f.Beschreibung();
    return false;
  }
}

void UsePlc(const PlcOptions& o, const std::vector<StationArg>& stations,
            const RecordsAgain& came_up) {
  modbus::Settings settings = PlcSettings(o);
  settings.variables = AllVariables(stations);
  // A link that comes up wakes the user-interface thread, which drains the links there: the
  // stations on that PLC are handed their records again, no component code runs on the
  // link's thread.
  std::shared_ptr<modbus::SymbolTable> symbols;
  // If loading fails, `symbols` stays null and the callback below returns without handing any
  // records out.
  try {
    symbols = std::make_shared<modbus::SymbolTable>(modbus::SymbolTable::Load(o.symbols));
  } catch (const Fehler&) {  // checked before; each use reports it again
  }
  const modbus::Endpoint fallback = settings.endpoint;
  // The callback outlives this call, so it holds the table, the endpoint and `came_up` by value.
  // The inner test refers to `plc` by reference and is valid only while `came_up` runs.
  const std::shared_ptr<EventPump> pump =
      modbus::LinkPump([symbols, fallback, came_up](const std::string& plc) {
        if (!came_up || !symbols) return;
        came_up([&](const std::string& variable) {
          // A section may spell the host's name in another case: the same PLC.
          return GleichOhneFall(modbus::PlcOf(*symbols, fallback, variable), plc);
        });
      });
  // The posted event holds its own reference to the pump, which keeps it alive until the event
  // loop gets to run it.
  settings.wake = [pump] { qt::QtEventPump::Post([pump] { pump->DoEvents(); }); };
  SetVariableAccessFactory(modbus::MakeVariableAccessFactory(settings));
  try {
    // The result is not needed: asking for the access here puts the factory just set to use before
    // the wait below begins.
    Variablen();
  } catch (const Fehler&) {  // checked before; each use reports it again
  }
  modbus::AwaitFirstScans(std::chrono::steady_clock::now() + kFirstScans);
}

ControllerState ControllerOf(const std::string& status_variable) {
  const std::shared_ptr<modbus::PlcLink> link = modbus::LinkHolding(status_variable);
  // No link holds the variable, so the defaults stand: an empty plc and up, which means the
  // simulated controller.
  if (!link) return {};
  const modbus::LinkState s = link->State();
  // Before the first attempt `since` has no meaning yet and is passed on as 0.
  return {s.plc, s.up, s.tried ? UnixTime(s.since) : 0, s.last_error};
}

std::vector<PlcScans> PlcScanViews() {
  std::vector<PlcScans> out;
  for (const std::shared_ptr<modbus::PlcLink>& link : modbus::Links()) {
    const modbus::LinkState s = link->State();
    PlcScans p;
    p.plc = s.plc;
    p.up = s.up;
    p.tried = s.tried;
    p.last_error = s.last_error;
    // Counts are copied by position, so both histograms must have the same bounds in the same
    // order, and `counts` at least as many entries as `below`.
    for (std::size_t i = 0; i < p.scan_seconds.below.size(); ++i) {
      p.scan_seconds.below[i] = s.scan_seconds.counts[i];
    }
    p.scan_seconds.count = s.scan_seconds.count;
    p.scan_seconds.sum = s.scan_seconds.sum;
    out.push_back(std::move(p));
  }
  return out;
}

#else

namespace {
const char kNoModbus[] =
    "built without the Modbus adapter (QUORVEL_WITH_MODBUS=OFF): no --plc, no --print-symbols";
}

bool PrintSymbols(const PlcOptions&, const std::vector<StationArg>&, std::ostream&,
                  std::string& error) {
  error = kNoModbus;
  return false;
}

bool CheckModbus(const PlcOptions&, const std::vector<StationArg>&, std::string& error) {
  error = kNoModbus;
  return false;
}

void UsePlc(const PlcOptions&, const std::vector<StationArg>&, const RecordsAgain&) {}

// The default state is up with no PLC, the same answer the Modbus build gives for a simulated
// controller.
ControllerState ControllerOf(const std::string&) { return {}; }
std::vector<PlcScans> PlcScanViews() { return {}; }

#endif

}  // namespace quorvel::station
