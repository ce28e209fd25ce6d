// The endpoint's resources for the dashboard: the page and its files, the language tables,
// the stations that changed since a sequence number, a station's last log lines; and the
// access token that guards every resource but /healthz and the page's own files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/feed.h"
#include "service/status_server.h"

namespace quorvel::station::dashboard {

// What a request brings besides its method and path: the query's values the resources read
// and the headers they look at.
struct Request {
  std::string method;
  std::string path;
  std::optional<std::string> since, host, lines;  // ?since=N&host=H, ?lines=N
  std::optional<std::string> authorization;       // the Authorization header
  std::optional<std::string> if_none_match;       // the If-None-Match header
};

// Lines of the log a station's detail shows: by default, and at most.
inline constexpr int kLogLinesDefault = 200;
inline constexpr int kLogLinesMost = 1000;

class Resources {
 public:
  Resources();

  // From now on every resource but /healthz needs "Authorization: Bearer TOKEN"; an empty
  // token turns the check off. Before the server starts.
  void SetToken(std::string token) { token_ = std::move(token); }
  bool HasToken() const { return !token_.empty(); }
  // The language tables as /texts serves them (JSON). Before the server starts.
  void SetTexts(std::string json) { texts_ = std::move(json); }

  // Whether `path` is one of the resources here (the page, its files, /texts, /log/...).
  static bool Knows(const std::string& path);
  // Whether the request may read: no token set, the page's own files, or its Authorization
  // carries the token.
  bool Allowed(const Request& request) const;
  // The answer to a request for a resource here, or to /status?since=N, from the snapshot
  // `snapshot` (nullptr: none published yet); false for any other request. The room of
  // `response`'s text serves the answer to /status?since=N.
  bool Answer(const Request& request, const std::shared_ptr<const Snapshot>& snapshot,
              StatusServer::Response& response);
  // Lets go of what the feed has moved past (Feed::ReleaseOld): by the thread that publishes.
  void ReleaseOld() { feed_.ReleaseOld(); }
  // The feed takes in a snapshot just published, if a page follows it (Feed::Follow): by the
  // thread that publishes.
  void Published(const std::shared_ptr<const Snapshot>& snapshot);
  // The entity tag of the snapshot numbered `nummer` (published in that order).
  std::string Etag(std::uint64_t nummer) const;
  // Whether an If-None-Match header names `etag` (or is "*").
  static bool Matches(const std::string& if_none_match, const std::string& etag);

 private:
  std::string token_;
  std::string texts_ = "{\"current\":\"\",\"languages\":[]}\n";
  Feed feed_;
};

// One language table as the host holds it.
struct Table {
  std::string code;
  std::string name;
  std::map<std::string, std::string> texts;
};
// The language tables as /texts serves them: the host's current language and every table.
std::string TextsJson(const std::string& current, const std::vector<Table>& tables);

}  // namespace quorvel::station::dashboard
