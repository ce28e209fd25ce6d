#include "dashboard/feed.h"

#include <nlohmann/json.hpp>

namespace quorvel::station::dashboard {

namespace {

// A time as the page reads it: Unix seconds; null for none.
nlohmann::ordered_json UnixOrNull(double unix_seconds) {
  return unix_seconds > 0 ? nlohmann::ordered_json(unix_seconds) : nullptr;
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

bool Late(const StationView& s, double now) {
  return s.last_tick > 0 && now - s.last_tick > kTickLate;
}

}  // namespace

bool SameOnDashboard(const StationView& a, const StationView& b) {
  return a.instance == b.instance && a.designation == b.designation && a.number == b.number &&
         a.step == b.step && a.state == b.state && a.status == b.status && a.lamp == b.lamp &&
         a.lamp_since == b.lamp_since && a.heading == b.heading && a.comm_line == b.comm_line &&
         a.error_line == b.error_line && a.error_time == b.error_time &&
         a.reset_enabled == b.reset_enabled && a.level == b.level &&
         a.log_file_marked == b.log_file_marked &&
         a.records_to_controller == b.records_to_controller &&
         a.records_to_server == b.records_to_server && a.failures_reported == b.failures_reported &&
         a.connection_attempts == b.connection_attempts && a.controller == b.controller &&
         a.server == b.server && a.log_file == b.log_file;
}

void AppendStation(std::string& out, const StationView& s, std::size_t index, bool late) {
  const nlohmann::ordered_json j = {
      {"index", index},
      {"instance", s.instance},
      {"designation", s.designation},
      {"number", s.number},
      {"heading", s.heading},
      {"step", s.step},
      {"state", s.state},
      {"status", s.status},
      {"lamp", s.lamp},
      {"lamp_since", UnixOrNull(s.lamp_since)},
      {"communication_line", s.comm_line},
      {"error_line", s.error_line},
      {"error_line_time", TextOrNull(s.error_time)},
      {"reset_enabled", s.reset_enabled},
      {"level", s.level},
      {"log_file_marked", s.log_file_marked},
      {"records_to_controller", s.records_to_controller},
      {"records_to_server", s.records_to_server},
      {"failures_reported", s.failures_reported},
      {"connection_attempts", s.connection_attempts},
      {"tick_late", late},
      // Only a late tick's time stays true between the answers that carry the station.
      {"last_tick", late ? UnixOrNull(s.last_tick) : nullptr},
      {"controller", TextOrNull(s.controller)},
      {"server", TextOrNull(s.server)},
      {"log_file", s.log_file},
  };
  out += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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
      e.sequence = next;
      changed = true;
      e.json.clear();
      AppendStation(e.json, *s, i, late);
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
  out += nlohmann::json(host_).dump();
  out += ",\"sequence\":" + std::to_string(sequence_);
  out += ",\"time\":" + nlohmann::json(now).dump();
  out += everything ? ",\"full\":true" : ",\"full\":false";
  out += ",\"total\":" + std::to_string(entries_.size());
  out += ",\"stations\":[";
  std::size_t size = out.size() + 4;
  for (const Entry& e : entries_) {
    if (everything || e.sequence > since) size += e.json.size() + 1;
  }
  out.reserve(size);
  bool first = true;
  for (const Entry& e : entries_) {
    if (!everything && e.sequence <= since) continue;
    if (!first) out += ',';
    first = false;
    out += e.json;
  }
  out += "]}\n";
  return out;
}

}  // namespace quorvel::station::dashboard
