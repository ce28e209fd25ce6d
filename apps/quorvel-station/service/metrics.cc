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

// The lines of one metric family (its HELP and TYPE lines are written before).
class Family {
 public:
  Family(std::string& out, const char* name) : out_(out), name_(name) {}
  // NAME ZUSATZ{LABELS MEHR} WERT, appended in place: with many stations the text has
  // hundreds of thousands of lines.
  void Wert(std::string_view labels, double value, const char* suffix = "",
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
  const char* name_;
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

namespace {

// The families of a station's own lines, in the order of the text; each piece of a view's
// rendered text (StationView::metrics_text) is its lines of one of them.
enum Piece : std::size_t {
  kLabel,  // station="INSTANCE", escaped
  kStep,
  kState,
  kStatus,
  kSuperseded,
  kFailures,
  kAttempts,
  kControllerUp,
  kServerConnected,
  kPieces
};

// NAME{LABELS MORE} VALUE of a count, as Family::Wert writes it.
void Count(std::string& out, std::string_view name, std::string_view labels, std::int64_t value,
           std::string_view more = {}) {
  out.append(name).append("{").append(labels).append(more).append("} ");
  char text[24];
  const auto [p, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, ec == std::errc() ? p : text).push_back('\n');
}

}  // namespace

bool SameRenderedLines(const StationView& a, const StationView& b) {
  return a.instance == b.instance && a.step == b.step && a.state == b.state &&
         a.status == b.status && a.records_superseded == b.records_superseded &&
         a.failures_reported == b.failures_reported &&
         a.connection_attempts == b.connection_attempts && a.controller_up == b.controller_up &&
         a.server_connected == b.server_connected;
}

namespace {

// A view's lines of the families it holds, rendered once.
const TextPieces& StationLines(const StationView& s) {
  return s.metrics_text.Get([&s](TextPieces& p) {
    const std::string label = StationLabel(s);
    p.text.reserve(10 * label.size() + 440);
    p.text = label;
    p.EndPiece();
    Count(p.text, "quorvel_station_step", label, s.step);
    p.EndPiece();
    Count(p.text, "quorvel_station_state", label, s.state);
    p.EndPiece();
    Count(p.text, "quorvel_station_status", label, s.status);
    p.EndPiece();
    Count(p.text, "quorvel_records_superseded_total", label, s.records_superseded);
    p.EndPiece();
    Count(p.text, "quorvel_failures_reported_total", label, s.failures_reported);
    p.EndPiece();
    Count(p.text, "quorvel_connection_attempts_total", label, s.connection_attempts);
    p.EndPiece();
    Count(p.text, "quorvel_controller_up", label, s.controller_up ? 1 : 0);
    p.EndPiece();
    Count(p.text, "quorvel_server_connected", label, s.server_connected ? 1 : 0);
    p.EndPiece();
  });
}

}  // namespace

void MetricsText(const Snapshot& snapshot, std::string& out) {
  const std::size_t n = snapshot.stations.size();
  // Each station's lines as rendered once for its view; a view changes only with what it
  // shows, so most of them are the last scrape's.
  std::vector<const TextPieces*> lines(n);
  std::size_t size = 4096;
  for (std::size_t i = 0; i < n; ++i) {
    lines[i] = &StationLines(*snapshot.stations[i]);
    size += lines[i]->text.size() + 4 * (lines[i]->Piece(kLabel).size() + 48);
  }
  out.reserve(out.size() + size);
  const auto help = [&](const char* name, const char* type, const char* help_text) {
    out.append("# HELP ").append(name).append(" ").append(help_text).append("\n# TYPE ");
    out.append(name).append(" ").append(type).append("\n");
  };
  const auto pieces = [&](Piece piece, const char* name, const char* type, const char* help_text) {
    help(name, type, help_text);
    for (const TextPieces* p : lines) out.append(p->Piece(piece));
  };
  // The figures that change with every tick, from the snapshot's array of them: counts, and
  // times in seconds.
  const auto counts = [&](const char* name, const char* type, const char* help_text,
                          std::int64_t TickFigures::*count) {
    help(name, type, help_text);
    for (std::size_t i = 0; i < n; ++i) {
      Count(out, name, lines[i]->Piece(kLabel), snapshot.TicksOf(i).*count);
    }
  };
  const auto ticks = [&](const char* name, const char* type, const char* help_text, auto value) {
    help(name, type, help_text);
    Family f(out, name);
    for (std::size_t i = 0; i < n; ++i) {
      f.Wert(lines[i]->Piece(kLabel), value(snapshot.TicksOf(i)));
    }
  };
  help("quorvel_stations", "gauge", "Stations of this host.");
  Family(out, "quorvel_stations").Wert("", static_cast<double>(n));
  help("quorvel_event_pump_nesting_depth_max", "gauge",
       "Deepest nesting of event-pump turns seen on the user-interface thread so far.");
  Family(out, "quorvel_event_pump_nesting_depth_max").Wert("", snapshot.deepest_nesting);
  pieces(kStep, "quorvel_station_step", "gauge", "Step of the station's step machine (Schritt).");
  pieces(kState, "quorvel_station_state", "gauge", "Communication state of the station (Zustand).");
  pieces(kStatus, "quorvel_station_status", "gauge", "Status code written to the controller.");
  // The records of each station, at each answer: they move on at every record, and a view
  // built again for them keeps the rest of its lines (SameRenderedLines).
  help("quorvel_records_total", "counter",
       "Records handed over, by direction: to_controller or to_server.");
  for (std::size_t i = 0; i < n; ++i) {
    const StationView& s = *snapshot.stations[i];
    const std::string_view label = lines[i]->Piece(kLabel);
    Count(out, "quorvel_records_total", label, s.records_to_controller,
          ",direction=\"to_controller\"");
    Count(out, "quorvel_records_total", label, s.records_to_server, ",direction=\"to_server\"");
  }
  pieces(kSuperseded, "quorvel_records_superseded_total", "counter",
         "Records from the server replaced before the controller took them over.");
  pieces(kFailures, "quorvel_failures_reported_total", "counter",
         "Failures the station reported to the error-message service.");
  pieces(kAttempts, "quorvel_connection_attempts_total", "counter",
         "Attempts to build the connection to the server.");
  counts("quorvel_ticks_total", "counter", "Ticks of the station's cycle timer.",
         &TickFigures::ticks);
  ticks("quorvel_last_tick_timestamp_seconds", "gauge",
        "Unix time at which the station's last tick ended.",
        [](const TickFigures& t) { return t.last_tick; });
  ticks("quorvel_tick_interval_max_seconds", "gauge",
        "Longest time between the ends of two successive ticks of the station.",
        [](const TickFigures& t) { return t.longest_gap; });
  counts("quorvel_ticks_late_total", "counter",
         "Ticks of the station that ended more than 1.5 s after its tick before.",
         &TickFigures::late);
  pieces(kControllerUp, "quorvel_controller_up", "gauge",
         "1 while the station's controller answers (its PLC's link is up), else 0.");
  pieces(kServerConnected, "quorvel_server_connected", "gauge",
         "1 while the station's server session is connected (with MQTT the process's one "
         "session with its broker), else 0.");
  const auto histogram = [&](Family& f, const std::string& label, const TickHistogram& h) {
    const std::string sep = label.empty() ? "" : ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kTickBounds.size(); ++i) {
      cumulative += h.below[i];
      f.Wert(label, static_cast<double>(cumulative), "_bucket",
             sep + "le=\"" + Number(kTickBounds[i]) + "\"");
    }
    f.Wert(label, static_cast<double>(h.count), "_bucket", sep + "le=\"+Inf\"");
    f.Wert(label, h.sum, "_sum");
    f.Wert(label, static_cast<double>(h.count), "_count");
  };
  if (!snapshot.plcs.empty()) {
    help("quorvel_controller_scan_seconds", "histogram",
         "Duration of the scans of a PLC's variables.");
    Family f(out, "quorvel_controller_scan_seconds");
    for (const PlcScans& p : snapshot.plcs) {
      histogram(f, "plc=\"" + LabelValue(p.plc) + "\"", p.scan_seconds);
    }
  }
  // One histogram for the host: a histogram per station is a dozen lines a station, and the
  // stations that tick late are counted each (quorvel_ticks_late_total).
  help("quorvel_tick_duration_seconds", "histogram", "Duration of the ticks of every station.");
  Family f(out, "quorvel_tick_duration_seconds");
  histogram(f, "", snapshot.tick_duration);
}

}  // namespace quorvel::station
