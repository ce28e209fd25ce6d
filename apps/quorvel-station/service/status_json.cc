#include "service/status_json.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace quorvel::station {

std::string UtcText(double unix_seconds) {
  const auto whole = static_cast<std::time_t>(unix_seconds);
  const int ms = static_cast<int>((unix_seconds - static_cast<double>(whole)) * 1000);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

namespace {

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// The station's controller: up or down since when, with the last error, and its PLC.
nlohmann::ordered_json ControllerJson(const StationView& s) {
  if (s.controller_plc.empty()) return {{"plc", nullptr}, {"up", true}};
  return {{"plc", s.controller_plc},
          {"up", s.controller_up},
          {"since",
           s.controller_since > 0 ? nlohmann::ordered_json(UtcText(s.controller_since)) : nullptr},
          {"last_error", TextOrNull(s.controller_error)}};
}

// The station's server session: connected or not since when, with the last failed attempt's
// cause, and its broker.
nlohmann::ordered_json ServerJson(const StationView& s) {
  if (s.server_broker.empty()) return {{"broker", nullptr}, {"connected", true}};
  return {{"broker", s.server_broker},
          {"connected", s.server_connected},
          {"since", s.server_since > 0 ? nlohmann::ordered_json(UtcText(s.server_since)) : nullptr},
          {"last_error", TextOrNull(s.server_error)}};
}

}  // namespace

std::string StatusJson(const Snapshot& snapshot) {
  nlohmann::ordered_json stations = nlohmann::ordered_json::array();
  for (const auto& station : snapshot.stations) {
    const StationView& s = *station;
    stations.push_back({
        {"instance", s.instance},
        {"designation", s.designation},
        {"number", s.number},
        {"step", s.step},
        {"state", s.state},
        {"status", s.status},
        {"lamp", s.lamp},
        {"communication_line", s.comm_line},
        {"error_line", s.error_line},
        {"error_line_time", TextOrNull(s.error_time)},
        {"records_to_controller", s.records_to_controller},
        {"records_to_server", s.records_to_server},
        {"failures_reported", s.failures_reported},
        {"connection_attempts", s.connection_attempts},
        {"ticks", s.ticks},
        {"last_tick", s.last_tick > 0 ? nlohmann::ordered_json(UtcText(s.last_tick)) : nullptr},
        {"log_file", s.log_file},
        {"controller", ControllerJson(s)},
        {"server", ServerJson(s)},
        {"last_failure", TextOrNull(s.last_failure)},
        {"records_superseded", s.records_superseded},
    });
  }
  const nlohmann::ordered_json status = {{"stations", stations}};
  // Texts that are not UTF-8 (a log folder's name, say) are shown with replacement
  // characters instead of failing the answer.
  return status.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace quorvel::station
