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
#include "config/options.h"
#include "model/platform.h"
#include "service/status_server.h"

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
  Host(const Options& options, bool headless);
  ~Host() override;

  // Whether the run needs Qt Widgets (a QApplication): a window is shown, or --screenshot
  // grabs one. Otherwise a QCoreApplication carries it.
  static bool Widgets(const Options& options, bool headless) {
    return !headless || !options.screenshot.empty();
  }

  // The stations use `server` instead of the simulation's, its notifications coming through
  // `pump`; the simulation then plays the controller only. Before Start.
  void UseServer(std::shared_ptr<CommServer> server, std::shared_ptr<EventPump> pump);
  // Loads the language tables; false with a message on standard error for an unknown
  // --language (a missing folder only warns: the panels then show the keys).
  bool LoadLanguages();
  // Shows the window, calls Init on every control and starts the simulation. `should_stop` is
  // asked before each station is made and before each is started: once it says so, Start
  // returns at once and leaves the controls made so far to Stop.
  void Start(const std::function<bool()>& should_stop = {});
  // Ends every control (Terminate) and detaches it from its panel; called before exit.
  void Stop();

  // One line per station: lamp colour, communication line, error line.
  std::vector<std::string> StatusLines() const;
  // The same lines, each ended by a line feed, appended to `block`.
  void AppendStatusLines(std::string& block) const;

  // Opens the status endpoint of --http, if given; false with the reason in `error`. Before
  // Start.
  bool StartHttp(std::string& error);
  // The port of the status endpoint; 0 without one.
  std::uint16_t HttpPort() const { return http_ ? http_->Port() : 0; }
  // The stations as they stand now, for the status endpoint.
  std::shared_ptr<const Snapshot> TakeSnapshot() const;

 private:
  void Screenshot();
  // The platform of station `i`: `shared` with a pump of its own, whose ticks end in
  // TickEnded(i).
  Platform StationPlatform(const Platform& shared, std::size_t i);
  // At the end of station `i`'s every tick (the outermost, when its ticks nest): its tick
  // figures, the snapshot for the endpoint (soon after, see snapshot_timer_) and the watchdog's
  // sign of life.
  void TickEnded(std::size_t i);
  // Station `i`'s tick figures, once for each tick it has had.
  void Measure(std::size_t i, std::chrono::steady_clock::time_point now);
  // Hands the endpoint a snapshot of the stations as they stand now.
  void Publish();

  // What the host measures of each station's ticks, and the station's piece of the last
  // snapshot with what it was built from.
  struct TickMeasurement {
    std::int64_t ticks = 0;
    std::chrono::steady_clock::time_point time_point{};  // end of its last tick
    double unix_time = 0;
    double longest_gap = 0;
    TickHistogram duration;
    // The control's writes of its communication and error lines (CountingLabel).
    std::shared_ptr<std::uint64_t> lines_written = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<const StationView> snapshot;
    std::uint64_t view_lines = 0;  // *lines_written when `snapshot` was built
    std::int64_t view_ticks = 0;   // `ticks` then
    std::uint32_t view_lamp = 0;
    double view_error_time = 0;
    Kennzahlen view_figures;
  };
  // Whether station `i` is as its piece of the last snapshot shows it.
  bool MatchesView(std::size_t i) const;
  std::shared_ptr<const StationView> BuildView(std::size_t i) const;
  mutable std::vector<TickMeasurement> measurements_;
  std::unique_ptr<StatusServer> http_;
  QTimer snapshot_timer_;  // single shot: the next snapshot for the endpoint
  std::chrono::steady_clock::time_point last_snapshot_{};  // when it was last built
  bool ready_ = false;                                     // READY=1 has gone out
  std::chrono::steady_clock::time_point last_watchdog_{};

  Options options_;
  bool headless_;
  bool widgets_;
  std::unique_ptr<sim::SimWorld> world_;
  std::shared_ptr<qt::FileLanguageKit> kit_;
  std::shared_ptr<qt::QtEventPump> pump_;
  std::shared_ptr<CommServer> server_;  // none: the simulation's
  std::shared_ptr<EventPump> server_pump_;
  std::unique_ptr<SimDriver> driver_;
  std::unique_ptr<StationWindow> window_;  // none without widgets
  std::vector<QPointer<qt::PanelWidget>> panels_;
  std::unique_ptr<qt::CycleTimerWheel> wheel_;                   // their cycle timers
  std::vector<std::unique_ptr<HeadlessPanel>> headless_panels_;  // without widgets
  std::vector<std::unique_ptr<QVL>> controls_;
  QTimer print_timer_;
  std::string status_block_;  // kept: its room serves every second
  bool stopped_ = false;
};

// The name of a lamp colour: black, green, yellow, dark red, or its hex value.
std::string ColourName(std::uint32_t colour);

}  // namespace quorvel::station
