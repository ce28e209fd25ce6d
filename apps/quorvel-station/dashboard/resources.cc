#include "dashboard/resources.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "dashboard/access.h"
#include "dashboard/dashboard_assets.h"
#include "dashboard/log_tail.h"
#include <nlohmann/json.hpp>

namespace quorvel::station::dashboard {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr std::string_view kLog = "/log/";

// This process among the runs of the host on the same address: its id and start time.
std::string ProcessId() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char text[64];
  std::snprintf(text, sizeof text, "%ld-%llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(ms));
  return text;
}

// A whole number from `low` to `high`, digits only.
bool WholeNumber(const std::string& text, std::uint64_t low, std::uint64_t high,
                 std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && p == end && value >= low && value <= high;
}

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Resources::Resources() : feed_(ProcessId()) {}

void Resources::Published(const std::shared_ptr<const Snapshot>& snapshot) {
  feed_.Follow(snapshot, UnixNow());
}

bool Resources::Knows(const std::string& path) {
  return FindAsset(path) != nullptr || path == "/texts" ||
         (path.size() > kLog.size() && path.compare(0, kLog.size(), kLog) == 0);
}

bool Resources::Allowed(const Request& request) const {
  // The page's own files are the same in every binary and hold nothing of the plant: they
  // load without the token, so that the page can ask for it.
  return token_.empty() || FindAsset(request.path) != nullptr ||
         (request.authorization && BearerMatches(*request.authorization, token_));
}

std::string Resources::Etag(std::uint64_t nummer) const {
  return "\"" + feed_.Host() + "-" + std::to_string(nummer) + "\"";
}

bool Resources::Matches(const std::string& if_none_match, const std::string& etag) {
  // A list of tags, each perhaps weak (W/"..."); the quotes keep one tag from matching
  // inside another.
  return if_none_match.find(etag) != std::string::npos || if_none_match == "*";
}

bool Resources::Answer(const Request& r, const std::shared_ptr<const Snapshot>& snapshot,
                       StatusServer::Response& a) {
  if (const Asset* asset = FindAsset(r.path)) {
    a = {200, std::string(asset->type), std::string(asset->body)};
    return true;
  }
  if (r.path == "/texts") {
    a = {200, "application/json", texts_};
    return true;
  }
  const bool log = r.path.compare(0, kLog.size(), kLog) == 0;
  const bool delta = r.path == "/status" && r.since;
  if (!log && !delta) return false;
  if (!snapshot) {
    a = {503, kText, "starting\n"};
    return true;
  }
  if (delta) {
    std::uint64_t since = 0;
    if (!WholeNumber(*r.since, 0, UINT64_MAX, since)) {
      a = {400, kText, "since: a sequence number, as the last answer gave it\n"};
      return true;
    }
    // Into the room the caller may have handed over in the answer's text.
    std::string text = std::move(a.text);
    text.clear();
    feed_.Delta(text, snapshot, since, r.host.value_or(""), UnixNow());
    a = {200, "application/json", std::move(text)};
    return true;
  }
  // The instance name picks a station of the snapshot; its log file is the one the host
  // named for it. Nothing of the request becomes part of a path.
  const std::string instance = r.path.substr(kLog.size());
  std::uint64_t lines_wanted = kLogLinesDefault;
  if (r.lines && !WholeNumber(*r.lines, 1, kLogLinesMost, lines_wanted)) {
    a = {400, kText, "lines: a whole number from 1 to " + std::to_string(kLogLinesMost) + "\n"};
    return true;
  }
  for (const auto& s : snapshot->stations) {
    if (s->instance != instance) continue;
    std::string text, error;
    if (s->log_file.empty()) {
      a = {404, kText, "no log for " + instance + "\n"};
    } else if (LogTail(s->log_file, static_cast<int>(lines_wanted), text, error)) {
      a = {200, kText, std::move(text)};
    } else {
      a = {404, kText, "the log cannot be read: " + error + "\n"};
    }
    return true;
  }
  a = {404, kText, "no station " + instance + "\n"};
  return true;
}

std::string TextsJson(const std::string& current, const std::vector<Table>& tables) {
  nlohmann::ordered_json j = {{"current", current}, {"languages", nlohmann::ordered_json::array()}};
  for (const Table& t : tables) {
    j["languages"].push_back({{"code", t.code}, {"name", t.name}, {"texts", t.texts}});
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace quorvel::station::dashboard
