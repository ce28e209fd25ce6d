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
inline constexpr double kLongestWait = 7 * 24 * 3600;
// The longest machine designation, in characters (not bytes).
inline constexpr std::size_t kLongestDesignation = 64;

struct StationArg {
  std::int16_t number = 0;
  std::int16_t machine = 0;
  std::string mb;
};

// A fault injected into the simulation, for one station (its position in the list, from 1).
// Stall is for tests of the host: it holds the user-interface thread, the simulation
// goes on.
enum class FaultKind { Outage, Status52, ControllerWrite, ServerWrite, Stall };

struct FaultArg {
  int station = 0;
  FaultKind kind = FaultKind::Outage;
  double from = 0;              // seconds after the start: the fault begins
  std::optional<double> until;  // seconds after the start: the fault ends; none: it stays
  std::string given;            // as given on the command line, for messages
};

struct Options {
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
// false with a message in `error` for a bad command line. Needs no application object.
bool Parse(int argc, char** argv, Options& options, std::string& error);
std::string Usage();
// The program's name and version, as --version prints it: "quorvel-station 0.1.0".
std::string VersionText();
// ADDRESS:PORT of --http: an IPv4 address in dotted form or an IPv6 address in brackets, and
// a port from 0 (any free one) to 65535. No host names: the address bound is the one given.
bool HttpAddress(const std::string& text, std::string& address, std::uint16_t& port);
// Stations 1 and 2 of machine 1 with designation M7 when none are given.
std::vector<StationArg> StationsOrDefault(const Options& options);

}  // namespace quorvel::station
