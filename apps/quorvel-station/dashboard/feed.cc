#include "dashboard/feed.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvel::station::dashboard {

namespace {

bool Late(double last_tick, double now) { return last_tick > 0 && now - last_tick > kTickLate; }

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
    // A run of plain ASCII, most of every text, goes in at once.
    const unsigned char* plain = p;
    while (plain < end && *plain >= 0x20 && *plain < 0x80 && *plain != '"' && *plain != '\\') {
      ++plain;
    }
    if (plain != p) {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(plain - p));
      p = plain;
      continue;
    }
    const unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++p;
    } else if (c < 0x20) {
      // The short escapes where JSON has them, as JSON writers write them; else \u00XX.
      const char* brief = c == '\n'   ? "\\n"
                          : c == '\t' ? "\\t"
                          : c == '\r' ? "\\r"
                          : c == '\b' ? "\\b"
                          : c == '\f' ? "\\f"
                                      : nullptr;
      if (brief != nullptr) {
        out.append(brief);
        ++p;
        continue;
      }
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

std::size_t AppendStation(std::string& out, const StationView& s, std::size_t index, bool late,
                          double last_tick, const StationView* before, bool before_late,
                          double before_last_tick) {
  Writer w(out);
  w.Integer("index", index);
  std::size_t written = 0;
  Fields([&](const char* key, auto member, bool null_if_empty = false) {
    if (before == nullptr || before->*member != s.*member) {
      w.Field(key, s.*member, null_if_empty);
      ++written;
    }
  });
  if (before == nullptr || late != before_late || (late && before_last_tick != last_tick)) {
    w.Flag("tick_late", late);
    // Only a late tick's time stays true between the answers that carry the station.
    w.TimeOrNull("last_tick", late ? last_tick : 0);
    written += 2;
  }
  return written;
}

namespace {

// Answers kept for pages that ask alike; and how much the feed lets go of in one update
// before it frees it itself (no ReleaseOld called).
constexpr std::size_t kAnswersKept = 4;
// Every station's last tick is looked at this often (seconds); a late one at each update.
constexpr double kLateCheck = 0.5;
constexpr std::size_t kAnswerKeptMost = 1 << 20;
constexpr std::size_t kReleasedMost = 1 << 16;

}  // namespace

void Feed::ReleaseOld() {
  std::vector<std::shared_ptr<const void>> old;
  {
    const std::lock_guard<std::mutex> lock(released_mutex_);
    if (released_.empty()) return;
    old.swap(released_);
    released_.swap(spare_);
  }
  old.clear();  // the views, blocks and snapshots go here
  const std::lock_guard<std::mutex> lock(released_mutex_);
  if (spare_.capacity() < old.capacity()) spare_.swap(old);
}

void Feed::Update(const std::shared_ptr<const Snapshot>& snapshot, double now) {
  // The stations' last ticks are looked at every kLateCheck, and at each update while one is
  // late (it may tick again); the same snapshot needs nothing else.
  const bool check_late = late_count_ > 0 || now - checked_at_ >= kLateCheck;
  if (snapshot == snapshot_ && !check_late) return;
  // What the entries move past is let go of by ReleaseOld, not here under the lock.
  struct MovedPast {
    Feed& feed;
    ~MovedPast() {
      if (feed.moved_past_.empty()) return;
      std::unique_lock<std::mutex> lock(feed.released_mutex_);
      if (feed.released_.size() > kReleasedMost) {
        lock.unlock();
        feed.moved_past_.clear();  // no one releases them: they go now
        return;
      }
      for (auto& p : feed.moved_past_) feed.released_.push_back(std::move(p));
      lock.unlock();
      feed.moved_past_.clear();
    }
  } moved_past{*this};
  const std::uint64_t next = sequence_ + 1;
  bool changed = false;
  const std::size_t n = snapshot ? snapshot->stations.size() : 0;
  if (entries_.size() != n) {
    entries_.assign(n, {});
    views_.assign(n, nullptr);
    sequences_.assign(n, 0);
    late_.assign(n, 0);
    late_count_ = 0;
    blocks_.clear();
    changed = true;
  }
  const auto change = [&](std::size_t i, const std::shared_ptr<const StationView>& s,
                          double last_tick, bool late) {
    Entry& e = entries_[i];
    const bool was_late = late_[i] != 0;
    if (e.snapshot && e.snapshot == s && was_late == late) {
      e.last_tick = last_tick;
      return;
    }
    // The change as a reader of the station before it gets it; no field in it: no change on
    // the page (a view built again for what the page does not show).
    scratch_.clear();
    if (e.snapshot && AppendStation(scratch_, *s, i, late, last_tick, e.snapshot.get(), was_late,
                                    e.last_tick) == 0) {
      if (e.snapshot != s) moved_past_.push_back(std::move(e.snapshot));
      e.snapshot = s;
      e.last_tick = last_tick;
      views_[i] = s.get();
      return;
    }
    e.previous_sequence = sequences_[i];
    sequences_[i] = next;
    changed = true;
    e.json.clear();           // written when a reader needs all the fields
    e.change.swap(scratch_);  // empty for a station new to the feed
    if (e.snapshot && e.snapshot != s) moved_past_.push_back(std::move(e.snapshot));
    e.snapshot = s;
    e.last_tick = last_tick;
    views_[i] = s.get();
    if (late != was_late) late_count_ += late ? 1 : -1;
    late_[i] = late ? 1 : 0;
  };
  const auto look_at_tick = [&](std::size_t i) {
    const double last_tick = snapshot->TicksOf(i).last_tick;
    if (Late(last_tick, now) != (late_[i] != 0))
      change(i, entries_[i].snapshot, last_tick, !late_[i]);
  };
  const std::size_t blocks = snapshot ? snapshot->stations.Blocks() : 0;
  blocks_.resize(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t from = b * StationList::kBlock;
    const std::size_t to = std::min(n, from + StationList::kBlock);
    std::shared_ptr<const void> block = snapshot->stations.BlockOf(b);
    if (block == blocks_[b]) {
      // No view of the block is new: only a tick that became late, or came again, changes one.
      if (check_late) {
        for (std::size_t i = from; i < to; ++i) look_at_tick(i);
      }
      continue;
    }
    // The views the feed stands at, by their addresses in one small array (each is held by
    // its entry, so no other view has its address): only a new one is looked into.
    for (std::size_t i = from; i < to; ++i) {
      const std::shared_ptr<const StationView>& s = snapshot->stations[i];
      if (s.get() == views_[i]) {
        if (check_late) look_at_tick(i);
        continue;
      }
      const double last_tick = snapshot->TicksOf(i).last_tick;
      change(i, s, last_tick, Late(last_tick, now));
    }
    if (blocks_[b]) moved_past_.push_back(std::move(blocks_[b]));
    blocks_[b] = std::move(block);
  }
  if (changed) sequence_ = next;
  if (snapshot_ && snapshot_ != snapshot) moved_past_.push_back(std::move(snapshot_));
  snapshot_ = snapshot;
  if (check_late) checked_at_ = now;
}

std::string Feed::Delta(const std::shared_ptr<const Snapshot>& snapshot, std::uint64_t since,
                        std::string_view host, double now) {
  std::string out;
  Delta(out, snapshot, since, host, now);
  return out;
}

void Feed::Delta(std::string& out, const std::shared_ptr<const Snapshot>& snapshot,
                 std::uint64_t since, std::string_view host, double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Update(snapshot, now);
  const bool everything = host != host_ || since == 0 || since > sequence_;
  out += "{\"host\":";
  AppendJsonString(out, host_);
  out += ",\"sequence\":" + std::to_string(sequence_);
  char time[32];
  const auto [p, ec] = std::to_chars(time, time + sizeof time, now);
  out += ",\"time\":";
  out.append(time, ec == std::errc() ? p : time);
  out += everything ? ",\"full\":true" : ",\"full\":false";
  out += ",\"total\":" + std::to_string(entries_.size());
  out += ",\"stations\":[";
  AppendStations(out, since, everything);
  out += "]}\n";
}

void Feed::AppendStations(std::string& out, std::uint64_t since, bool everything) {
  // Every reader past the last change asks alike: one text for all of them.
  if (everything) since = 0;
  if (since > sequence_) since = sequence_;
  for (const Answer& a : answers_) {
    if (a.since == since && a.sequence == sequence_ && a.everything == everything) {
      out += a.stations;
      return;
    }
  }
  Answer a{since, sequence_, everything, {}};
  // A reader that has the version before the last change gets only what that change changed.
  const auto text = [&](std::size_t i) -> const std::string& {
    Entry& e = entries_[i];
    const bool had_previous = !e.change.empty() && since >= e.previous_sequence;
    if (!everything && had_previous) return e.change;
    if (e.json.empty()) AppendStation(e.json, *e.snapshot, i, late_[i] != 0, e.last_tick);
    return e.json;
  };
  // The stations that changed after `since`, found in the array of their sequence numbers.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < sequences_.size(); ++i) {
    if (everything || sequences_[i] > since) changed.push_back(i);
  }
  std::size_t size = 0;
  for (const std::size_t i : changed) size += text(i).size() + 1;
  // A large answer (all of many stations, for a new page) is written once and not kept.
  const bool keep = size <= kAnswerKeptMost;
  std::string& to = keep ? a.stations : out;
  to.reserve(to.size() + size);
  bool first = true;
  for (const std::size_t i : changed) {
    if (!first) to += ',';
    first = false;
    to += text(i);
  }
  if (!keep) return;
  out += a.stations;
  if (answers_.size() < kAnswersKept) {
    answers_.push_back(std::move(a));
  } else {
    answers_[next_answer_] = std::move(a);
  }
  next_answer_ = (next_answer_ + 1) % kAnswersKept;
}

}  // namespace quorvel::station::dashboard
