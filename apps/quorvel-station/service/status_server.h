// The status endpoint of quorvel-station: /status, /metrics, /healthz, /readyz and the
// dashboard's resources (dashboard/) over HTTP, read only.
// The user-interface thread publishes a snapshot at the end of every tick; the server's own
// threads (libmicrohttpd's pool) answer from the latest one and never wait for that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/metrics.h"
#include "service/snapshot.h"
#include "service/status_json.h"

struct MHD_Daemon;

namespace quorvel::station::dashboard {
class Resources;
struct Request;
}  // namespace quorvel::station::dashboard

namespace quorvel::station {

// Ready: every station connected (state 1), its controller up and its server session
// connected; false with the first station that is not in `why`, and without a snapshot.
bool Ready(const Snapshot* snapshot, std::string& why);
// Healthy: a snapshot published within the last `limit` before `now`.
bool Healthy(const Snapshot* snapshot, std::chrono::steady_clock::time_point now,
             std::chrono::steady_clock::duration limit = std::chrono::seconds(5));

class StatusServer {
 public:
  StatusServer();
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

  // The answer to one request: status code, content type and body, and its entity tag.
  struct Response {
    unsigned code;
    std::string type;
    std::string text;
    std::string etag{};
  };
  Response Respond(const std::string& method, const std::string& path) const;
  Response Respond(const dashboard::Request& request) const;
  // The dashboard's resources and the access token; set up before Listen.
  dashboard::Resources& Dashboard() { return *dashboard_; }
  // The room of an answer's text once it is sent, for a later answer: /metrics or /status of
  // ten thousand stations is some megabytes, and fresh room for each costs its pages anew.
  void GiveBack(std::string text) const;

 private:
  std::string TakeBuffer() const;  // empty, with the room of an earlier answer if one is left

  mutable std::mutex mutex_;
  mutable std::vector<std::string> buffers_;  // at most kBuffers, under mutex_
  std::shared_ptr<const Snapshot> snapshot_;
  std::uint64_t published_ = 0;  // how many snapshots have been published, under mutex_
  std::unique_ptr<dashboard::Resources> dashboard_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace quorvel::station
