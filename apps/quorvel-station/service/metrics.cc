#include "service/metrics.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::station {

namespace {

// A number as the exposition format and JSON read it: the shortest text that reads back the
// same value.
std::string Number(double value) {
  char text[32];
  auto [p, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, p) : "NaN";
}

// One metric family: its HELP and TYPE lines, then a line per station.
class Family {
 public:
  Family(std::string& out, const char* name, const char* type, const char* help_text)
      : out_(out), name_(name) {
    out_ +=
        std::string("# HELP ") + name + " " + help_text + "\n# TYPE " + name + " " + type + "\n";
  }
  // NAME ZUSATZ{LABELS MEHR} WERT, appended in place: with many stations the text has
  // hundreds of thousands of lines.
  void Wert(const std::string& labels, double value, const char* suffix = "",
            std::string_view more = {}) {
    out_.append(name_).append(suffix);
    if (!labels.empty() || !more.empty()) out_.append("{").append(labels).append(more).append("}");
    char text[32];
    // Most values are counts: as an integer, the same text sooner.
    const bool whole =
        value == std::trunc(value) && std::fabs(value) < 1e15 && !std::signbit(value);
    auto [p, ec] = whole ? std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value))
                         : std::to_chars(text, text + sizeof text, value);
    out_.push_back(' ');
    if (ec == std::errc()) {
      out_.append(text, p);
    } else {
      out_.append("NaN");
    }
    out_.push_back('\n');
  }

 private:
  std::string& out_;
  std::string name_;
};

std::string StationLabel(const StationView& s) {
  return "station=\"" + LabelValue(s.instance) + "\"";
}

}  // namespace

void TickHistogram::Observe(double seconds) {
  for (std::size_t i = 0; i < kTickBounds.size(); ++i) {
    if (seconds <= kTickBounds[i]) {
      ++below[i];
      break;
    }
  }
  ++count;
  sum += seconds;
}

std::string LabelValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '"') {
      value += "\\\"";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

std::string MetricsText(const Snapshot& snapshot) {
  std::string out;
  MetricsText(snapshot, out);
  return out;
}

void MetricsText(const Snapshot& snapshot, std::string& out) {
  // Each station's label once, not once a line; about 1.5 KiB of text a station.
  std::vector<std::string> labels;
  labels.reserve(snapshot.stations.size());
  for (const auto& s : snapshot.stations) labels.push_back(StationLabel(*s));
  out.reserve(out.size() + 4096 + snapshot.stations.size() * 1536);
  Family(out, "quorvel_stations", "gauge", "Stations of this host.")
      .Wert("", static_cast<double>(snapshot.stations.size()));
  Family(out, "quorvel_event_pump_nesting_depth_max", "gauge",
         "Deepest nesting of event-pump turns seen on the user-interface thread so far.")
      .Wert("", snapshot.deepest_nesting);
  const auto per_station = [&](const char* name, const char* type, const char* help_text,
                               auto value) {
    Family f(out, name, type, help_text);
    for (std::size_t i = 0; i < snapshot.stations.size(); ++i)
      f.Wert(labels[i], value(*snapshot.stations[i]));
  };
  per_station("quorvel_station_step", "gauge", "Step of the station's step machine (Schritt).",
              [](const StationView& s) { return s.step; });
  per_station("quorvel_station_state", "gauge", "Communication state of the station (Zustand).",
              [](const StationView& s) { return s.state; });
  per_station("quorvel_station_status", "gauge", "Status code written to the controller.",
              [](const StationView& s) { return s.status; });
  {
    Family f(out, "quorvel_records_total", "counter",
             "Records handed over, by direction: to_controller or to_server.");
    for (std::size_t i = 0; i < snapshot.stations.size(); ++i) {
      const StationView& s = *snapshot.stations[i];
      f.Wert(labels[i], static_cast<double>(s.records_to_controller), "",
             ",direction=\"to_controller\"");
      f.Wert(labels[i], static_cast<double>(s.records_to_server), "", ",direction=\"to_server\"");
    }
  }
  per_station("quorvel_records_superseded_total", "counter",
              "Records from the server replaced before the controller took them over.",
              [](const StationView& s) { return static_cast<double>(s.records_superseded); });
  per_station("quorvel_failures_reported_total", "counter",
              "Failures the station reported to the error-message service.",
              [](const StationView& s) { return static_cast<double>(s.failures_reported); });
  per_station("quorvel_connection_attempts_total", "counter",
              "Attempts to build the connection to the server.",
              [](const StationView& s) { return static_cast<double>(s.connection_attempts); });
  per_station("quorvel_ticks_total", "counter", "Ticks of the station's cycle timer.",
              [](const StationView& s) { return static_cast<double>(s.ticks); });
  per_station("quorvel_last_tick_timestamp_seconds", "gauge",
              "Unix time at which the station's last tick ended.",
              [](const StationView& s) { return s.last_tick; });
  per_station("quorvel_tick_interval_max_seconds", "gauge",
              "Longest time between the ends of two successive ticks of the station.",
              [](const StationView& s) { return s.longest_gap; });
  per_station("quorvel_controller_up", "gauge",
              "1 while the station's controller answers (its PLC's link is up), else 0.",
              [](const StationView& s) { return s.controller_up ? 1 : 0; });
  if (!snapshot.plcs.empty()) {
    Family f(out, "quorvel_controller_scan_seconds", "histogram",
             "Duration of the scans of a PLC's variables.");
    for (const PlcScans& p : snapshot.plcs) {
      const std::string label = "plc=\"" + LabelValue(p.plc) + "\"";
      std::uint64_t cumulative = 0;
      for (std::size_t i = 0; i < kTickBounds.size(); ++i) {
        cumulative += p.scan_seconds.below[i];
        f.Wert(label, static_cast<double>(cumulative), "_bucket",
               ",le=\"" + Number(kTickBounds[i]) + "\"");
      }
      f.Wert(label, static_cast<double>(p.scan_seconds.count), "_bucket", ",le=\"+Inf\"");
      f.Wert(label, p.scan_seconds.sum, "_sum");
      f.Wert(label, static_cast<double>(p.scan_seconds.count), "_count");
    }
  }
  {
    Family f(out, "quorvel_tick_duration_seconds", "histogram", "Duration of the station's ticks.");
    std::vector<std::string> bounds;
    for (double g : kTickBounds) bounds.push_back(",le=\"" + Number(g) + "\"");
    for (std::size_t j = 0; j < snapshot.stations.size(); ++j) {
      const StationView& s = *snapshot.stations[j];
      std::uint64_t cumulative = 0;
      for (std::size_t i = 0; i < kTickBounds.size(); ++i) {
        cumulative += s.tick_duration.below[i];
        f.Wert(labels[j], static_cast<double>(cumulative), "_bucket", bounds[i]);
      }
      f.Wert(labels[j], static_cast<double>(s.tick_duration.count), "_bucket", ",le=\"+Inf\"");
      f.Wert(labels[j], s.tick_duration.sum, "_sum");
      f.Wert(labels[j], static_cast<double>(s.tick_duration.count), "_count");
    }
  }
}

}  // namespace quorvel::station
