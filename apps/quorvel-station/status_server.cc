/*
 * Answers HTTP requests for status, metrics and health from the snapshot published last.
 * Veroeffentlichen swaps the shared pointer under mutex_; the library's threads enter through
 * Anfrage, and Beantworten fetches the pointer with Aktuell and formats its text without holding
 * the lock. Bodies travel in a circle: Puffer hands out a used string, MetrikText fills it, the
 * library sends it, and its free callback gives it back through Zurueckgeben. The same mutex
 * guards the snapshot pointer and the spare strings.
 */
#include "status_server.h"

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
std::string Zahl(double wert) {
  char text[32];
  // The shortest form of a double takes at most 24 characters, so 32 are enough; 0.05 comes out as
  // "0.05", without trailing digits.
  auto [p, ec] = std::to_chars(text, text + sizeof text, wert);
  return ec == std::errc() ? std::string(text, p) : "NaN";
}

// A Unix time as ISO 8601 in UTC, to the millisecond.
std::string UtcText(double unix_sekunden) {
  const auto ganz = static_cast<std::time_t>(unix_sekunden);
  // The cast cuts off instead of rounding: 12.25 gives 250, and a fraction of .9996 gives 999, not
  // a 1000 that would need a carry into the seconds. This holds for times from 0 up; StatusJson
  // passes only values above 0.
  const int ms = static_cast<int>((unix_sekunden - static_cast<double>(ganz)) * 1000);
  std::tm tm{};
  // Several threads may format at once, hence the variant that writes into the caller's tm and not
  // into a shared one.
  gmtime_r(&ganz, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

nlohmann::ordered_json TextOderNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// One metric family: its HELP and TYPE lines, then a line per station.
class Familie {
 public:
  // The header lines are written on construction, and the format wants a family's lines together.
  // So finish one family's values before constructing the next on the same text.
  Familie(std::string& aus, const char* name, const char* typ, const char* hilfe)
      : aus_(aus), name_(name) {
    aus_ += std::string("# HELP ") + name + " " + hilfe + "\n# TYPE " + name + " " + typ + "\n";
  }
  // NAME ZUSATZ{LABELS MEHR} WERT, appended in place: with many stations the text has
  // hundreds of thousands of lines.
  void Wert(const std::string& labels, double wert, const char* zusatz = "",
            std::string_view mehr = {}) {
    aus_.append(name_).append(zusatz);
    // Labels arrive without braces, and mehr brings its own leading comma where labels stand
    // before it. With both empty the braces are left out, as in "quorvel_stations 3".
    if (!labels.empty() || !mehr.empty()) aus_.append("{").append(labels).append(mehr).append("}");
    char text[32];
    // Most values are counts: as an integer, the same text sooner.
    const bool ganz = wert == std::trunc(wert) && std::fabs(wert) < 1e15 && !std::signbit(wert);
    // The conditions on ganz keep the integer cast defined: infinities fail the 1e15 bound and NaN
    // fails the comparison with trunc. Negative zero takes the floating-point branch too, which
    // keeps its sign.
    auto [p, ec] = ganz ? std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(wert))
                        : std::to_chars(text, text + sizeof text, wert);
    aus_.push_back(' ');
    if (ec == std::errc()) {
      aus_.append(text, p);
    } else {
      aus_.append("NaN");
    }
    aus_.push_back('\n');
  }

 private:
  std::string& aus_;
  std::string name_;
};

std::string StationLabel(const StationsBild& s) {
  return "station=\"" + LabelWert(s.instanz) + "\"";
}

}  // namespace

// Counts a duration only in the first bucket whose bound it does not exceed, which needs ascending
// bounds; MetrikText adds the buckets up later. If the bounds were 0.01, 0.1 and 1, a duration of
// 0.05 would raise unter[1] alone, and one of 2 no bucket, only anzahl and summe.
void TaktHistogramm::Beobachten(double sekunden) {
  for (std::size_t i = 0; i < kTaktGrenzen.size(); ++i) {
    if (sekunden <= kTaktGrenzen[i]) {
      ++unter[i];
      break;
    }
  }
  ++anzahl;
  summe += sekunden;
}

// Escapes the three characters that would end or break a quoted label value. Going through the
// input once keeps the added backslashes from being escaped again.
std::string LabelWert(const std::string& text) {
  std::string wert;
  for (char c : text) {
    if (c == '\\') {
      wert += "\\\\";
    } else if (c == '"') {
      wert += "\\\"";
    } else if (c == '\n') {
      wert += "\\n";
    } else {
      wert += c;
    }
  }
  return wert;
}

// The ordered type keeps the keys in the order written here. A letzter_takt that is not above 0
// gives null for last_tick instead of a date in 1970.
std::string StatusJson(const Momentaufnahme& bild) {
  nlohmann::ordered_json stationen = nlohmann::ordered_json::array();
  for (const auto& station : bild.stationen) {
    const StationsBild& s = *station;
    stationen.push_back({
        {"instance", s.instanz},
        {"designation", s.bezeichnung},
        {"number", s.nummer},
        {"Schritt", s.schritt},
        {"Zustand", s.zustand},
        {"Status", s.status},
        {"lamp", s.lampe},
        {"communication_line", s.komm_zeile},
        {"error_line", s.fehler_zeile},
        {"error_line_time", TextOderNull(s.fehler_zeit)},
        {"records_to_controller", s.saetze_zur_steuerung},
        {"records_to_server", s.saetze_zum_server},
        {"failures_reported", s.fehlermeldungen},
        {"connection_attempts", s.verbindungsversuche},
        {"ticks", s.takte},
        {"last_tick",
         s.letzter_takt > 0 ? nlohmann::ordered_json(UtcText(s.letzter_takt)) : nullptr},
        {"log_file", s.logdatei},
    });
  }
  const nlohmann::ordered_json status = {{"stations", stationen}};
  // Texts that are not UTF-8 (a log folder's name, say) are shown with replacement
  // characters instead of failing the answer.
  return status.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string MetrikText(const Momentaufnahme& bild) {
  std::string aus;
  MetrikText(bild, aus);
  return aus;
}

// Appends to aus and never clears it, so the caller passes an empty string if it wants this
// snapshot alone. Index i means the same station in labels and in bild.stationen.
void MetrikText(const Momentaufnahme& bild, std::string& aus) {
  // Each station's label once, not once a line; about 1.5 KiB of text a station.
  std::vector<std::string> labels;
  labels.reserve(bild.stationen.size());
  for (const auto& s : bild.stationen) labels.push_back(StationLabel(*s));
  aus.reserve(aus.size() + 4096 + bild.stationen.size() * 1536);
  Familie(aus, "quorvel_stations", "gauge", "Stations of this host.")
      .Wert("", static_cast<double>(bild.stationen.size()));
  Familie(aus, "quorvel_event_pump_nesting_depth_max", "gauge",
          "Deepest nesting of event-pump turns seen on the user-interface thread so far.")
      .Wert("", bild.tiefste_verschachtelung);
  // Walks all stations once per family, since the output is grouped by metric and not by station;
  // wert picks the one value out of a station's snapshot.
  const auto je_station = [&](const char* name, const char* typ, const char* hilfe, auto wert) {
    Familie f(aus, name, typ, hilfe);
    for (std::size_t i = 0; i < bild.stationen.size(); ++i)
      f.Wert(labels[i], wert(*bild.stationen[i]));
  };
  je_station("quorvel_station_step", "gauge", "Step of the station's step machine (Schritt).",
             [](const StationsBild& s) { return s.schritt; });
  je_station("quorvel_station_state", "gauge", "Communication state of the station (Zustand).",
             [](const StationsBild& s) { return s.zustand; });
  je_station("quorvel_station_status", "gauge", "Status code written to the controller.",
             [](const StationsBild& s) { return s.status; });
  {
    Familie f(aus, "quorvel_records_total", "counter",
              "Records handed over, by direction: to_controller or to_server.");
    for (std::size_t i = 0; i < bild.stationen.size(); ++i) {
      const StationsBild& s = *bild.stationen[i];
      f.Wert(labels[i], static_cast<double>(s.saetze_zur_steuerung), "",
             ",direction=\"to_controller\"");
      f.Wert(labels[i], static_cast<double>(s.saetze_zum_server), "", ",direction=\"to_server\"");
    }
  }
  je_station("quorvel_failures_reported_total", "counter",
             "Failures the station reported to the error-message service.",
             [](const StationsBild& s) { return static_cast<double>(s.fehlermeldungen); });
  je_station("quorvel_connection_attempts_total", "counter",
             "Attempts to build the connection to the server.",
             [](const StationsBild& s) { return static_cast<double>(s.verbindungsversuche); });
  je_station("quorvel_ticks_total", "counter", "Ticks of the station's cycle timer.",
             [](const StationsBild& s) { return static_cast<double>(s.takte); });
  je_station("quorvel_last_tick_timestamp_seconds", "gauge",
             "Unix time at which the station's last tick ended.",
             [](const StationsBild& s) { return s.letzter_takt; });
  je_station("quorvel_tick_interval_max_seconds", "gauge",
             "Longest time between the ends of two successive ticks of the station.",
             [](const StationsBild& s) { return s.laengster_abstand; });
  {
    Familie f(aus, "quorvel_tick_duration_seconds", "histogram",
              "Duration of the station's ticks.");
    std::vector<std::string> grenzen;
    for (double g : kTaktGrenzen) grenzen.push_back(",le=\"" + Zahl(g) + "\"");
    for (std::size_t j = 0; j < bild.stationen.size(); ++j) {
      const StationsBild& s = *bild.stationen[j];
      // The format wants cumulative buckets. Stored counts of 2, 3 and 1 with an anzahl of 7 come
      // out as 2, 5 and 6, then 7 for +Inf, which takes in the durations above the last bound.
      std::uint64_t kumuliert = 0;
      for (std::size_t i = 0; i < kTaktGrenzen.size(); ++i) {
        kumuliert += s.takt_dauer.unter[i];
        f.Wert(labels[j], static_cast<double>(kumuliert), "_bucket", grenzen[i]);
      }
      f.Wert(labels[j], static_cast<double>(s.takt_dauer.anzahl), "_bucket", ",le=\"+Inf\"");
      f.Wert(labels[j], s.takt_dauer.summe, "_sum");
      f.Wert(labels[j], static_cast<double>(s.takt_dauer.anzahl), "_count");
    }
  }
}

// A missing snapshot is unhealthy, and the limit itself still passes: with a frist of 5 s, an age
// of exactly 5 s is healthy. The steady clock keeps changes of the system time out of the result.
bool Gesund(const Momentaufnahme* bild, std::chrono::steady_clock::time_point jetzt,
            std::chrono::steady_clock::duration frist) {
  return bild != nullptr && jetzt - bild->zeitpunkt <= frist;
}

StatusServer::Antwort StatusServer::Beantworten(const std::string& methode,
                                                const std::string& pfad) const {
  const char* kText = "text/plain; charset=utf-8";
  const bool bekannt = pfad == "/status" || pfad == "/metrics" || pfad == "/healthz";
  // The path is checked before the method: a POST to an unknown path gets 404, one to /status gets
  // 405.
  if (!bekannt) return {404, kText, "not found\n"};
  if (methode != "GET" && methode != "HEAD") return {405, kText, "read only: GET or HEAD\n"};
  // Holding the pointer keeps this snapshot alive to the end of the answer, even if a newer one is
  // published meanwhile.
  const std::shared_ptr<const Momentaufnahme> bild = Aktuell();
  if (pfad == "/healthz") {
    if (Gesund(bild.get(), std::chrono::steady_clock::now())) return {200, kText, "ok\n"};
    return {503, kText, "no tick for more than 5 seconds\n"};
  }
  if (!bild) return {503, kText, "starting\n"};
  if (pfad == "/status") return {200, "application/json", StatusJson(*bild)};
  std::string text = Puffer();
  MetrikText(*bild, text);
  return {200, "text/plain; version=0.0.4; charset=utf-8", std::move(text)};
}

// Two: the answers of one client come one after the other; more at once get fresh room.
constexpr std::size_t kPuffer = 2;

std::string StatusServer::Puffer() const {
  const std::lock_guard<std::mutex> sperre(mutex_);
  if (puffer_.empty()) return {};
  std::string text = std::move(puffer_.back());
  puffer_.pop_back();
  // Clearing drops the old text but in practice keeps its capacity, which is the point of reusing
  // the string.
  text.clear();
  return text;
}

void StatusServer::Zurueckgeben(std::string text) const {
  const std::lock_guard<std::mutex> sperre(mutex_);
  // With kPuffer strings already waiting, the text is simply freed when the call returns.
  if (puffer_.size() < kPuffer) puffer_.push_back(std::move(text));
}

namespace {

MHD_Result Anfrage(void* cls, MHD_Connection* verbindung, const char* url, const char* methode,
                   const char*, const char*, size_t*, void**) {
  const auto* server = static_cast<const StatusServer*>(cls);
  StatusServer::Antwort a{500, "text/plain", "internal error\n"};
  // An exception must not run through the C library's frames. If one is thrown, a still holds the
  // 500 set above.
  try {
    a = server->Beantworten(methode, url);
  } catch (...) {
  }
  // The body goes to the library as it stands, not copied: /metrics of ten thousand stations
  // is some megabytes. Once the library is done with it, its room serves the next answer.
  struct Koerper {
    const StatusServer* server;
    std::string text;
  };
  // On the heap because the library may still be sending after this function returns. The text
  // must not change until the callback runs, as the response points into it.
  auto* koerper = new Koerper{server, std::move(a.text)};
  MHD_Response* antwort = MHD_create_response_from_buffer_with_free_callback_cls(
      koerper->text.size(), koerper->text.data(),
      [](void* k) {
        auto* koerper = static_cast<Koerper*>(k);
        koerper->server->Zurueckgeben(std::move(koerper->text));
        delete koerper;
      },
      koerper);
  // Without a response the free callback will not run, so the body is deleted here; MHD_NO closes
  // the connection.
  if (antwort == nullptr) {
    delete koerper;
    return MHD_NO;
  }
  MHD_add_response_header(antwort, MHD_HTTP_HEADER_CONTENT_TYPE, a.typ.c_str());
  MHD_add_response_header(antwort, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (a.code == 405) MHD_add_response_header(antwort, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  // Whatever a request carries beyond its header is not read: the connection ends with the
  // answer.
  const MHD_Result ergebnis = MHD_queue_response(verbindung, a.code, antwort);
  // Gives up only this function's reference; a queued response lives on until it is sent, and then
  // the callback frees the body.
  MHD_destroy_response(antwort);
  return ergebnis;
}

}  // namespace

// Stopping the daemon ends its threads while mutex_ and puffer_ still exist; request handlers and
// free callbacks use both. daemon_ is null if Starten was not called or failed.
StatusServer::~StatusServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

bool StatusServer::Starten(const std::string& adresse, std::uint16_t port, std::string& fehler) {
  sockaddr_storage ort{};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  // Takes numeric addresses only, IPv4 first and then IPv6; no name is looked up. sockaddr_storage
  // has room for either form.
  if (inet_pton(AF_INET, adresse.c_str(), &reinterpret_cast<sockaddr_in*>(&ort)->sin_addr) == 1) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ort);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
  } else if (inet_pton(AF_INET6, adresse.c_str(),
                       &reinterpret_cast<sockaddr_in6*>(&ort)->sin6_addr) == 1) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ort);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    flags |= MHD_USE_IPv6;
  } else {
    fehler = "not a numeric address: " + adresse;
    return false;
  }
  // A request whose header does not fit 8 KiB, or a connection idle for 5 seconds, is
  // dropped; four threads answer, so many clients wait for each other and not for the
  // user-interface thread.
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Anfrage, this, MHD_OPTION_SOCK_ADDR, &ort,
                             MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                             static_cast<size_t>(8192), MHD_OPTION_CONNECTION_TIMEOUT, 5u,
                             MHD_OPTION_CONNECTION_LIMIT, 512u, MHD_OPTION_LISTEN_BACKLOG_SIZE,
                             256u, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    fehler =
        "cannot listen on " + adresse + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  // For port 0 the system picks a free port, so the port really bound is asked for; the requested
  // one is the fallback.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : port;
  return true;
}

// Answers under way keep the snapshot they fetched. A published one is shared between threads
// without a lock, hence the pointer to const.
void StatusServer::Veroeffentlichen(std::shared_ptr<const Momentaufnahme> bild) {
  const std::lock_guard<std::mutex> sperre(mutex_);
  bild_ = std::move(bild);
}

std::shared_ptr<const Momentaufnahme> StatusServer::Aktuell() const {
  const std::lock_guard<std::mutex> sperre(mutex_);
  return bild_;
}

}  // namespace quorvel::station
