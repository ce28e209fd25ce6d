#include "dashboard/feed.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvel::station::dashboard {

namespace {

bool Late(const StationView& s, double now) {
  return s.last_tick > 0 && now - s.last_tick > kTickLate;
}

// The length of the well-formed UTF-8 sequence at `p` (before `end`), or 0.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const auto follows = [&](std::size_t i, unsigned char low, unsigned char high) {
    return p + i < end && p[i] >= low && p[i] <= high;
  };
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;   // no overlong form
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;  // no surrogate
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;  // up to U+10FFFF
    return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++p;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out.append(escape);
      ++p;
    } else if (const std::size_t n = Utf8Length(p, end); n > 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
      ++p;
    }
  }
  out.push_back('"');
}

namespace {

// One station's JSON, written by hand: a changed station is written once for all readers,
// and with ten thousand stations some thousands change every second.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) { out_.push_back('{'); }
  ~Writer() { out_.push_back('}'); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Text(const char* key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
  }
  void TextOrNull(const char* key, std::string_view value) {
    if (value.empty()) {
      Null(key);
    } else {
      Text(key, value);
    }
  }
  template <typename Number>
  void Integer(const char* key, Number value) {
    Key(key);
    char text[32];
    const auto [p, ec] = std::to_chars(text, text + sizeof text, value);
    out_.append(text, ec == std::errc() ? p : text);
  }
  // A time as the page reads it: Unix seconds; null for none.
  void TimeOrNull(const char* key, double unix_seconds) {
    if (!(unix_seconds > 0) || !std::isfinite(unix_seconds)) {
      Null(key);
      return;
    }
    Key(key);
    char text[32];
    const auto [p, ec] = std::to_chars(text, text + sizeof text, unix_seconds);
    out_.append(text, ec == std::errc() ? p : text);
  }
  // A field of the station by its type: a text, a time, a flag or a count.
  void Field(const char* key, const std::string& value, bool null_if_empty) {
    if (null_if_empty) {
      TextOrNull(key, value);
    } else {
      Text(key, value);
    }
  }
  void Field(const char* key, double unix_seconds, bool) { TimeOrNull(key, unix_seconds); }
  void Field(const char* key, bool value, bool) { Flag(key, value); }
  void Field(const char* key, int value, bool) { Integer(key, value); }
  void Field(const char* key, std::int64_t value, bool) { Integer(key, value); }

  void Flag(const char* key, bool value) {
    Key(key);
    out_.append(value ? "true" : "false");
  }
  void Null(const char* key) {
    Key(key);
    out_.append("null");
  }

 private:
  void Key(const char* key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
  }
  std::string& out_;
  bool first_ = true;
};

}  // namespace

namespace {

constexpr bool kNullIfEmpty = true;

// Every field of a station the dashboard shows, as visit(key, member[, null_if_empty]); the
// tick figures are not among them.
template <typename Visit>
void Fields(Visit&& visit) {
  visit("instance", &StationView::instance);
  visit("designation", &StationView::designation);
  visit("number", &StationView::number);
  visit("heading", &StationView::heading);
  visit("step", &StationView::step);
  visit("state", &StationView::state);
  visit("status", &StationView::status);
  visit("lamp", &StationView::lamp);
  visit("lamp_since", &StationView::lamp_since);
  visit("communication_line", &StationView::comm_line);
  visit("error_line", &StationView::error_line);
  visit("error_line_time", &StationView::error_time, kNullIfEmpty);
  visit("reset_enabled", &StationView::reset_enabled);
  visit("level", &StationView::level);
  visit("log_file_marked", &StationView::log_file_marked);
  visit("records_to_controller", &StationView::records_to_controller);
  visit("records_to_server", &StationView::records_to_server);
  visit("failures_reported", &StationView::failures_reported);
  visit("connection_attempts", &StationView::connection_attempts);
  visit("controller_plc", &StationView::controller_plc, kNullIfEmpty);
  visit("controller_up", &StationView::controller_up);
  visit("controller_since", &StationView::controller_since);
  visit("controller_error", &StationView::controller_error, kNullIfEmpty);
  visit("server_broker", &StationView::server_broker, kNullIfEmpty);
  visit("server_connected", &StationView::server_connected);
  visit("server_since", &StationView::server_since);
  visit("server_error", &StationView::server_error, kNullIfEmpty);
  visit("last_failure", &StationView::last_failure, kNullIfEmpty);
  visit("log_file", &StationView::log_file);
}

}  // namespace

bool SameOnDashboard(const StationView& a, const StationView& b) {
  bool same = true;
  Fields([&](const char*, auto member, bool = false) { same = same && a.*member == b.*member; });
  return same;
}

void AppendStation(std::string& out, const StationView& s, std::size_t index, bool late,
                   const StationView* before, bool before_late) {
  Writer w(out);
  w.Integer("index", index);
  Fields([&](const char* key, auto member, bool null_if_empty = false) {
    if (before == nullptr || before->*member != s.*member) w.Field(key, s.*member, null_if_empty);
  });
  if (before == nullptr || late != before_late || (late && before->last_tick != s.last_tick)) {
    w.Flag("tick_late", late);
    // Only a late tick's time stays true between the answers that carry the station.
    w.TimeOrNull("last_tick", late ? s.last_tick : 0);
  }
}

void Feed::Update(const std::shared_ptr<const Snapshot>& snapshot, double now) {
  // The same snapshot a moment later only needs its late ticks looked at again.
  if (snapshot == snapshot_ && now - checked_at_ < 0.25) return;
  const std::uint64_t next = sequence_ + 1;
  bool changed = false;
  const std::size_t n = snapshot ? snapshot->stations.size() : 0;
  if (entries_.size() != n) {
    entries_.assign(n, {});
    changed = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    Entry& e = entries_[i];
    const std::shared_ptr<const StationView>& s = snapshot->stations[i];
    const bool late = Late(*s, now);
    if (!e.snapshot || (e.snapshot != s && !SameOnDashboard(*e.snapshot, *s)) || e.late != late) {
      e.previous_sequence = e.sequence;
      e.sequence = next;
      changed = true;
      e.json.clear();  // written when a reader needs all the fields
      e.change.clear();
      if (e.snapshot) AppendStation(e.change, *s, i, late, e.snapshot.get(), e.late);
    }
    e.snapshot = s;
    e.late = late;
  }
  if (changed) sequence_ = next;
  snapshot_ = snapshot;
  checked_at_ = now;
}

std::string Feed::Delta(const std::shared_ptr<const Snapshot>& snapshot, std::uint64_t since,
                        std::string_view host, double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Update(snapshot, now);
  const bool everything = host != host_ || since == 0 || since > sequence_;
  std::string out = "{\"host\":";
  AppendJsonString(out, host_);
  out += ",\"sequence\":" + std::to_string(sequence_);
  char time[32];
  const auto [p, ec] = std::to_chars(time, time + sizeof time, now);
  out += ",\"time\":";
  out.append(time, ec == std::errc() ? p : time);
  out += everything ? ",\"full\":true" : ",\"full\":false";
  out += ",\"total\":" + std::to_string(entries_.size());
  out += ",\"stations\":[";
  // A reader that has the version before the last change gets only what that change changed.
  const auto text = [&](Entry& e, std::size_t i) -> const std::string& {
    const bool had_previous = !e.change.empty() && since >= e.previous_sequence;
    if (!everything && had_previous) return e.change;
    if (e.json.empty()) AppendStation(e.json, *e.snapshot, i, e.late);
    return e.json;
  };
  std::size_t size = out.size() + 4;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (everything || entries_[i].sequence > since) size += text(entries_[i], i).size() + 1;
  }
  out.reserve(size);
  bool first = true;
  for (Entry& e : entries_) {
    if (!everything && e.sequence <= since) continue;
    if (!first) out += ',';
    first = false;
    out += text(e, static_cast<std::size_t>(&e - entries_.data()));
  }
  out += "]}\n";
  return out;
}

}  // namespace quorvel::station::dashboard
