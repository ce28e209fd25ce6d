// A snapshot of the stations for the status endpoint: each station as the user-interface
// thread saw it at the end of a tick, with its tick figures.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::station {

// Upper bounds of the tick duration histogram, in seconds; the last bucket (+Inf) is implied.
inline constexpr std::array<double, 10> kTickBounds = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,  0.1,    0.25,  0.5,  1.0};

// A tick that ends longer than this after the station's tick before it is late, seconds (the
// cycle timer fires every second).
inline constexpr double kLateTickGap = 1.5;

// The observed tick durations, as a Prometheus histogram keeps them.
struct TickHistogram {
  std::array<std::uint64_t, kTickBounds.size()> below{};  // per bound, not cumulative
  std::uint64_t count = 0;
  double sum = 0;
  void Observe(double seconds);
};

// What changes with every tick of a station. Kept apart from its view, in one array for all
// stations: a station's view is built again only when something it shows changes, not at
// each of its ticks.
struct TickFigures {
  std::int64_t ticks = 0;
  double last_tick = 0;    // Unix time of the last tick's end, seconds; 0: none yet
  double longest_gap = 0;  // the longest time between two of its ticks, seconds
  std::int64_t late = 0;   // ticks that ended more than kLateTickGap after the one before
};

// One station as the user-interface thread saw it: what its panel and figures show. Its
// tick figures are the snapshot's (TickFigures).
struct StationView {
  std::string instance;  // InstanzName
  std::string designation;
  int number = 0;
  int step = 0;
  int state = 0;
  int status = 0;
  std::string lamp;              // ColourName of the lamp
  double lamp_since = 0;         // Unix time since which the lamp has had this colour
  std::string heading;           // the heading as shown
  std::string comm_line;         // the communication line as shown
  std::string error_line;        // the error line as shown
  std::string error_time;        // UtcText of the last error line; empty: none
  bool reset_enabled = false;    // the reset button can be pressed
  std::string level;             // the log-level button's caption: the level's digit
  bool log_file_marked = false;  // the log-file button is red: an error line was logged
  std::int64_t records_to_controller = 0;
  std::int64_t records_to_server = 0;
  std::int64_t failures_reported = 0;
  std::int64_t connection_attempts = 0;
  std::string log_file;
  // The station's server session: the broker's ("host:port"), connected or not since when,
  // with the cause of its last failed attempt; with server_broker empty the simulated server.
  std::string server_broker;
  bool server_connected = true;
  double server_since = 0;   // Unix time it connected or went; 0: not yet known
  std::string server_error;  // empty: none
  // The station's controller: the link of its PLC ("host:port"), or with controller_plc
  // empty the simulated controller, always up.
  std::string controller_plc;
  bool controller_up = true;
  double controller_since = 0;   // Unix time it last went up or down; 0: not yet known
  std::string controller_error;  // the link's last error; empty: none
  // The description of the station's last failure: its last failure report, or the cause of
  // its last failed server call (MQTT), whichever came last.
  std::string last_failure;
  std::int64_t records_superseded = 0;  // records replaced before the controller took them
};

// One PLC's link: whether it is up, and its scans' durations.
struct PlcScans {
  std::string plc;  // "host:port"
  bool up = false;
  bool tried = false;      // a scan has ended, well or not
  std::string last_error;  // empty: none
  TickHistogram scan_seconds;
};

// The stations' views in blocks: a snapshot shares every block whose stations have not
// changed with the snapshot before it, so that taking one costs the changed stations, not
// a count on every station's view.
class StationList {
 public:
  using Pointer = std::shared_ptr<const StationView>;
  // A block's room, 32 handles (512 bytes), stays below the C library's large requests (from
  // 1 KiB): each of those first merges every small free piece of the heap, and a snapshot with
  // many stations copies a block for every few that changed.
  static constexpr std::size_t kBlock = 32;

  StationList() = default;
  StationList(std::initializer_list<Pointer> views) {
    for (const Pointer& v : views) push_back(v);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(std::size_t) {}
  const Pointer& operator[](std::size_t i) const { return (*blocks_[i / kBlock])[i % kBlock]; }
  // The place of view `i`, in a block of this list's own (copied if shared).
  Pointer& operator[](std::size_t i) { return Own(i / kBlock)[i % kBlock]; }
  void push_back(Pointer view) {
    if (size_ % kBlock == 0) {
      blocks_.push_back(std::make_shared<Block>());
      blocks_.back()->reserve(kBlock);
    }
    Own(size_ / kBlock).push_back(std::move(view));
    ++size_;
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

  class const_iterator {
   public:
    const_iterator(const StationList* list, std::size_t i) : list_(list), i_(i) {}
    const Pointer& operator*() const { return (*list_)[i_]; }
    const Pointer* operator->() const { return &(*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const StationList* list_;
    std::size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // The blocks: views kBlock * b to kBlock * (b + 1) - 1 are block b's. The same block (by
  // its address, as long as its handle is held) holds the same views.
  std::size_t Blocks() const { return blocks_.size(); }
  std::shared_ptr<const void> BlockOf(std::size_t b) const { return blocks_[b]; }

 private:
  using Block = std::vector<Pointer>;
  Block& Own(std::size_t block) {
    std::shared_ptr<Block>& b = blocks_[block];
    // Another snapshot holds it: this list changes a copy of its own. Held by this list alone,
    // every reader that held it has let it go (the fence orders its reads before this write).
    if (b.use_count() > 1) {
      b = std::make_shared<Block>(*b);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *b;
  }
  std::vector<std::shared_ptr<Block>> blocks_;
  std::size_t size_ = 0;
};

struct Snapshot {
  // Shared with the snapshots before and after it, as long as the station stays the same.
  StationList stations;
  // Each station's tick figures, by the index of its view; a station without one has had none.
  std::vector<TickFigures> ticks;
  TickHistogram tick_duration;  // the ticks of every station of this host
  std::vector<PlcScans> plcs;   // the PLCs' links; none for the simulated controller
  int deepest_nesting = 0;      // the event pump's deepest nesting of turns
  std::chrono::steady_clock::time_point published_at{};  // when it was published

  // Station `i`'s tick figures (none yet: all zero).
  const TickFigures& TicksOf(std::size_t i) const {
    static const TickFigures none;
    return i < ticks.size() ? ticks[i] : none;
  }
};

}  // namespace quorvel::station
