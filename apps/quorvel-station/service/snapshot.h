// A snapshot of the stations for the status endpoint: each station as the user-interface
// thread saw it at the end of a tick, with its tick figures.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::station {

// Upper bounds of the tick duration histogram, in seconds; the last bucket (+Inf) is implied.
inline constexpr std::array<double, 10> kTickBounds = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,  0.1,    0.25,  0.5,  1.0};

// The observed tick durations of one station, as a Prometheus histogram keeps them.
struct TickHistogram {
  std::array<std::uint64_t, kTickBounds.size()> below{};  // per bound, not cumulative
  std::uint64_t count = 0;
  double sum = 0;
  void Observe(double seconds);
};

// One station as the user-interface thread saw it at the end of a tick.
struct StationView {
  std::string instance;  // InstanzName
  std::string designation;
  int number = 0;
  int step = 0;
  int state = 0;
  int status = 0;
  std::string lamp;              // ColourName of the lamp
  double lamp_since = 0;         // Unix time since which the lamp has had this colour
  std::string heading;           // the heading as shown
  std::string comm_line;         // the communication line as shown
  std::string error_line;        // the error line as shown
  std::string error_time;        // UtcText of the last error line; empty: none
  bool reset_enabled = false;    // the reset button can be pressed
  std::string level;             // the log-level button's caption: the level's digit
  bool log_file_marked = false;  // the log-file button is red: an error line was logged
  std::int64_t records_to_controller = 0;
  std::int64_t records_to_server = 0;
  std::int64_t failures_reported = 0;
  std::int64_t connection_attempts = 0;
  std::int64_t ticks = 0;
  double last_tick = 0;    // Unix time of the last tick's end, seconds; 0: none yet
  double longest_gap = 0;  // the longest time between two of its ticks, seconds
  TickHistogram tick_duration;
  std::string log_file;
  // The station's server session: the broker's ("host:port"), connected or not since when,
  // with the cause of its last failed attempt; with server_broker empty the simulated server.
  std::string server_broker;
  bool server_connected = true;
  double server_since = 0;   // Unix time it connected or went; 0: not yet known
  std::string server_error;  // empty: none
  // The station's controller: the link of its PLC ("host:port"), or with controller_plc
  // empty the simulated controller, always up.
  std::string controller_plc;
  bool controller_up = true;
  double controller_since = 0;   // Unix time it last went up or down; 0: not yet known
  std::string controller_error;  // the link's last error; empty: none
  // The description of the station's last failure: its last failure report, or the cause of
  // its last failed server call (MQTT), whichever came last.
  std::string last_failure;
  std::int64_t records_superseded = 0;  // records replaced before the controller took them
};

// One PLC's link: whether it is up, and its scans' durations.
struct PlcScans {
  std::string plc;  // "host:port"
  bool up = false;
  bool tried = false;      // a scan has ended, well or not
  std::string last_error;  // empty: none
  TickHistogram scan_seconds;
};

struct Snapshot {
  // Shared with the snapshots before and after it, as long as the station stays the same.
  std::vector<std::shared_ptr<const StationView>> stations;
  std::vector<PlcScans> plcs;  // the PLCs' links; none for the simulated controller
  int deepest_nesting = 0;     // the event pump's deepest nesting of turns
  std::chrono::steady_clock::time_point published_at{};  // when it was published
};

}  // namespace quorvel::station
