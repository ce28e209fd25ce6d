// The dashboard's feed: the stations that changed since a sequence number, so that a page
// follows thousands of stations with only what changed instead of the whole list each time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/snapshot.h"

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
  // with every station whose panel or figures changed after sequence `since`, each once: a
  // station changed once since then with the fields that change changed, else with all its
  // fields (all its fields too when `since` is older than the changes the feed keeps, the
  // last few seconds'); all of them, whole, when `host` is not this process's or `since` is 0
  // or unknown. A station
  // changes with what the dashboard shows of it; its tick count and the time of its last tick alone
  // do not change it, but becoming late or on time again does.
  std::string Delta(const std::shared_ptr<const Snapshot>& snapshot, std::uint64_t since,
                    std::string_view host, double now);
  // The same answer appended to `out` (whose room an earlier answer may have left).
  void Delta(std::string& out, const std::shared_ptr<const Snapshot>& snapshot, std::uint64_t since,
             std::string_view host, double now);
  const std::string& Host() const { return host_; }
  // Takes in `snapshot`, just published, at Unix time `now`, while a page follows the feed
  // (it asked for changes in the last seconds): by the thread that publishes, which has the
  // new views in its cache, so that an answer finds the changes written. Does nothing while
  // no page follows, and never waits for an answer being written.
  void Follow(const std::shared_ptr<const Snapshot>& snapshot, double now);
  // Lets go of the views, blocks and snapshots the feed has moved past since the last call,
  // on the caller's thread: the thread that publishes the snapshots frees what it made, and
  // an answer never waits for it. Never waits for an answer being written.
  void ReleaseOld();

 private:
  // Brings the stations up to `snapshot` at `now`; under mutex_.
  void Update(const std::shared_ptr<const Snapshot>& snapshot, double now);
  // The stations of the answer to `since` (all, whole, with `everything`), as the text of the
  // answer's array, appended to `out`; under mutex_.
  void AppendStations(std::string& out, std::uint64_t since, bool everything);
  // Station `i` whole, as `json_` keeps it (written again when it changed); under mutex_.
  const std::string& Whole(std::size_t i);

  std::mutex mutex_;
  const std::string host_;
  std::atomic<double> asked_at_{0};  // Unix time of the last Delta
  // The snapshot the stations stand at: it holds every view of views_.
  std::shared_ptr<const Snapshot> snapshot_;
  double checked_at_ = 0;  // the time every station's tick was last checked for lateness
  std::uint64_t sequence_ = 0;
  // By station, each in an array of its own, so that a change touches little memory: its
  // view, the line and build of that view (StationView), when it last changed, its last
  // tick then, whether that tick is late, and its JSON with all its fields (written for
  // a reader that needs them, once for all; stale: to be written again).
  std::vector<const StationView*> views_;
  std::vector<std::uint64_t> lines_;
  std::vector<std::uint32_t> builds_;
  std::vector<std::uint64_t> sequences_;
  std::vector<double> last_ticks_;
  std::vector<std::uint8_t> late_;
  std::vector<std::string> json_;
  std::vector<std::uint8_t> stale_;
  std::size_t late_count_ = 0;  // stations whose tick is late
  // The stations an update looks into, with the view and tick figures it looks at.
  struct Work {
    std::uint32_t index = 0;
    bool late = false;
    const StationView* view = nullptr;
    double last_tick = 0;
  };
  std::vector<Work> work_;
  // The snapshot's blocks of views as last seen: a block that is the same holds no new view.
  std::vector<std::shared_ptr<const void>> blocks_;
  // The changes of the last sequence numbers, one by one as the feed took them: each station
  // that changed with the fields that changed, written once for every reader. An answer to a
  // number among them is put together from these texts; one to an older number (or to one
  // before the stations were counted anew, chunks_from_) from the stations' sequence numbers.
  struct Chunk {
    struct Item {
      std::uint32_t index = 0;
      std::uint32_t size = 0;    // its text's; 0: none, the station is new (whole)
      std::uint64_t from = 0;    // where its text starts in `text`
      std::uint64_t before = 0;  // when the station changed before this change
    };
    std::uint64_t sequence = 0;
    std::vector<Item> items;
    std::string text;
  };
  std::vector<Chunk> chunks_;  // oldest first, the sequence numbers one after the other
  std::size_t chunk_bytes_ = 0;
  std::uint64_t chunks_from_ = 0;    // an answer to a number at least this is made of chunks
  std::vector<Chunk> spare_chunks_;  // emptied, their room kept
  // What the feed has moved past, for ReleaseOld, under released_mutex_ (taken for the swap
  // only): `released_` fills, `spare_` is the emptied room of the last release.
  std::mutex released_mutex_;
  std::vector<std::shared_ptr<const void>> released_, spare_;
  std::vector<std::shared_ptr<const void>> moved_past_;  // this update's, under mutex_
};

// `text` as a JSON string, appended to `out`: quotes, backslashes and control characters
// escaped, a byte that is not part of well-formed UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// One station as the dashboard reads it (`late`: its last tick, at `last_tick`, is late), as a
// JSON object with its index; with `before`, only the fields that differ from it
// (`before_late` and `before_last_tick` likewise): of a view built after `before` in the same
// line (StationView::line), the fields the host marked as changed since, without comparing
// them. How many fields it wrote besides the index.
std::size_t AppendStation(std::string& out, const StationView& s, std::size_t index, bool late,
                          double last_tick, const StationView* before = nullptr,
                          bool before_late = false, double before_last_tick = 0);

}  // namespace quorvel::station::dashboard
