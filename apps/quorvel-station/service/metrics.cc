#include "service/metrics.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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
    const std::string_view name(name_), tail(suffix);
    const bool braces = !labels.empty() || !more.empty();
    // A line of usual length put together in place and appended at once.
    char line[256];
    if (name.size() + tail.size() + labels.size() + more.size() + digits.size() + 4 > sizeof line) {
      out_.append(name).append(tail);
      if (braces) out_.append("{").append(labels).append(more).append("}");
      out_.append(" ").append(digits).append("\n");
      return;
    }
    char* w = line;
    const auto put = [&w](std::string_view t) {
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
    out_.append(line, static_cast<std::size_t>(w - line));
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
  kPieces
};
static_assert(kPieces <= TextPieces::kMost);

// NAME{LABELS MORE} VALUE of a count, as Family::Wert writes it; a line of usual length put
// together in place and appended at once (an answer for many stations has a million lines).
void Count(std::string& out, std::string_view name, std::string_view labels, std::int64_t value,
           std::string_view more = {}) {
  char number[24];
  const auto [end, ec] = std::to_chars(number, number + sizeof number, value);
  const std::string_view digits(
      number, static_cast<std::size_t>((ec == std::errc() ? end : number) - number));
  char line[256];
  const std::size_t length = name.size() + labels.size() + more.size() + digits.size() + 4;
  if (length > sizeof line) {
    out.append(name).append("{").append(labels).append(more).append("} ");
    out.append(digits).push_back('\n');
    return;
  }
  char* w = line;
  const auto put = [&w](std::string_view t) {
    std::memcpy(w, t.data(), t.size());
    w += t.size();
  };
  put(name);
  *w++ = '{';
  put(labels);
  put(more);
  *w++ = '}';
  *w++ = ' ';
  put(digits);
  *w++ = '\n';
  out.append(line, static_cast<std::size_t>(w - line));
}

}  // namespace

bool SameRenderedLines(const StationView& a, const StationView& b) {
  return a.instance == b.instance && a.step == b.step && a.state == b.state &&
         a.status == b.status && a.records_superseded == b.records_superseded &&
         a.failures_reported == b.failures_reported &&
         a.connection_attempts == b.connection_attempts && a.controller_up == b.controller_up;
}

namespace {

// A view's lines of the families it holds, rendered once.
const TextPieces& StationLines(const StationView& s) {
  return s.metrics_text.Get([&s](TextPieces& p) {
    const std::string label = StationLabel(s);
    p.text.reserve(9 * label.size() + 400);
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
  });
}

}  // namespace

namespace {

// What the answer needs of one station, gathered in one pass: where its rendered lines are and
// its records. The passes over every station, one per family, then read this array in order
// instead of following each view to its pieces again.
struct Row {
  const char* text;
  std::array<std::uint32_t, TextPieces::kMost> ends;
  std::int64_t records_to_controller;
  std::int64_t records_to_server;
  std::string_view Piece(std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    return {text + from, ends[i] - from};
  }
  // Asks for piece `i`'s text ahead of its use: the rendered lines of many stations lie all
  // over the heap, and a pass that waits for each in turn waits for memory most of its time.
  void Prefetch(std::size_t i) const {
    const char* from = text + (i == 0 ? 0 : ends[i - 1]);
    __builtin_prefetch(from);
    __builtin_prefetch(from + 64);  // a piece of some 80 bytes may straddle two lines
  }
};

// How many stations ahead a pass asks for their texts.
constexpr std::size_t kAhead = 24;

}  // namespace

void MetricsText(const Snapshot& snapshot, std::string& out) {
  const std::size_t n = snapshot.stations.size();
  // Each station's lines as rendered once for its view; a view changes only with what it
  // shows, so most of them are the last scrape's.
  std::vector<Row> rows(n);
  std::size_t size = 4096;
  std::vector<const StationView*> views;
  views.reserve(n);
  for (const auto& station : snapshot.stations) views.push_back(station.get());
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      __builtin_prefetch(&views[i + kAhead]->metrics_text);
      __builtin_prefetch(&views[i + kAhead]->records_to_controller);
    }
    const StationView& s = *views[i];
    const TextPieces& p = StationLines(s);
    rows[i] = {p.text.data(), p.ends, s.records_to_controller, s.records_to_server};
    size += p.text.size() + 6 * (p.Piece(kLabel).size() + 48);
  }
  out.reserve(out.size() + size);
  const auto help = [&](const char* name, const char* type, const char* help_text) {
    out.append("# HELP ").append(name).append(" ").append(help_text).append("\n# TYPE ");
    out.append(name).append(" ").append(type).append("\n");
  };
  const auto pieces = [&](Piece piece, const char* name, const char* type, const char* help_text) {
    help(name, type, help_text);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) rows[i + kAhead].Prefetch(piece);
      out.append(rows[i].Piece(piece));
    }
  };
  // The figures that change with every tick, from the snapshot's array of them: counts, and
  // times in seconds.
  const auto counts = [&](const char* name, const char* type, const char* help_text,
                          std::int64_t TickFigures::*count) {
    help(name, type, help_text);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) rows[i + kAhead].Prefetch(kLabel);
      Count(out, name, rows[i].Piece(kLabel), snapshot.TicksOf(i).*count);
    }
  };
  const auto ticks = [&](const char* name, const char* type, const char* help_text, auto value) {
    help(name, type, help_text);
    Family f(out, name);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) rows[i + kAhead].Prefetch(kLabel);
      f.Wert(rows[i].Piece(kLabel), value(snapshot.TicksOf(i)));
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
    if (i + kAhead < n) rows[i + kAhead].Prefetch(kLabel);
    const Row& r = rows[i];
    const std::string_view label = r.Piece(kLabel);
    Count(out, "quorvel_records_total", label, r.records_to_controller,
          ",direction=\"to_controller\"");
    Count(out, "quorvel_records_total", label, r.records_to_server, ",direction=\"to_server\"");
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
