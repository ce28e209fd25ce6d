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

// Every field of a station the dashboard shows, as visit(key, member, field[, null_if_empty]);
// the tick figures are not among them.
template <typename Visit>
void Fields(Visit&& visit) {
  visit("instance", &StationView::instance, ViewField::kInstance);
  visit("designation", &StationView::designation, ViewField::kDesignation);
  visit("number", &StationView::number, ViewField::kNumber);
  visit("heading", &StationView::heading, ViewField::kHeading);
  visit("step", &StationView::step, ViewField::kStep);
  visit("state", &StationView::state, ViewField::kState);
  visit("status", &StationView::status, ViewField::kStatus);
  visit("lamp", &StationView::lamp, ViewField::kLamp);
  visit("lamp_since", &StationView::lamp_since, ViewField::kLampSince);
  visit("communication_line", &StationView::comm_line, ViewField::kCommLine);
  visit("error_line", &StationView::error_line, ViewField::kErrorLine);
  visit("error_line_time", &StationView::error_time, ViewField::kErrorTime, kNullIfEmpty);
  visit("reset_enabled", &StationView::reset_enabled, ViewField::kResetEnabled);
  visit("level", &StationView::level, ViewField::kLevel);
  visit("log_file_marked", &StationView::log_file_marked, ViewField::kLogFileMarked);
  visit("records_to_controller", &StationView::records_to_controller,
        ViewField::kRecordsToController);
  visit("records_to_server", &StationView::records_to_server, ViewField::kRecordsToServer);
  visit("failures_reported", &StationView::failures_reported, ViewField::kFailuresReported);
  visit("connection_attempts", &StationView::connection_attempts, ViewField::kConnectionAttempts);
  visit("controller_plc", &StationView::controller_plc, ViewField::kControllerPlc, kNullIfEmpty);
  visit("controller_up", &StationView::controller_up, ViewField::kControllerUp);
  visit("controller_since", &StationView::controller_since, ViewField::kControllerSince);
  visit("controller_error", &StationView::controller_error, ViewField::kControllerError,
        kNullIfEmpty);
  visit("server_broker", &StationView::server_broker, ViewField::kServerBroker, kNullIfEmpty);
  visit("server_connected", &StationView::server_connected, ViewField::kServerConnected);
  visit("server_since", &StationView::server_since, ViewField::kServerSince);
  visit("server_error", &StationView::server_error, ViewField::kServerError, kNullIfEmpty);
  visit("last_failure", &StationView::last_failure, ViewField::kLastFailure, kNullIfEmpty);
  visit("log_file", &StationView::log_file, ViewField::kLogFile);
}

}  // namespace

namespace {

// The station as a reader had it: its view (alive while the feed still holds the snapshot it
// came from), that view's line and build, its tick's lateness and time then.
struct Before {
  const StationView* view = nullptr;
  std::uint64_t line = 0;
  std::uint32_t build = 0;
  bool late = false;
  double last_tick = 0;
};

// AppendStation with the view before as the feed keeps it: a view that comes after it in its
// line is not compared field by field, nor is the view before read at all (long out of the
// cache, with ten thousand stations, when its station changes again).
std::size_t AppendChange(std::string& out, const StationView& s, std::size_t index, bool late,
                         double last_tick, const Before* before) {
  Writer w(out);
  w.Integer("index", index);
  std::size_t written = 0;
  const bool ordered =
      before != nullptr && before->line != 0 && s.line == before->line && s.build > before->build;
  Fields([&](const char* key, auto member, ViewField field, bool null_if_empty = false) {
    const bool changed = before == nullptr ? true
                         : ordered         ? s.ChangedAt(field) > before->build
                                           : before->view->*member != s.*member;
    if (changed) {
      w.Field(key, s.*member, null_if_empty);
      ++written;
    }
  });
  if (before == nullptr || late != before->late || (late && before->last_tick != last_tick)) {
    w.Flag("tick_late", late);
    // Only a late tick's time stays true between the answers that carry the station.
    w.TimeOrNull("last_tick", late ? last_tick : 0);
    written += 2;
  }
  return written;
}

}  // namespace

std::size_t AppendStation(std::string& out, const StationView& s, std::size_t index, bool late,
                          double last_tick, const StationView* before, bool before_late,
                          double before_last_tick) {
  if (before == nullptr) return AppendChange(out, s, index, late, last_tick, nullptr);
  const Before b{before, before->line, before->build, before_late, before_last_tick};
  return AppendChange(out, s, index, late, last_tick, &b);
}

namespace {

// The changes kept, by their count and bytes (a page asks four times a second, one whose tab
// was hidden for longer gets its stations whole); and how much the feed lets go of in one
// update before it frees it itself (no ReleaseOld called).
constexpr std::size_t kChunksKept = 64;
constexpr std::size_t kChunkBytesMost = 4 << 20;
// Every station's last tick is looked at this often (seconds); a late one at each update.
constexpr double kLateCheck = 0.5;
// A feed asked for changes this recently (seconds) is followed: each snapshot is taken in as
// it is published (Follow).
constexpr double kFollowedFor = 5;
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

void Feed::Update(const std::shared_ptr<const Snapshot>& taken, double now) {
  // An answer may bring a snapshot published before the one the feed stands at (taken before
  // the publisher's Follow): the feed never goes back.
  const std::shared_ptr<const Snapshot>& snapshot =
      taken && snapshot_ && taken->published_at < snapshot_->published_at ? snapshot_ : taken;
  // The stations' last ticks are looked at every kLateCheck, and at each update while one is
  // late (it may tick again); the same snapshot needs nothing else.
  const bool check_late = late_count_ > 0 || now - checked_at_ >= kLateCheck;
  if (snapshot == snapshot_ && !check_late) return;
  // What the feed moves past is let go of by ReleaseOld, not here under the lock: the
  // snapshot before and the blocks it no longer shares, with the views only they hold.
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
  // Counted anew: every station is new, and no change before this one is kept.
  const bool anew = views_.size() != n;
  if (anew) {
    views_.assign(n, nullptr);
    lines_.assign(n, 0);
    builds_.assign(n, 0);
    sequences_.assign(n, 0);
    last_ticks_.assign(n, 0);
    late_.assign(n, 0);
    json_.assign(n, {});
    stale_.assign(n, 1);
    late_count_ = 0;
    blocks_.clear();
    for (Chunk& c : chunks_) spare_chunks_.push_back(std::move(c));
    chunks_.clear();
    chunk_bytes_ = 0;
    chunks_from_ = next;
    changed = true;
  }
  Chunk chunk;
  if (!anew && !spare_chunks_.empty()) {
    chunk = std::move(spare_chunks_.back());
    spare_chunks_.pop_back();
    chunk.items.clear();
    chunk.text.clear();
  }
  chunk.sequence = next;
  const auto change = [&](std::size_t i, const StationView* s, double last_tick, bool late) {
    const bool was_late = late_[i] != 0;
    if (views_[i] == s && was_late == late) {
      last_ticks_[i] = last_tick;
      return;
    }
    if (!anew && views_[i] != nullptr) {
      // The change as a reader of the station before it gets it; no field in it: no change
      // on the page (a view built again for what the page does not show).
      const std::size_t from = chunk.text.size();
      const Before before{views_[i], lines_[i], builds_[i], was_late, last_ticks_[i]};
      if (AppendChange(chunk.text, *s, i, late, last_tick, &before) == 0) {
        chunk.text.resize(from);
      } else {
        chunk.items.push_back({static_cast<std::uint32_t>(i),
                               static_cast<std::uint32_t>(chunk.text.size() - from), from,
                               sequences_[i]});
        sequences_[i] = next;
        stale_[i] = 1;
        changed = true;
      }
    } else {
      sequences_[i] = next;
      stale_[i] = 1;
      changed = true;
    }
    views_[i] = s;
    lines_[i] = s->line;
    builds_[i] = s->build;
    last_ticks_[i] = last_tick;
    if (late != was_late) late_count_ += late ? 1 : -1;
    late_[i] = late ? 1 : 0;
  };
  // First the stations to look into, in the order of their indices: a new view, or a tick
  // that became late or came again. Then each, with the views some places ahead asked for:
  // the views lie all over the heap, and reading one waits for memory far more than writing
  // its change takes.
  work_.clear();
  const auto look_at_tick = [&](std::size_t i) {
    const double last_tick = snapshot->TicksOf(i).last_tick;
    if (Late(last_tick, now) != (late_[i] != 0)) {
      work_.push_back({static_cast<std::uint32_t>(i), late_[i] == 0, views_[i], last_tick});
    }
  };
  const std::size_t blocks = snapshot ? snapshot->stations.Blocks() : 0;
  blocks_.resize(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t from = b * StationList::kBlock;
    const std::size_t to = std::min(n, from + StationList::kBlock);
    // The same block by its address, without taking a handle to it (its count is the
    // user-interface thread's to change).
    if (snapshot->stations.BlockAddress(b) == blocks_[b].get()) {
      // No view of the block is new: only a tick that became late, or came again, changes one.
      if (check_late) {
        for (std::size_t i = from; i < to; ++i) look_at_tick(i);
      }
      continue;
    }
    // The views the feed stands at, by their addresses in one small array (each is held by
    // the snapshot the feed stands at, so no other view has its address): only a new one is
    // looked into.
    for (std::size_t i = from; i < to; ++i) {
      const StationView* s = snapshot->stations[i].get();
      if (s == views_[i]) {
        if (check_late) look_at_tick(i);
        continue;
      }
      const double last_tick = snapshot->TicksOf(i).last_tick;
      work_.push_back({static_cast<std::uint32_t>(i), Late(last_tick, now), s, last_tick});
    }
    if (blocks_[b]) moved_past_.push_back(std::move(blocks_[b]));
    blocks_[b] = snapshot->stations.BlockOf(b);
  }
  // Of a view, the lines a change reads most: its marks, the lines' texts and the counts
  // (not all of it: more lines asked at once than the core can wait for gain nothing).
  constexpr std::size_t kViewAhead = 16, kTextsAhead = 8;
  for (std::size_t k = 0; k < work_.size(); ++k) {
    if (k + kViewAhead < work_.size()) {
      const StationView& v = *work_[k + kViewAhead].view;
      __builtin_prefetch(&v.heading);
      __builtin_prefetch(&v.error_line);
      __builtin_prefetch(&v.records_to_controller);
      __builtin_prefetch(&v.line);
      __builtin_prefetch(&v.changed_at.back());
    }
    if (k + kTextsAhead < work_.size())
      __builtin_prefetch(work_[k + kTextsAhead].view->comm_line.data());
    const Work& w = work_[k];
    change(w.index, w.view, w.last_tick, w.late);
  }
  if (changed) sequence_ = next;
  if (changed && !anew) {
    chunk_bytes_ += chunk.text.size() + chunk.items.size() * sizeof(Chunk::Item);
    chunks_.push_back(std::move(chunk));
    // The oldest go; an answer to a number before theirs is made from the sequence numbers.
    while (chunks_.size() > 1 && (chunks_.size() > kChunksKept || chunk_bytes_ > kChunkBytesMost)) {
      Chunk& oldest = chunks_.front();
      chunk_bytes_ -= oldest.text.size() + oldest.items.size() * sizeof(Chunk::Item);
      chunks_from_ = oldest.sequence;
      if (spare_chunks_.size() < 2) spare_chunks_.push_back(std::move(oldest));
      chunks_.erase(chunks_.begin());
    }
  } else if (spare_chunks_.size() < 2) {
    spare_chunks_.push_back(std::move(chunk));
  }
  if (snapshot_ && snapshot_ != snapshot) moved_past_.push_back(std::move(snapshot_));
  snapshot_ = snapshot;
  if (check_late) checked_at_ = now;
}

void Feed::Follow(const std::shared_ptr<const Snapshot>& snapshot, double now) {
  if (!(now - asked_at_.load(std::memory_order_relaxed) < kFollowedFor)) return;
  // Never waits: while an answer is written, the next answer brings the feed up instead.
  const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) Update(snapshot, now);
}

std::string Feed::Delta(const std::shared_ptr<const Snapshot>& snapshot, std::uint64_t since,
                        std::string_view host, double now) {
  std::string out;
  Delta(out, snapshot, since, host, now);
  return out;
}

void Feed::Delta(std::string& out, const std::shared_ptr<const Snapshot>& snapshot,
                 std::uint64_t since, std::string_view host, double now) {
  asked_at_.store(now, std::memory_order_relaxed);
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
  out += ",\"total\":" + std::to_string(views_.size());
  out += ",\"stations\":[";
  AppendStations(out, since, everything);
  out += "]}\n";
}

const std::string& Feed::Whole(std::size_t i) {
  if (stale_[i] != 0) {
    json_[i].clear();
    AppendChange(json_[i], *views_[i], i, late_[i] != 0, last_ticks_[i], nullptr);
    stale_[i] = 0;
  }
  return json_[i];
}

void Feed::AppendStations(std::string& out, std::uint64_t since, bool everything) {
  // Every text is written once for all readers (a change in its chunk, a station whole in
  // json_): an answer is put together from them, in the room the caller handed over.
  bool first = true;
  const auto add = [&](std::string_view text) {
    if (!first) out += ',';
    first = false;
    out += text;
  };
  if (!everything && since >= chunks_from_) {
    // The changes after `since`, each station at its last: what that change changed when it
    // is the station's only one since, else the station whole.
    auto c = chunks_.begin();
    while (c != chunks_.end() && c->sequence <= since) ++c;
    std::size_t size = 0;
    for (auto k = c; k != chunks_.end(); ++k) size += k->text.size() + k->items.size();
    out.reserve(out.size() + size + 64);
    for (; c != chunks_.end(); ++c) {
      for (const Chunk::Item& item : c->items) {
        if (sequences_[item.index] != c->sequence) continue;  // it changed again later
        if (item.size == 0 || item.before > since) {
          add(Whole(item.index));
        } else {
          add(std::string_view(c->text).substr(item.from, item.size));
        }
      }
    }
    return;
  }
  // The stations that changed after `since` (all with `everything`), whole, found in the array
  // of their sequence numbers.
  for (std::size_t i = 0; i < sequences_.size(); ++i) {
    if (everything || sequences_[i] > since) add(Whole(i));
  }
}

}  // namespace quorvel::station::dashboard
