// The dashboard's feed: the stations that changed since a sequence number, so that a page
// follows thousands of stations with only what changed instead of the whole list each time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "status_server.h"

namespace quorvel::station::dashboard {

// A station whose last tick ended longer ago than this counts as late (it ticks each second).
inline constexpr double kTickLate = 3.0;

class Feed {
 public:
  // `host` tells this process from an earlier or later one on the same address.
  explicit Feed(std::string host) : host_(std::move(host)) {}

  // The answer to /status?since=N&host=H at Unix time `now`, JSON:
  //   {"host": ..., "sequence": S, "time": now, "full": bool, "total": stations,
  //    "stations": [{"index": i, ...}, ...]}
  // with every station whose panel or figures changed after sequence `since`; all of them
  // when `host` is not this process's or `since` is 0 or unknown. A station changes with
  // what the dashboard shows of it; its tick count and the time of its last tick alone do
  // not change it, but becoming late or on time again does.
  std::string Delta(const std::shared_ptr<const Momentaufnahme>& bild, std::uint64_t since,
                    std::string_view host, double now);
  const std::string& Host() const { return host_; }

 private:
  struct Eintrag {
    std::shared_ptr<const StationsBild> bild;
    bool spaet = false;
    std::uint64_t sequenz = 0;  // when it last changed
  };
  // Brings the entries up to `bild` at `now`; under mutex_.
  void Aktualisieren(const std::shared_ptr<const Momentaufnahme>& bild, double now);

  std::mutex mutex_;
  const std::string host_;
  std::shared_ptr<const Momentaufnahme> bild_;  // the snapshot the entries stand at
  double zeit_ = 0;                             // and the time they were checked for late ticks
  std::uint64_t sequenz_ = 0;
  std::vector<Eintrag> eintraege_;
};

// Whether two pictures of a station differ in what the dashboard shows (not in the tick
// figures, which change every second).
bool SameOnDashboard(const StationsBild& a, const StationsBild& b);

// One station as the dashboard reads it: `spaet` says whether its last tick is late.
void AppendStation(std::string& aus, const StationsBild& s, std::size_t index, bool spaet);

}  // namespace quorvel::station::dashboard
