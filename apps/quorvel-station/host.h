// quorvel-station's parts put together: the simulated world, the language kit, the window
// with one panel and one control per station, and the headless status print.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kennzahlen.h"
#include "model/platform.h"
#include "options.h"
#include "status_server.h"

namespace quorvel {
class CommServer;
class EventPump;
class QVL;
namespace sim {
class SimWorld;
}
namespace qt {
class CycleTimerWheel;
class FileLanguageKit;
class PanelWidget;
class QtEventPump;
}  // namespace qt
}  // namespace quorvel

namespace quorvel::station {

class HeadlessPanel;
class SimDriver;
class StationWindow;

class Host : public QObject {
  Q_OBJECT
 public:
  // Builds the world; `headless` prints the status lines once a second. A headless host
  // has no window and no widgets (HeadlessPanel), unless --screenshot needs the window: see
  // Widgets.
  Host(const Optionen& optionen, bool headless);
  ~Host() override;

  // Whether the run needs Qt Widgets (a QApplication): a window is shown, or --screenshot
  // grabs one. Otherwise a QCoreApplication carries it.
  static bool Widgets(const Optionen& optionen, bool headless) {
    return !headless || !optionen.screenshot.empty();
  }

  // The stations use `server` instead of the simulation's, its notifications coming through
  // `pump`; the simulation then plays the controller only. Before Start.
  void UseServer(std::shared_ptr<CommServer> server, std::shared_ptr<EventPump> pump);
  // Loads the language tables; false with a message on standard error for an unknown
  // --language (a missing folder only warns: the panels then show the keys).
  bool LoadLanguages();
  // Shows the window, calls Init on every control and starts the simulation. `aufhoeren` is
  // asked before each station is made and before each is started: once it says so, Start
  // returns at once and leaves the controls made so far to Stop.
  void Start(const std::function<bool()>& aufhoeren = {});
  // Ends every control (Terminate) and detaches it from its panel; called before exit.
  void Stop();

  // One line per station: lamp colour, communication line, error line.
  std::vector<std::string> StatusLines() const;
  // The same lines, each ended by a line feed, appended to `block`.
  void StatusZeilen(std::string& block) const;

  // Opens the status endpoint of --http, if given; false with the reason in `fehler`. Before
  // Start.
  bool StartHttp(std::string& fehler);
  // The port of the status endpoint; 0 without one.
  std::uint16_t HttpPort() const { return http_ ? http_->Port() : 0; }
  // The stations as they stand now, for the status endpoint.
  std::shared_ptr<const Momentaufnahme> Aufnahme() const;

 private:
  void Screenshot();
  // The platform of station `i`: `gemeinsam` with a pump of its own, whose ticks end in
  // TaktEnde(i).
  Platform StationsPlattform(const Platform& gemeinsam, std::size_t i);
  // At the end of station `i`'s every tick (the outermost, when its ticks nest): its tick
  // figures, the snapshot for the endpoint (soon after, see aufnahme_) and the watchdog's
  // sign of life.
  void TaktEnde(std::size_t i);
  // Station `i`'s tick figures, once for each tick it has had.
  void Messen(std::size_t i, std::chrono::steady_clock::time_point jetzt);
  // Hands the endpoint a snapshot of the stations as they stand now.
  void Veroeffentlichen();

  // What the host measures of each station's ticks, and the station's piece of the last
  // snapshot with what it was built from.
  struct TaktMessung {
    std::int64_t takte = 0;
    std::chrono::steady_clock::time_point zeit{};  // end of its last tick
    double unix_zeit = 0;
    double laengster_abstand = 0;
    TaktHistogramm dauer;
    // The control's writes of its communication and error lines (ZaehlendesLabel).
    std::shared_ptr<std::uint64_t> zeilen_geschrieben = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<const StationsBild> bild;
    std::uint64_t bild_zeilen = 0;  // *zeilen_geschrieben when `bild` was built
    std::int64_t bild_takte = 0;    // `takte` then
    std::uint32_t bild_lampe = 0;
    double bild_fehler_zeit = 0;
    Kennzahlen bild_kennzahlen;
  };
  // Whether station `i` is as its piece of the last snapshot shows it.
  bool WieImBild(std::size_t i) const;
  std::shared_ptr<const StationsBild> Bild(std::size_t i) const;
  mutable std::vector<TaktMessung> messungen_;
  std::unique_ptr<StatusServer> http_;
  QTimer aufnahme_;  // single shot: the next snapshot for the endpoint
  std::chrono::steady_clock::time_point letzte_aufnahme_{};  // when it was last built
  bool bereit_ = false;                                      // READY=1 has gone out
  std::chrono::steady_clock::time_point letzter_watchdog_{};

  Optionen optionen_;
  bool headless_;
  bool widgets_;
  std::unique_ptr<sim::SimWorld> world_;
  std::shared_ptr<qt::FileLanguageKit> kit_;
  std::shared_ptr<qt::QtEventPump> pump_;
  std::shared_ptr<CommServer> server_;  // none: the simulation's
  std::shared_ptr<EventPump> server_pumpe_;
  std::unique_ptr<SimDriver> driver_;
  std::unique_ptr<StationWindow> window_;  // none without widgets
  std::vector<QPointer<qt::PanelWidget>> panels_;
  std::unique_ptr<qt::CycleTimerWheel> rad_;                  // their cycle timers
  std::vector<std::unique_ptr<HeadlessPanel>> leere_panels_;  // without widgets
  std::vector<std::unique_ptr<QVL>> controls_;
  QTimer ausgabe_;
  std::string status_block_;  // kept: its room serves every second
  bool gestoppt_ = false;
};

// The name of a lamp colour: black, green, yellow, dark red, or its hex value.
std::string FarbName(std::uint32_t farbe);

}  // namespace quorvel::station
