#include "service/status_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::station {

namespace {

// A number as the exposition format and JSON read it: the shortest text that reads back the
// same value.
std::string Number(double value) {
  char text[32];
  auto [p, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, p) : "NaN";
}

// A Unix time as ISO 8601 in UTC, to the millisecond.
std::string UtcText(double unix_seconds) {
  const auto whole = static_cast<std::time_t>(unix_seconds);
  const int ms = static_cast<int>((unix_seconds - static_cast<double>(whole)) * 1000);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// One metric family: its HELP and TYPE lines, then a line per station.
class Family {
 public:
  Family(std::string& out, const char* name, const char* type, const char* help_text)
      : out_(out), name_(name) {
    out_ +=
        std::string("# HELP ") + name + " " + help_text + "\n# TYPE " + name + " " + type + "\n";
  }
  // NAME ZUSATZ{LABELS MEHR} WERT, appended in place: with many stations the text has
  // hundreds of thousands of lines.
  void Wert(const std::string& labels, double value, const char* suffix = "",
            std::string_view more = {}) {
    Line(out_, name_, labels, value, suffix, more);
  }
  static void Line(std::string& out_, std::string_view name, const std::string& labels,
                   double value, const char* suffix = "", std::string_view more = {}) {
    out_.append(name).append(suffix);
    if (!labels.empty() || !more.empty()) out_.append("{").append(labels).append(more).append("}");
    char text[32];
    // Most values are counts: as an integer, the same text sooner.
    const bool whole =
        value == std::trunc(value) && std::fabs(value) < 1e15 && !std::signbit(value);
    auto [p, ec] = whole ? std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value))
                         : std::to_chars(text, text + sizeof text, value);
    out_.push_back(' ');
    if (ec == std::errc()) {
      out_.append(text, p);
    } else {
      out_.append("NaN");
    }
    out_.push_back('\n');
  }

 private:
  std::string& out_;
  std::string name_;
};

std::string StationLabel(const StationView& s) {
  return "station=\"" + LabelValue(s.instance) + "\"";
}

}  // namespace

void TickHistogram::Observe(double seconds) {
  for (std::size_t i = 0; i < kTickBounds.size(); ++i) {
    if (seconds <= kTickBounds[i]) {
      ++below[i];
      break;
    }
  }
  ++count;
  sum += seconds;
}

std::string LabelValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '"') {
      value += "\\\"";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value;
}

namespace {

// The station's object in /status.
nlohmann::ordered_json StationJson(const StationView& s) {
  return {
      {"instance", s.instance},
      {"designation", s.designation},
      {"number", s.number},
      {"step", s.step},
      {"state", s.state},
      {"status", s.status},
      {"lamp", s.lamp},
      {"communication_line", s.comm_line},
      {"error_line", s.error_line},
      {"error_line_time", TextOrNull(s.error_time)},
      {"records_to_controller", s.records_to_controller},
      {"records_to_server", s.records_to_server},
      {"failures_reported", s.failures_reported},
      {"connection_attempts", s.connection_attempts},
      {"ticks", s.ticks},
      {"last_tick", s.last_tick > 0 ? nlohmann::ordered_json(UtcText(s.last_tick)) : nullptr},
      {"log_file", s.log_file},
  };
}

// The station's lines of the ten families with a line per station, each family's after
// `at[f]`, in the order MetricsText writes the families.
void StationMetrics(const StationView& s, std::string& out,
                    std::array<std::size_t, RenderedView::kFamilies + 1>& at) {
  const std::string label = StationLabel(s);
  std::size_t f = 0;
  const auto family = [&] { at[f++] = out.size(); };
  const auto line = [&](const char* name, double value, const char* suffix = "",
                        std::string_view more = {}) {
    Family::Line(out, name, label, value, suffix, more);
  };
  family();
  line("quorvel_station_step", s.step);
  family();
  line("quorvel_station_state", s.state);
  family();
  line("quorvel_station_status", s.status);
  family();
  line("quorvel_records_total", static_cast<double>(s.records_to_controller), "",
       ",direction=\"to_controller\"");
  line("quorvel_records_total", static_cast<double>(s.records_to_server), "",
       ",direction=\"to_server\"");
  family();
  line("quorvel_failures_reported_total", static_cast<double>(s.failures_reported));
  family();
  line("quorvel_connection_attempts_total", static_cast<double>(s.connection_attempts));
  family();
  line("quorvel_ticks_total", static_cast<double>(s.ticks));
  family();
  line("quorvel_last_tick_timestamp_seconds", s.last_tick);
  family();
  line("quorvel_tick_interval_max_seconds", s.longest_gap);
  family();
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kTickBounds.size(); ++i) {
    cumulative += s.tick_duration.below[i];
    line("quorvel_tick_duration_seconds", static_cast<double>(cumulative), "_bucket",
         ",le=\"" + Number(kTickBounds[i]) + "\"");
  }
  line("quorvel_tick_duration_seconds", static_cast<double>(s.tick_duration.count), "_bucket",
       ",le=\"+Inf\"");
  line("quorvel_tick_duration_seconds", s.tick_duration.sum, "_sum");
  line("quorvel_tick_duration_seconds", static_cast<double>(s.tick_duration.count), "_count");
  at[f] = out.size();
}

}  // namespace

const RenderedView::Metrics& RenderedView::MetricsOf(const StationView& view) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!metrics_) {
    Metrics m;
    StationMetrics(view, m.text, m.at);
    metrics_ = std::move(m);
  }
  return *metrics_;
}

const std::string& RenderedView::JsonOf(const StationView& view) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!json_) {
    // Indented as an element of the array "stations" in /status: four blanks more. Texts
    // that are not UTF-8 (a log folder's name, say) are shown with replacement characters
    // instead of failing the answer.
    const std::string object =
        StationJson(view).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string json;
    json.reserve(object.size() + 256);
    json.append("    ");
    for (char c : object) {
      json.push_back(c);
      if (c == '\n') json.append("    ");
    }
    json_ = std::move(json);
  }
  return *json_;
}

std::string StatusJson(const Snapshot& snapshot) {
  // As nlohmann's dump with an indent of 2 writes {"stations": [...]}, from each station's
  // rendered object.
  if (snapshot.stations.empty()) return "{\n  \"stations\": []\n}\n";
  std::string out = "{\n  \"stations\": [\n";
  for (std::size_t i = 0; i < snapshot.stations.size(); ++i) {
    if (i > 0) out.append(",\n");
    out.append(snapshot.stations[i]->rendered.JsonOf(*snapshot.stations[i]));
  }
  out.append("\n  ]\n}\n");
  return out;
}

std::string MetricsText(const Snapshot& snapshot) {
  std::string out;
  MetricsText(snapshot, out);
  return out;
}

void MetricsText(const Snapshot& snapshot, std::string& out) {
  // Each station's lines as rendered with its view (about 1.5 KiB a station), family by family.
  std::vector<const RenderedView::Metrics*> texts;
  texts.reserve(snapshot.stations.size());
  std::size_t size = 4096;
  for (const auto& s : snapshot.stations) {
    texts.push_back(&s->rendered.MetricsOf(*s));
    size += texts.back()->text.size();
  }
  out.reserve(out.size() + size);
  Family(out, "quorvel_stations", "gauge", "Stations of this host.")
      .Wert("", static_cast<double>(snapshot.stations.size()));
  Family(out, "quorvel_event_pump_nesting_depth_max", "gauge",
         "Deepest nesting of event-pump turns seen on the user-interface thread so far.")
      .Wert("", snapshot.deepest_nesting);
  const std::array<std::array<const char*, 3>, RenderedView::kFamilies> families = {{
      {"quorvel_station_step", "gauge", "Step of the station's step machine (Schritt)."},
      {"quorvel_station_state", "gauge", "Communication state of the station (Zustand)."},
      {"quorvel_station_status", "gauge", "Status code written to the controller."},
      {"quorvel_records_total", "counter",
       "Records handed over, by direction: to_controller or to_server."},
      {"quorvel_failures_reported_total", "counter",
       "Failures the station reported to the error-message service."},
      {"quorvel_connection_attempts_total", "counter",
       "Attempts to build the connection to the server."},
      {"quorvel_ticks_total", "counter", "Ticks of the station's cycle timer."},
      {"quorvel_last_tick_timestamp_seconds", "gauge",
       "Unix time at which the station's last tick ended."},
      {"quorvel_tick_interval_max_seconds", "gauge",
       "Longest time between the ends of two successive ticks of the station."},
      {"quorvel_tick_duration_seconds", "histogram", "Duration of the station's ticks."},
  }};
  for (std::size_t f = 0; f < families.size(); ++f) {
    Family(out, families[f][0], families[f][1], families[f][2]);
    for (const RenderedView::Metrics* t : texts)
      out.append(t->text, t->at[f], t->at[f + 1] - t->at[f]);
  }
}

bool Healthy(const Snapshot* snapshot, std::chrono::steady_clock::time_point now,
             std::chrono::steady_clock::duration limit) {
  return snapshot != nullptr && now - snapshot->published_at <= limit;
}

StatusServer::Response StatusServer::Respond(const std::string& method,
                                             const std::string& path) const {
  const char* kText = "text/plain; charset=utf-8";
  const bool known = path == "/status" || path == "/metrics" || path == "/healthz";
  if (!known) return {404, kText, "not found\n"};
  if (method != "GET" && method != "HEAD") return {405, kText, "read only: GET or HEAD\n"};
  const std::shared_ptr<const Snapshot> snapshot = Current();
  if (path == "/healthz") {
    if (Healthy(snapshot.get(), std::chrono::steady_clock::now())) return {200, kText, "ok\n"};
    return {503, kText, "no tick for more than 5 seconds\n"};
  }
  if (!snapshot) return {503, kText, "starting\n"};
  if (path == "/status") return {200, "application/json", StatusJson(*snapshot)};
  std::string text = TakeBuffer();
  MetricsText(*snapshot, text);
  return {200, "text/plain; version=0.0.4; charset=utf-8", std::move(text)};
}

// Two: the answers of one client come one after the other; more at once get fresh room.
constexpr std::size_t kBuffers = 2;

std::string StatusServer::TakeBuffer() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (buffers_.empty()) return {};
  std::string text = std::move(buffers_.back());
  buffers_.pop_back();
  text.clear();
  return text;
}

void StatusServer::GiveBack(std::string text) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (buffers_.size() < kBuffers) buffers_.push_back(std::move(text));
}

namespace {

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char*, const char*, size_t*, void**) {
  const auto* server = static_cast<const StatusServer*>(cls);
  StatusServer::Response a{500, "text/plain", "internal error\n"};
  try {
    a = server->Respond(method, url);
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
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (a.code == 405) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  // Whatever a request carries beyond its header is not read: the connection ends with the
  // answer.
  const MHD_Result result = MHD_queue_response(connection, a.code, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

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
  // A request whose header does not fit 8 KiB, or a connection idle for 5 seconds, is
  // dropped; four threads answer, so many clients wait for each other and not for the
  // user-interface thread.
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &HandleRequest, this, MHD_OPTION_SOCK_ADDR,
                             &place, MHD_OPTION_THREAD_POOL_SIZE, 4u,
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(8192),
                             MHD_OPTION_CONNECTION_TIMEOUT, 5u, MHD_OPTION_CONNECTION_LIMIT, 512u,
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
  const std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = std::move(snapshot);
}

std::shared_ptr<const Snapshot> StatusServer::Current() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

}  // namespace quorvel::station
