#include "service/status_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "dashboard/feed.h"

namespace quorvel::station {

using dashboard::AppendJsonString;

namespace {

// Days since 1970-01-01 as year, month and day of the proleptic Gregorian calendar.
void CivilDate(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

void Digits(char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void AppendUtcText(std::string& out, double unix_seconds) {
  const auto whole = static_cast<std::time_t>(unix_seconds);
  const int ms = static_cast<int>((unix_seconds - static_cast<double>(whole)) * 1000);
  // Within the years 0 to 9999 by hand (each /status has a time per station); else as the
  // C library writes it.
  const std::int64_t seconds = whole;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilDate(days, year, month, day);
  if (year < 0 || year > 9999 || ms < 0 || ms > 999) {
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    out.append(text);
    return;
  }
  char text[] = "0000-00-00T00:00:00.000Z";
  Digits(text, static_cast<unsigned>(year), 4);
  Digits(text + 5, month, 2);
  Digits(text + 8, day, 2);
  Digits(text + 11, static_cast<unsigned>(rest / 3600), 2);
  Digits(text + 14, static_cast<unsigned>(rest / 60 % 60), 2);
  Digits(text + 17, static_cast<unsigned>(rest % 60), 2);
  Digits(text + 20, static_cast<unsigned>(ms), 3);
  out.append(text, sizeof text - 1);
}

std::string UtcText(double unix_seconds) {
  std::string text;
  AppendUtcText(text, unix_seconds);
  return text;
}

namespace {

// The JSON of /status written by hand, laid out as two-space indented JSON: each station's
// object is rendered once for its view, its tick figures at each answer.
class Fields {
 public:
  Fields(std::string& out, int indent) : out_(out), indent_(indent) {}
  void Key(const char* key) {
    if (!first_) out_.append(",\n");
    first_ = false;
    out_.append(static_cast<std::size_t>(indent_), ' ');
    out_.push_back('"');
    out_.append(key);
    out_.append("\": ");
  }
  void Text(const char* key, const std::string& value) {
    Key(key);
    AppendJsonString(out_, value);
  }
  void TextOrNull(const char* key, const std::string& value) {
    if (value.empty()) {
      Null(key);
    } else {
      Text(key, value);
    }
  }
  void Null(const char* key) {
    Key(key);
    out_.append("null");
  }
  void Flag(const char* key, bool value) {
    Key(key);
    out_.append(value ? "true" : "false");
  }
  void Integer(const char* key, std::int64_t value) {
    Key(key);
    char text[24];
    const auto [p, ec] = std::to_chars(text, text + sizeof text, value);
    out_.append(text, ec == std::errc() ? p : text);
  }
  void TimeOrNull(const char* key, double unix_seconds) {
    if (unix_seconds > 0) {
      Key(key);
      out_.push_back('"');
      AppendUtcText(out_, unix_seconds);
      out_.push_back('"');
    } else {
      Null(key);
    }
  }
  // The next field is not the first: the pieces of one object are written apart.
  void Continued() { first_ = false; }

 private:
  std::string& out_;
  int indent_;
  bool first_ = true;
};

constexpr int kFieldIndent = 6;

// One of a station's links as an object: where it goes, whether it stands, since when and its
// last error. A station without one (on the simulation) has `where` empty: null, standing.
struct LinkFields {
  const char* key;
  const char* where_key;
  const std::string& where;
  const char* up_key;
  bool up;
  double since;
  const std::string& error;
};

void Link(std::string& text, Fields& station, const LinkFields& link) {
  station.Key(link.key);
  text.append("{\n");
  Fields f(text, kFieldIndent + 2);
  if (link.where.empty()) {
    f.Null(link.where_key);
    f.Flag(link.up_key, true);
  } else {
    f.Text(link.where_key, link.where);
    f.Flag(link.up_key, link.up);
    f.TimeOrNull("since", link.since);
    f.TextOrNull("last_error", link.error);
  }
  text.append("\n      }");
}

// The fields before the tick figures, and those after them.
const TextPieces& StationObject(const StationView& s) {
  return s.status_text.Get([&s](TextPieces& p) {
    p.text.reserve(768);
    p.text.append("    {\n");
    Fields f(p.text, kFieldIndent);
    f.Text("instance", s.instance);
    f.Text("designation", s.designation);
    f.Integer("number", s.number);
    f.Integer("step", s.step);
    f.Integer("state", s.state);
    f.Integer("status", s.status);
    f.Text("lamp", s.lamp);
    f.Text("communication_line", s.comm_line);
    f.Text("error_line", s.error_line);
    f.TextOrNull("error_line_time", s.error_time);
    f.Integer("records_to_controller", s.records_to_controller);
    f.Integer("records_to_server", s.records_to_server);
    f.Integer("failures_reported", s.failures_reported);
    f.Integer("connection_attempts", s.connection_attempts);
    p.EndPiece();
    Fields g(p.text, kFieldIndent);
    g.Continued();
    g.Text("log_file", s.log_file);
    // The station's controller (up or down since when, with the last error, and its PLC) and
    // its server session (connected or not since when, with the last failed attempt's cause,
    // and its broker).
    Link(p.text, g,
         {"controller", "plc", s.controller_plc, "up", s.controller_up, s.controller_since,
          s.controller_error});
    Link(p.text, g,
         {"server", "broker", s.server_broker, "connected", s.server_connected, s.server_since,
          s.server_error});
    g.TextOrNull("last_failure", s.last_failure);
    g.Integer("records_superseded", s.records_superseded);
    p.text.append("\n    }");
    p.EndPiece();
  });
}

}  // namespace

std::string StatusJson(const Snapshot& snapshot) {
  const std::size_t n = snapshot.stations.size();
  std::vector<const TextPieces*> objects(n);
  std::size_t size = 64;
  for (std::size_t i = 0; i < n; ++i) {
    objects[i] = &StationObject(*snapshot.stations[i]);
    size += objects[i]->text.size() + 96;
  }
  std::string out;
  out.reserve(size);
  if (n == 0) {
    out.append("{\n  \"stations\": []\n}\n");
    return out;
  }
  out.append("{\n  \"stations\": [\n");
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.append(",\n");
    out.append(objects[i]->Piece(0));
    const TickFigures& t = snapshot.TicksOf(i);
    Fields f(out, kFieldIndent);
    f.Continued();
    f.Integer("ticks", t.ticks);
    f.TimeOrNull("last_tick", t.last_tick);
    out.append(objects[i]->Piece(1));
  }
  out.append("\n  ]\n}\n");
  return out;
}

}  // namespace quorvel::station
