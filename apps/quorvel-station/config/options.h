// The options of quorvel-station: a plain model, and the rules by which a list of settings
// (option name and value, from the command line or another source) fills it.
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
// The longest response time-out of --plc-timeout, in milliseconds.
inline constexpr int kLongestPlcTimeout = 60000;
inline constexpr int kShortestPlcScan = 10;
inline constexpr int kLongestPlcScan = 60000;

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

// The communication server: the simulation's, or an MQTT broker.
struct ServerOptions {
  std::string url;  // --server: empty or "sim": the simulation's server; else mqtt:// or mqtts://
  std::string mqtt_ca;
  std::string mqtt_prefix = "quorvel";
  std::string mqtt_password_file;
  std::string host_id{};    // --host-id; empty: the machine's host name
  bool mqtt_given = false;  // an --mqtt- option or --host-id was given
  // The URL's scheme ("mqtt" of mqtt://...): "sim" for none or "sim", empty for a URL
  // without "://".
  std::string Scheme() const;
  bool Simulated() const { return Scheme() == "sim"; }
  bool Mqtt() const { return Scheme() == "mqtt" || Scheme() == "mqtts"; }
};

// The stations' controller: the simulated one, or a PLC over Modbus TCP; and the printing of
// a ready symbol file.
struct PlcOptions {
  std::string plc;             // --plc modbus://HOST[:PORT]; empty: the simulated controller
  std::string symbols;         // --symbols FILE
  int timeout_ms = 1000;       // --plc-timeout MS: the response time-out
  int scan_ms = 100;           // --plc-scan MS: from the start of one scan to the next
  bool print_symbols = false;  // --print-symbols: print the default layout and end
  int symbols_base = 0;        // --symbols-base ADDRESS: its first register
  // --symbols-plc DESIGNATION=URL, each time given: the designation's blocks on that PLC.
  std::vector<std::pair<std::string, std::string>> symbols_plcs;
  bool timeout_given = false;  // --plc-timeout was given
  bool base_given = false;     // --symbols-base was given
  bool scan_given = false;     // --plc-scan was given

  bool AnyGiven() const { return !Simulated() || print_symbols; }
  // The URL's scheme ("modbus" of modbus://...), as ServerOptions::Scheme.
  std::string Scheme() const;
  bool Simulated() const { return Scheme() == "sim"; }
};

struct Options {
  std::string dir;                   // empty: the default folder (places.h)
  std::vector<StationArg> stations;  // empty: stations 1 and 2 of machine 1, M7
  // Where each of `stations` was given, for messages: "--station 3:1:M7", "--stations F line 2".
  std::vector<std::string> station_given;
  std::string languages;            // empty: the default tables (places.h)
  std::string language;             // empty: the user's language, else English
  std::vector<std::string> viewer;  // empty: xdg-open
  std::string screenshot;
  std::optional<double> after;  // seconds until the screenshot, or until the end
  std::vector<FaultArg> faults;
  std::string http;             // ADDRESS:PORT of the status endpoint; empty: none
  std::string http_token_file;  // --http-token-file: the endpoint's access token; empty: none
  bool headless = false;        // no window, status lines, even with a display
  std::string log_format;       // --log-format: text or journal; empty: journal under systemd
  std::string status_lines;     // --status-lines: every-second, changes or off; empty: by format
  bool help = false;
  bool version = false;
  ServerOptions server;
  PlcOptions plc;
};

// One option with its value, named as on the command line without the dashes ("dir",
// "station", "h"); a switch has an empty value.
struct Setting {
  std::string name;
  std::string value;
};

// Applies one setting to `options`: a value option replaces the value before it (--station,
// --stations and --fault add to theirs), a switch is turned on. False with a message in
// `error` for a bad value (the message names the option as --name).
bool ApplySetting(Options& options, const Setting& setting, std::string& error);
// Applies the settings in their order, then checks them together (CheckOptions). The server's
// options may each be given once in the list.
bool ApplySettings(Options& options, const std::vector<Setting>& settings, std::string& error);
// The rules between options: --fault names a station that is there and a fault that the
// transports leave to the simulation; --plc has --symbols; the --mqtt- options have an MQTT
// server; --symbols-base has --print-symbols.
bool CheckOptions(const Options& options, std::string& error);

// That no two stations of `options` share an instance name or a log file; false with both
// places named (station_given) in `error`. Part of CheckOptions.
bool DistinctStations(const Options& options, std::string& error);
// The options whose value differs between `running` and `read`, by their long names in the
// order of the command line's table, among those a run keeps from its start (all but the
// stations, which a reload takes over).
std::vector<std::string> FixedOptionsChanged(const Options& running, const Options& read);

// The program's name and version, as --version prints it: "quorvel-station 0.1.0".
std::string VersionText();
// ADDRESS:PORT of --http: an IPv4 address in dotted form or an IPv6 address in brackets, and
// a port from 0 (any free one) to 65535. No host names: the address bound is the one given.
bool HttpAddress(const std::string& text, std::string& address, std::uint16_t& port);
// Stations 1 and 2 of machine 1 with designation M7 when none are given.
std::vector<StationArg> StationsOrDefault(const Options& options);

}  // namespace quorvel::station
