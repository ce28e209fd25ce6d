// The status endpoint of quorvel-station: /status, /metrics and /healthz over HTTP, read only.
// The user-interface thread publishes a snapshot at the end of every tick; the server's own
// threads (libmicrohttpd's pool) answer from the latest one and never wait for that thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace quorvel::station {

// Upper bounds of the tick duration histogram, in seconds; the last bucket (+Inf) is implied.
inline constexpr std::array<double, 10> kTickBounds = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,  0.1,    0.25,  0.5,  1.0};

// The observed tick durations of one station, as a Prometheus histogram keeps them.
struct TickHistogram {
  std::array<std::uint64_t, kTickBounds.size()> below{};  // per bound, not cumulative
  std::uint64_t count = 0;
  double sum = 0;
  void Observe(double seconds);
};

struct StationView;

// A station's parts of /metrics and /status, rendered on the first request that shows its
// view and kept with the view: the snapshots share a view while its station stays the same,
// so an unchanged station is not rendered again. A copy of a view starts without them, as it
// may then be changed. Safe for the server's threads at once.
class RenderedView {
 public:
  static constexpr std::size_t kFamilies = 10;  // the metric families with a line per station
  struct Metrics {
    std::string text;                             // the station's lines of every family, in order
    std::array<std::size_t, kFamilies + 1> at{};  // where each family's lines begin; at[10]: end
  };
  RenderedView() = default;
  RenderedView(const RenderedView&) {}
  RenderedView& operator=(const RenderedView&) {
    const std::lock_guard<std::mutex> lock(mutex_);
    metrics_.reset();
    json_.reset();
    return *this;
  }
  // Each made on its first request: a scrape of /metrics renders no /status object.
  const Metrics& MetricsOf(const StationView& view) const;
  // Its object in /status, as indented there.
  const std::string& JsonOf(const StationView& view) const;

 private:
  mutable std::mutex mutex_;
  mutable std::optional<Metrics> metrics_;
  mutable std::optional<std::string> json_;
};

// One station as the user-interface thread saw it at the end of a tick.
struct StationView {
  std::string instance;  // InstanzName
  std::string designation;
  int number = 0;
  int step = 0;
  int state = 0;
  int status = 0;
  std::string lamp;        // ColourName of the lamp
  std::string comm_line;   // the communication line as shown
  std::string error_line;  // the error line as shown
  std::string error_time;  // "hh:mm:ss" of the last error line; empty: none
  std::int64_t records_to_controller = 0;
  std::int64_t records_to_server = 0;
  std::int64_t failures_reported = 0;
  std::int64_t connection_attempts = 0;
  std::int64_t ticks = 0;
  double last_tick = 0;    // Unix time of the last tick's end, seconds; 0: none yet
  double longest_gap = 0;  // the longest time between two of its ticks, seconds
  TickHistogram tick_duration;
  std::string log_file;
  RenderedView rendered;
};

struct Snapshot {
  // Shared with the snapshots before and after it, as long as the station stays the same.
  std::vector<std::shared_ptr<const StationView>> stations;
  int deepest_nesting = 0;  // the event pump's deepest nesting of turns
  std::chrono::steady_clock::time_point published_at{};  // when it was published
};

// The texts of the three resources for a snapshot.
std::string StatusJson(const Snapshot& snapshot);
std::string MetricsText(const Snapshot& snapshot);
// The same appended to `out`, whose room an earlier text may have left.
void MetricsText(const Snapshot& snapshot, std::string& out);
// Healthy: a snapshot published within the last `limit` before `now`.
bool Healthy(const Snapshot* snapshot, std::chrono::steady_clock::time_point now,
             std::chrono::steady_clock::duration limit = std::chrono::seconds(5));

// A label value of the exposition format: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

class StatusServer {
 public:
  StatusServer() = default;
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Listens on `address` (numeric IPv4 or IPv6) and `port` (0: any free one). False with the
  // reason in `error`.
  bool Listen(const std::string& address, std::uint16_t port, std::string& error);
  // The port listened on.
  std::uint16_t Port() const { return port_; }
  // The snapshot the next requests are answered from.
  void Publish(std::shared_ptr<const Snapshot> snapshot);
  std::shared_ptr<const Snapshot> Current() const;

  // The answer to one request: status code, content type and body.
  struct Response {
    unsigned code;
    std::string type;
    std::string text;
  };
  Response Respond(const std::string& method, const std::string& path) const;
  // The room of an answer's text once it is sent, for a later answer: /metrics of ten
  // thousand stations is some megabytes, and fresh room for each costs its pages anew.
  void GiveBack(std::string text) const;

 private:
  std::string TakeBuffer() const;  // empty, with the room of an earlier answer if one is left

  mutable std::mutex mutex_;
  mutable std::vector<std::string> buffers_;  // at most kBuffers, under mutex_
  std::shared_ptr<const Snapshot> snapshot_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace quorvel::station
