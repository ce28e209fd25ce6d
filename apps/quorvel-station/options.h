// The command line of quorvel-station.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::station {

// The longest wait on the command line (--after, the times of --fault): a week, in seconds.
// Its milliseconds fit a Qt timer's interval.
inline constexpr double kLaengsteWartezeit = 7 * 24 * 3600;
// The longest machine designation, in characters (not bytes).
inline constexpr std::size_t kLaengsteBezeichnung = 64;

struct StationArg {
  std::int16_t nummer = 0;
  std::int16_t maschine = 0;
  std::string mb;
};

// A fault injected into the simulation, for one station (its position in the list, from 1).
// Stillstand is for tests of the host: it holds the user-interface thread, the simulation
// goes on.
enum class Stoerung { Ausfall, Status52, Schreibfehler, ServerSchreibfehler, Stillstand };

struct FaultArg {
  int station = 0;
  Stoerung art = Stoerung::Ausfall;
  double nach = 0;            // seconds after the start: the fault begins
  std::optional<double> bis;  // seconds after the start: the fault ends; none: it stays
  std::string angabe;         // as given on the command line, for messages
};

struct Optionen {
  std::string dir;                   // empty: the default folder (places.h)
  std::vector<StationArg> stations;  // empty: stations 1 and 2 of machine 1, M7
  std::string languages;             // empty: the default tables (places.h)
  std::string language;              // empty: the user's language, else English
  std::vector<std::string> viewer;   // empty: xdg-open
  std::string screenshot;
  std::optional<double> after;  // seconds until the screenshot, or until the end
  std::vector<FaultArg> faults;
  std::string http;       // ADDRESS:PORT of the status endpoint; empty: none
  bool headless = false;  // no window, status lines, even with a display
  bool help = false;
  bool version = false;
};

// Reads argv[1..] with Qt's command-line parser (--name value and --name=value). Returns
// false with a message in `fehler` for a bad command line. Needs no application object.
bool Parse(int argc, char** argv, Optionen& optionen, std::string& fehler);
std::string Usage();
// The program's name and version, as --version prints it: "quorvel-station 0.1.0".
std::string VersionText();
// ADDRESS:PORT of --http: an IPv4 address in dotted form or an IPv6 address in brackets, and
// a port from 0 (any free one) to 65535. No host names: the address bound is the one given.
bool HttpAdresse(const std::string& text, std::string& adresse, std::uint16_t& port);
// Stations 1 and 2 of machine 1 with designation M7 when none are given.
std::vector<StationArg> StationsOrDefault(const Optionen& optionen);

}  // namespace quorvel::station
