#include "service/status_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "dashboard/feed.h"

namespace quorvel::station {

namespace {

// A text as a JSON string, as dashboard::AppendJsonString writes it; a text of printable
// ASCII without quote or backslash (most of them) in one piece instead of byte by byte.
void AppendJsonString(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    dashboard::AppendJsonString(out, text);
    return;
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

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

// The JSON of /status written by hand, laid out as two-space indented JSON.
class Fields {
 public:
  Fields(std::string& out, int indent) : out_(out), indent_(indent) {}
  // The separator, the indent and the quoted key with its colon, in one append: an answer for
  // many stations has millions of them.
  void Key(std::string_view key) {
    char head[64];
    const auto indent = static_cast<std::size_t>(indent_);
    if (key.size() + indent + 6 > sizeof head) {
      if (!first_) out_.append(",\n");
      first_ = false;
      out_.append(indent, ' ').append("\"").append(key).append("\": ");
      return;
    }
    std::size_t n = 0;
    if (!first_) {
      head[n++] = ',';
      head[n++] = '\n';
    }
    first_ = false;
    std::memset(head + n, ' ', indent);
    n += indent;
    head[n++] = '"';
    std::memcpy(head + n, key.data(), key.size());
    n += key.size();
    head[n++] = '"';
    head[n++] = ':';
    head[n++] = ' ';
    out_.append(head, n);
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

// One station's object, its tick figures among its fields, written straight into the
// answer: nothing is allocated per station, so an answer leaves nothing behind in the heap of
// the thread that serves it.
void AppendStation(std::string& out, const StationView& s, const TickFigures& t) {
  out.append("    {\n");
  Fields f(out, kFieldIndent);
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
  f.Integer("ticks", t.ticks);
  f.TimeOrNull("last_tick", t.last_tick);
  f.Text("log_file", s.log_file);
  // The station's controller (up or down since when, with the last error, and its PLC) and
  // its server session (connected or not since when, with the last failed attempt's cause,
  // and its broker).
  Link(out, f,
       {"controller", "plc", s.controller_plc, "up", s.controller_up, s.controller_since,
        s.controller_error});
  Link(out, f,
       {"server", "broker", s.server_broker, "connected", s.server_connected, s.server_since,
        s.server_error});
  f.TextOrNull("last_failure", s.last_failure);
  f.Integer("records_superseded", s.records_superseded);
  out.append("\n    }");
}

// Asks for the lines of a view and of its longer texts ahead of their use: the views of many
// stations lie all over the heap, and writing each one waits for memory far more than it
// writes.
void Prefetch(const void* p, std::size_t bytes) {
  const auto* at = static_cast<const char*>(p);
  for (std::size_t o = 0; o < bytes; o += 64) __builtin_prefetch(at + o);
}

void PrefetchTexts(const StationView& s) {
  for (const std::string* t : {&s.instance, &s.comm_line, &s.error_line, &s.log_file}) {
    __builtin_prefetch(t->data());
  }
}

}  // namespace

std::string StatusJson(const Snapshot& snapshot) {
  std::string out;
  StatusJson(snapshot, out);
  return out;
}

void StatusJson(const Snapshot& snapshot, std::string& out) {
  const std::size_t n = snapshot.stations.size();
  if (n == 0) {
    out.append("{\n  \"stations\": []\n}\n");
    return;
  }
  std::vector<const StationView*> views;
  views.reserve(n);
  for (const auto& station : snapshot.stations) views.push_back(station.get());
  // Room for the answer at once (a buffer kept from an earlier answer has it already): some
  // 800 bytes a station, tens of megabytes with many stations, which grown by doubling would
  // be copied and touched twice.
  out.reserve(out.size() + 64 + n * 1024);
  out.append("{\n  \"stations\": [\n");
  constexpr std::size_t kViewAhead = 8, kTextsAhead = 4;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kViewAhead < n) Prefetch(views[i + kViewAhead], sizeof(StationView));
    if (i + kTextsAhead < n) PrefetchTexts(*views[i + kTextsAhead]);
    if (i > 0) out.append(",\n");
    AppendStation(out, *views[i], snapshot.TicksOf(i));
  }
  out.append("\n  ]\n}\n");
}

}  // namespace quorvel::station
