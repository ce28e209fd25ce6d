#include "service/status_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "dashboard/resources.h"
#include "quorvel_revision.h"
#include "service/file_limit.h"
#include "service/process_metrics.h"

namespace quorvel::station {

bool Ready(const Snapshot* snapshot, std::string& why) {
  if (snapshot == nullptr) {
    why = "starting";
    return false;
  }
  for (const auto& station : snapshot->stations) {
    const StationView& s = *station;
    if (!s.controller_up) {
      why = s.instance + ": its controller " + s.controller_plc + " is down";
      return false;
    }
    if (!s.server_connected) {
      why = s.instance + ": its server session with " + s.server_broker + " is down";
      return false;
    }
    if (s.state != 1) {
      why = s.instance + " is not connected (state " + std::to_string(s.state) + ")";
      return false;
    }
  }
  return true;
}

bool Healthy(const Snapshot* snapshot, std::chrono::steady_clock::time_point now,
             std::chrono::steady_clock::duration limit) {
  return snapshot != nullptr && now - snapshot->published_at <= limit;
}

StatusServer::Response StatusServer::Respond(const std::string& method,
                                             const std::string& path) const {
  dashboard::Request request;
  request.method = method;
  request.path = path;
  return Respond(request);
}

StatusServer::Response StatusServer::Respond(const dashboard::Request& request) const {
  const char* kText = "text/plain; charset=utf-8";
  const std::string& path = request.path;
  const bool known = path == "/status" || path == "/metrics" || path == "/healthz" ||
                     path == "/readyz" || dashboard::Resources::Knows(path);
  if (!known) return {404, kText, "not found\n"};
  if (request.method != "GET" && request.method != "HEAD") {
    return {405, kText, "read only: GET or HEAD\n"};
  }
  std::shared_ptr<const Snapshot> snapshot;
  std::uint64_t published = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    snapshot = snapshot_;
    published = published_;
  }
  if (path == "/healthz") {
    if (Healthy(snapshot.get(), std::chrono::steady_clock::now())) return {200, kText, "ok\n"};
    return {503, kText, "no tick for more than 5 seconds\n"};
  }
  if (!dashboard_->Allowed(request)) return {401, kText, "this endpoint needs its access token\n"};
  Response response{500, kText, "internal error\n"};
  // The pages ask for the changes every quarter second: each answer in the room of one sent.
  if (request.since && path == "/status") response.text = TakeBuffer();
  if (dashboard_->Answer(request, snapshot, response)) return response;
  if (path == "/readyz") {
    std::string why;
    if (Ready(snapshot.get(), why)) return {200, kText, "ready\n"};
    return {503, kText, why + "\n"};
  }
  if (!snapshot) return {503, kText, "starting\n"};
  if (path == "/status") {
    // The same snapshot has the same text: a client that has it gets 304 without a body.
    std::string etag = dashboard_->Etag(published);
    if (request.if_none_match && dashboard::Resources::Matches(*request.if_none_match, etag)) {
      return {304, kText, "", std::move(etag)};
    }
    std::string text = TakeBuffer();
    StatusJson(*snapshot, text);
    return {200, "application/json", std::move(text), std::move(etag)};
  }
  std::string text = TakeBuffer();
  MetricsText(*snapshot, text);
  // After the stations: the program's build and the process's own figures.
  AppendBuildInfo(text, QUORVEL_VERSION, QUORVEL_REVISION);
  AppendProcessMetrics(text);
  return {200, "text/plain; version=0.0.4; charset=utf-8", std::move(text)};
}

// Two: the answers of one client come one after the other; more at once get fresh room.
constexpr std::size_t kBuffers = 2;

// The largest room kept: an answer asks for the largest it may need.
std::string StatusServer::TakeBuffer() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (buffers_.empty()) return {};
  const auto largest =
      std::max_element(buffers_.begin(), buffers_.end(),
                       [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  std::string text = std::move(*largest);
  buffers_.erase(largest);
  text.clear();
  return text;
}

// A small answer's room does not push out a large one's.
void StatusServer::GiveBack(std::string text) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (buffers_.size() < kBuffers) {
    buffers_.push_back(std::move(text));
    return;
  }
  const auto smallest =
      std::min_element(buffers_.begin(), buffers_.end(),
                       [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
  if (smallest->capacity() < text.capacity()) *smallest = std::move(text);
}

namespace {

// The largest request header answered: the request line and the header fields, each with
// its line end. The connection's memory holds twice as much, so that one near the limit still
// leaves room for its answer (431) instead of a closed connection.
constexpr std::size_t kLongestHeader = 8192;
constexpr std::size_t kConnectionMemory = 2 * kLongestHeader;

MHD_Result AddField(void* cls, MHD_ValueKind, const char* key, const char* value) {
  *static_cast<std::size_t*>(cls) +=
      std::strlen(key) + 2 + (value == nullptr ? 0 : std::strlen(value)) + 2;
  return MHD_YES;
}

std::optional<std::string> Value(MHD_Connection* connection, MHD_ValueKind kind, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, kind, name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Whether a request says it carries a body.
bool HasBody(MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return (length != nullptr && std::strcmp(length, "0") != 0) ||
         MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

// Marks a request to be answered at its end.
char at_its_end;

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char*, size_t*, void** request) {
  const auto* server = static_cast<const StatusServer*>(cls);
  StatusServer::Response a{500, "text/plain", "internal error\n"};
  std::size_t header = std::strlen(method) + 1 + std::strlen(url) + 1 + std::strlen(version) + 2;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &AddField, &header);
  // A request without a body is answered when the library has taken all of it (its second
  // call), so that the connection stays for the client's next request: the pages ask four
  // times a second. One with a body, or a header too long, is answered at once: its body is
  // never read, and its connection ends with the answer.
  if (*request == nullptr && header + 2 <= kLongestHeader && !HasBody(connection)) {
    *request = &at_its_end;
    return MHD_YES;
  }
  try {
    dashboard::Request request;
    request.method = method;
    request.path = url;
    request.since = Value(connection, MHD_GET_ARGUMENT_KIND, "since");
    request.host = Value(connection, MHD_GET_ARGUMENT_KIND, "host");
    request.lines = Value(connection, MHD_GET_ARGUMENT_KIND, "lines");
    request.authorization = Value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    request.if_none_match = Value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    a = header + 2 > kLongestHeader
            ? StatusServer::Response{431, "text/plain", "request header fields too large\n"}
            : server->Respond(request);
  } catch (...) {
  }
  // The body goes to the library as it stands, not copied: /metrics of ten thousand stations
  // is some megabytes. Once the library is done with it, its room serves the next answer.
  struct Body {
    const StatusServer* server;
    std::string text;
  };
  auto* body = new Body{server, std::move(a.text)};
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->text.size(), body->text.data(),
      [](void* k) {
        auto* body = static_cast<Body*>(k);
        body->server->GiveBack(std::move(body->text));
        delete body;
      },
      body);
  if (response == nullptr) {
    delete body;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.type.c_str());
  // An answer with an entity tag may be kept if it is asked for again with If-None-Match.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL,
                          a.etag.empty() ? "no-store" : "no-cache");
  // The page runs only its own script and style, no answer is read as another type than it
  // says, and no address of the plant goes out with a link followed.
  MHD_add_response_header(response, "Content-Security-Policy", "default-src 'self'");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  if (!a.etag.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, a.etag.c_str());
  if (a.code == 401) MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  if (a.code == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result result = MHD_queue_response(connection, a.code, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

StatusServer::StatusServer() : dashboard_(std::make_unique<dashboard::Resources>()) {}

StatusServer::~StatusServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

bool StatusServer::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  sockaddr_storage place{};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (inet_pton(AF_INET, address.c_str(), &reinterpret_cast<sockaddr_in*>(&place)->sin_addr) == 1) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&place);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else if (inet_pton(AF_INET6, address.c_str(),
                       &reinterpret_cast<sockaddr_in6*>(&place)->sin6_addr) == 1) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&place);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    flags |= MHD_USE_IPv6;
  } else {
    error = "not a numeric address: " + address;
    return false;
  }
  // A request whose header does not fit 8 KiB gets 431, a connection idle for 5 seconds is
  // dropped; four threads answer, so many clients wait for each other and not for the
  // user-interface thread. The connections are held to a share of the limit of open files
  // (a quarter, 8 to 512; one address holds at most half of them), so that slow clients never
  // take the descriptors that the logs, the settings and the sessions need; more wait in the
  // listen queue.
  const unsigned connections = EndpointConnectionLimit(FileLimit());
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &HandleRequest, this, MHD_OPTION_SOCK_ADDR, &place,
      MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, 5u, MHD_OPTION_CONNECTION_LIMIT, connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, EndpointPerAddressLimit(connections),
      MHD_OPTION_LISTEN_BACKLOG_SIZE, 256u, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : port;
  return true;
}

void StatusServer::Publish(std::shared_ptr<const Snapshot> snapshot) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    snapshot_.swap(snapshot);
    ++published_;
  }
  // The dashboard's feed takes it in here, while its views are in this thread's cache.
  dashboard_->Published(Current());
  // The snapshot before, if no answer holds it any more, goes here, outside the lock: the
  // answers do not wait for the views it frees. So do the views the dashboard's feed is done
  // with.
  snapshot.reset();
  dashboard_->ReleaseOld();
}

std::shared_ptr<const Snapshot> StatusServer::Current() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

}  // namespace quorvel::station
