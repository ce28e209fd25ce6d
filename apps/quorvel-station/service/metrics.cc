#include "service/metrics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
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

// NAME TAIL{LABELS MORE} DIGITS and a newline; a line of usual length is put together in
// place and appended at once: with many stations the text has hundreds of thousands of lines.
void AppendLine(std::string& out, std::string_view name, std::string_view tail,
                std::string_view labels, std::string_view more, std::string_view digits,
                bool braces) {
  char line[256];
  if (name.size() + tail.size() + labels.size() + more.size() + digits.size() + 4 > sizeof line) {
    out.append(name).append(tail);
    if (braces) out.append("{").append(labels).append(more).append("}");
    out.append(" ").append(digits).append("\n");
    return;
  }
  char* w = line;
  const auto put = [&w](std::string_view t) {
    if (t.empty()) return;  // an empty view may have no data at all
    std::memcpy(w, t.data(), t.size());
    w += t.size();
  };
  put(name);
  put(tail);
  if (braces) {
    *w++ = '{';
    put(labels);
    put(more);
    *w++ = '}';
  }
  *w++ = ' ';
  put(digits);
  *w++ = '\n';
  out.append(line, static_cast<std::size_t>(w - line));
}

// The lines of one metric family (its HELP and TYPE lines are written before).
class Family {
 public:
  Family(std::string& out, const char* name) : out_(out), name_(name) {}
  // NAME SUFFIX{LABELS MORE} VALUE.
  void Wert(std::string_view labels, double value, const char* suffix = "",
            std::string_view more = {}) {
    char number[32];
    // Most values are counts: as an integer, the same text sooner.
    const bool whole =
        value == std::trunc(value) && std::fabs(value) < 1e15 && !std::signbit(value);
    auto [p, ec] =
        whole ? std::to_chars(number, number + sizeof number, static_cast<std::int64_t>(value))
              : std::to_chars(number, number + sizeof number, value);
    const std::string_view digits =
        ec == std::errc() ? std::string_view(number, static_cast<std::size_t>(p - number))
                          : std::string_view("NaN");
    AppendLine(out_, name_, suffix, labels, more, digits, !labels.empty() || !more.empty());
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

// NAME{LABELS MORE} VALUE of a count, as Family::Wert writes it.
void Count(std::string& out, std::string_view name, std::string_view labels, std::int64_t value,
           std::string_view more = {}) {
  char number[24];
  const auto [end, ec] = std::to_chars(number, number + sizeof number, value);
  const std::string_view digits(
      number, static_cast<std::size_t>((ec == std::errc() ? end : number) - number));
  AppendLine(out, name, {}, labels, more, digits, true);
}

}  // namespace

namespace {

// What the answer needs of one station, gathered in one pass over the views: its label
// (station="INSTANCE", escaped) and its figures. The passes over every station, one per
// family, then read this array in order instead of following each view again; a usual label
// is kept in the row itself, so that they read nothing else. Nothing of it outlives the
// answer.
struct Row {
  std::string_view label;
  std::int64_t superseded, failures, attempts, records_to_controller, records_to_server;
  std::int32_t step, state, status, controller_up, server_connected;
  std::array<char, 32> room;  // the label, when it fits
};

// How many stations ahead the pass over the views asks for the next ones.
constexpr std::size_t kAhead = 8;

bool PlainLabel(const std::string& text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\\' || c == '"' || c == '\n'; });
}

}  // namespace

void MetricsText(const Snapshot& snapshot, std::string& out) {
  const std::size_t n = snapshot.stations.size();
  std::vector<const StationView*> views;
  views.reserve(n);
  for (const auto& station : snapshot.stations) views.push_back(station.get());
  std::vector<Row> rows(n);
  std::deque<std::string> long_labels;  // those that do not fit a row; stay where they are
  std::size_t size = 4096;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      __builtin_prefetch(views[i + kAhead]);
      __builtin_prefetch(&views[i + kAhead]->step);
      __builtin_prefetch(&views[i + kAhead]->records_to_controller);
      __builtin_prefetch(&views[i + kAhead]->controller_up);
      __builtin_prefetch(&views[i + kAhead]->records_superseded);
    }
    if (i + kAhead / 2 < n) __builtin_prefetch(views[i + kAhead / 2]->instance.data());
    const StationView& s = *views[i];
    Row& r = rows[i];
    r = {{},
         s.records_superseded,
         s.failures_reported,
         s.connection_attempts,
         s.records_to_controller,
         s.records_to_server,
         s.step,
         s.state,
         s.status,
         s.controller_up ? 1 : 0,
         s.server_connected ? 1 : 0,
         {}};
    constexpr std::string_view kOpen = "station=\"";
    if (PlainLabel(s.instance) && kOpen.size() + s.instance.size() + 1 <= r.room.size()) {
      char* w = r.room.data();
      std::memcpy(w, kOpen.data(), kOpen.size());
      std::memcpy(w + kOpen.size(), s.instance.data(), s.instance.size());
      w[kOpen.size() + s.instance.size()] = '"';
      r.label = std::string_view(r.room.data(), kOpen.size() + s.instance.size() + 1);
    } else {
      r.label = long_labels.emplace_back(StationLabel(s));
    }
    size += 13 * (r.label.size() + 48);
  }
  out.reserve(out.size() + size);
  const auto help = [&](const char* name, const char* type, const char* help_text) {
    out.append("# HELP ").append(name).append(" ").append(help_text).append("\n# TYPE ");
    out.append(name).append(" ").append(type).append("\n");
  };
  // A family of the stations' own figures, one line per station.
  const auto figures = [&](const char* name, const char* type, const char* help_text,
                           auto Row::*value) {
    help(name, type, help_text);
    for (const Row& r : rows) Count(out, name, r.label, r.*value);
  };
  // The figures that change with every tick, from the snapshot's array of them: counts, and
  // times in seconds.
  const auto counts = [&](const char* name, const char* type, const char* help_text,
                          std::int64_t TickFigures::*count) {
    help(name, type, help_text);
    for (std::size_t i = 0; i < n; ++i) {
      Count(out, name, rows[i].label, snapshot.TicksOf(i).*count);
    }
  };
  const auto ticks = [&](const char* name, const char* type, const char* help_text, auto value) {
    help(name, type, help_text);
    Family f(out, name);
    for (std::size_t i = 0; i < n; ++i) {
      f.Wert(rows[i].label, value(snapshot.TicksOf(i)));
    }
  };
  help("quorvel_stations", "gauge", "Stations of this host.");
  Family(out, "quorvel_stations").Wert("", static_cast<double>(n));
  help("quorvel_event_pump_nesting_depth_max", "gauge",
       "Deepest nesting of event-pump turns seen on the user-interface thread so far.");
  Family(out, "quorvel_event_pump_nesting_depth_max").Wert("", snapshot.deepest_nesting);
  figures("quorvel_station_step", "gauge", "Step of the station's step machine (Schritt).",
          &Row::step);
  figures("quorvel_station_state", "gauge", "Communication state of the station (Zustand).",
          &Row::state);
  figures("quorvel_station_status", "gauge", "Status code written to the controller.",
          &Row::status);
  help("quorvel_records_total", "counter",
       "Records handed over, by direction: to_controller or to_server.");
  for (const Row& r : rows) {
    Count(out, "quorvel_records_total", r.label, r.records_to_controller,
          ",direction=\"to_controller\"");
    Count(out, "quorvel_records_total", r.label, r.records_to_server, ",direction=\"to_server\"");
  }
  figures("quorvel_records_superseded_total", "counter",
          "Records from the server replaced before the controller took them over.",
          &Row::superseded);
  figures("quorvel_failures_reported_total", "counter",
          "Failures the station reported to the error-message service.", &Row::failures);
  figures("quorvel_connection_attempts_total", "counter",
          "Attempts to build the connection to the server.", &Row::attempts);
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
  figures("quorvel_controller_up", "gauge",
          "1 while the station's controller answers (its PLC's link is up), else 0.",
          &Row::controller_up);
  figures("quorvel_server_connected", "gauge",
          "1 while the station's server session is connected (with MQTT the process's one "
          "session with its broker), else 0.",
          &Row::server_connected);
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
