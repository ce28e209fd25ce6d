// The status endpoint of quorvel-station: /status, /metrics and /healthz over HTTP, read only.
// The user-interface thread publishes a snapshot at the end of every tick; the server's own
// threads (libmicrohttpd's pool) answer from the latest one and never wait for that thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace quorvel::station {

// Upper bounds of the tick duration histogram, in seconds; the last bucket (+Inf) is implied.
inline constexpr std::array<double, 10> kTaktGrenzen = {0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,  0.1,    0.25,  0.5,  1.0};

// The observed tick durations of one station, as a Prometheus histogram keeps them.
struct TaktHistogramm {
  std::array<std::uint64_t, kTaktGrenzen.size()> unter{};  // per bound, not cumulative
  std::uint64_t anzahl = 0;
  double summe = 0;
  void Beobachten(double sekunden);
};

// One station as the user-interface thread saw it at the end of a tick.
struct StationsBild {
  std::string instanz;  // InstanzName
  std::string bezeichnung;
  int nummer = 0;
  int schritt = 0;
  int zustand = 0;
  int status = 0;
  std::string lampe;         // FarbName of the lamp
  std::string komm_zeile;    // the communication line as shown
  std::string fehler_zeile;  // the error line as shown
  std::string fehler_zeit;   // "hh:mm:ss" of the last error line; empty: none
  std::int64_t saetze_zur_steuerung = 0;
  std::int64_t saetze_zum_server = 0;
  std::int64_t fehlermeldungen = 0;
  std::int64_t verbindungsversuche = 0;
  std::int64_t takte = 0;
  double letzter_takt = 0;       // Unix time of the last tick's end, seconds; 0: none yet
  double laengster_abstand = 0;  // the longest time between two of its ticks, seconds
  TaktHistogramm takt_dauer;
  std::string logdatei;
};

struct Momentaufnahme {
  // Shared with the snapshots before and after it, as long as the station stays the same.
  std::vector<std::shared_ptr<const StationsBild>> stationen;
  int tiefste_verschachtelung = 0;                    // the event pump's deepest nesting of turns
  std::chrono::steady_clock::time_point zeitpunkt{};  // when it was published
};

// The texts of the three resources for a snapshot.
std::string StatusJson(const Momentaufnahme& bild);
std::string MetrikText(const Momentaufnahme& bild);
// The same appended to `aus`, whose room an earlier text may have left.
void MetrikText(const Momentaufnahme& bild, std::string& aus);
// Healthy: a snapshot published within the last `frist` before `jetzt`.
bool Gesund(const Momentaufnahme* bild, std::chrono::steady_clock::time_point jetzt,
            std::chrono::steady_clock::duration frist = std::chrono::seconds(5));

// A label value of the exposition format: backslash, double quote and line feed escaped.
std::string LabelWert(const std::string& text);

class StatusServer {
 public:
  StatusServer() = default;
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Listens on `adresse` (numeric IPv4 or IPv6) and `port` (0: any free one). False with the
  // reason in `fehler`.
  bool Starten(const std::string& adresse, std::uint16_t port, std::string& fehler);
  // The port listened on.
  std::uint16_t Port() const { return port_; }
  // The snapshot the next requests are answered from.
  void Veroeffentlichen(std::shared_ptr<const Momentaufnahme> bild);
  std::shared_ptr<const Momentaufnahme> Aktuell() const;

  // The answer to one request: status code, content type and body.
  struct Antwort {
    unsigned code;
    std::string typ;
    std::string text;
  };
  Antwort Beantworten(const std::string& methode, const std::string& pfad) const;
  // The room of an answer's text once it is sent, for a later answer: /metrics of ten
  // thousand stations is some megabytes, and fresh room for each costs its pages anew.
  void Zurueckgeben(std::string text) const;

 private:
  std::string Puffer() const;  // empty, with the room of an earlier answer if one is left

  mutable std::mutex mutex_;
  mutable std::vector<std::string> puffer_;  // at most kPuffer, under mutex_
  std::shared_ptr<const Momentaufnahme> bild_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
};

}  // namespace quorvel::station
