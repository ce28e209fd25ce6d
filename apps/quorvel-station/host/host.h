// quorvel-station's parts put together: the simulated world, the language kit, one panel
// and one control per station, the status endpoint's snapshots and the headless status print.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/kennzahlen.h"
#include "config/options.h"
#include "host/tick_timing.h"
#include "model/platform.h"
#include "panels/panels.h"
#include "service/journal.h"
#include "service/status_server.h"
#include "transports/mqtt.h"

namespace quorvel {
class CommServer;
class EventPump;
class QVL;
namespace sim {
class SimWorld;
}
namespace qt {
class FileLanguageKit;
class QtEventPump;
}  // namespace qt
}  // namespace quorvel

namespace quorvel::station {

class SimDriver;

class Host : public QObject {
  Q_OBJECT
 public:
  // Builds the world; `headless` prints the status lines once a second. `make_panels` makes
  // the stations' panels at Start: the window's when Widgets says the run needs one (main
  // passes MakeWindowPanels then), else the headless ones.
  Host(const Options& options, bool headless, PanelsFactory make_panels = MakeHeadlessPanels);
  ~Host() override;

  // The stations use `server` instead of the simulation's, its notifications coming through
  // `pump`; the simulation then plays the controller only. Before Start.
  void UseServer(std::shared_ptr<CommServer> server, std::shared_ptr<EventPump> pump);
  // What the MQTT link learns of the stations (last failure, superseded records, its session)
  // goes into their views, and each record it finds replaced before the controller took it
  // over is reported as a failure of its station (ReportRecord). Before Start.
  void UseMqttLink(std::shared_ptr<MqttLinkState> link);
  // Loads the language tables; false with a message on standard error for an unknown
  // --language (a missing folder only warns: the panels then show the keys).
  bool LoadLanguages();
  // Shows the window, calls Init on every control and starts the simulation. `should_stop` is
  // asked before each station is made and before each is started: once it says so, Start
  // returns at once and leaves the controls made so far to Stop.
  void Start(const std::function<bool()>& should_stop = {});
  // Ends every control (Terminate) and detaches it from its panel; called before exit.
  void Stop();
  // A reload's new station list, after Start: the stations not in `wanted` are terminated as
  // at exit (in their order) and removed; those of `wanted` not running yet are made and
  // started after the others, their Inits with the ticks held as at Start; the stations in
  // both are not touched. `should_stop` is asked before each new station's Init.
  struct ReloadCounts {
    std::vector<std::string> added_names, removed_names;  // the stations' instance names
    std::size_t kept = 0;
  };
  ReloadCounts Reload(const std::vector<StationArg>& wanted,
                      const std::function<bool()>& should_stop = {});
  // The stations running, in their order (those of the start, as a reload has changed them).
  const std::vector<StationArg>& Stations() const;
  // The stations made so far (all of them once Start has run).
  std::size_t StationsMade() const { return controls_.size(); }
  std::size_t StationsWanted() const;

  // One line per station: lamp colour, communication line, error line (and the controller's
  // link and the server session, where they are real).
  std::vector<std::string> StatusLines() const;
  // The same lines, each ended by a line feed, appended to `block`.
  // With `gate`, only the lines it lets through. With `spill`, whenever `block` holds
  // kStatusSpill bytes or more after a line, `spill` takes what it holds and empties it: the
  // lines of 100 000 stations are some 20 MB a second, which need not all be held at once.
  void AppendStatusLines(std::string& block, StatusLineGate* gate = nullptr,
                         const std::function<void(std::string&)>& spill = {}) const;
  static constexpr std::size_t kStatusSpill = 64 * 1024;

  // Opens the status endpoint of --http, if given; false with the reason in `error`. Before
  // Start. With `token` not empty every resource but /healthz and the dashboard's own files
  // needs it (--http-token-file).
  bool StartHttp(std::string& error, const std::string& token = {});
  // The port of the status endpoint; 0 without one.
  std::uint16_t HttpPort() const { return http_ ? http_->Port() : 0; }
  // The stations as they stand now, for the status endpoint.
  std::shared_ptr<const Snapshot> TakeSnapshot() const;

  // Hands every station whose record variable `on_plc` names its current record again,
  // through the station's notification (a PLC's link has come up).
  void NotifyRecords(const std::function<bool(const std::string& variable)>& on_plc);
  // Notes the description of a failure report for the station that runs now (if any).
  void NoteFailure(const std::string& description);
  // A record of station `instance` replaced before its controller took it over (or, not
  // `counted`, perhaps so), told by `text`: a failure report through the error-message
  // service, an "E" line of the station's log and the station's last failure.
  void ReportRecord(const std::string& instance, const std::string& text, bool counted);

 private:
  void Screenshot();
  // The platform of station `i`: `shared` with a pump of its own, whose ticks end in
  // TickEnded of the station's index (slots_: it moves up when a reload removes a station
  // before it).
  Platform StationPlatform(const Platform& shared, std::size_t i);
  // Makes the control of the `i`-th station of the driver's list, on its new panel.
  void MakeControl(std::size_t i);
  // Names the log folders and files from the `from`-th station on that cannot be written.
  void WarnAboutFiles(std::size_t from) const;
  // At the end of station `i`'s every tick (the outermost, when its ticks nest), which ended
  // at `now` after `seconds`: its tick figures, the snapshot for the endpoint (soon after, see
  // snapshot_timer_) and the watchdog's sign of life.
  void TickEnded(std::size_t i, std::chrono::steady_clock::time_point now, double seconds);
  // Station `i`'s tick figures, once for each tick it has had (TickTiming).
  void Measure(std::size_t i, std::chrono::steady_clock::time_point now);
  // Hands the endpoint a snapshot of the stations as they stand now.
  void Publish();
  // Tells on standard error and in the window's status area of each PLC link that went
  // down or came back since the last call.
  void NoteLinks();
  // The stations' controller links to the window's status area, at most once a second.
  void ShowControllerLinks();

  // What the host measures of each station's ticks, and the station's piece of the last
  // snapshot with what it was built from.
  struct TickMeasurement : TickTiming {
    // The control's writes of its heading, communication and error lines that changed one
    // (CountingLabel).
    std::shared_ptr<std::uint64_t> lines_written = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<const StationView> snapshot;
    std::uint64_t view_lines = 0;         // *lines_written when `snapshot` was built
    std::uint64_t view_panel_writes = 0;  // its panel's writes then (panel_writes_)
    std::uint32_t view_lamp = 0;
    double lamp_since = 0;  // when the lamp took the colour of `view_lamp`
    bool view_reset = false;
    std::string view_level;
    std::uint32_t view_log_file_colour = 0;
    double view_error_time = 0;
    Kennzahlen view_figures;
    std::uint64_t view_link_changes = 0;  // link_->changes then
    std::string link_failure;             // the MQTT link's last cause for it, as last seen
    std::string last_failure;  // the description of its last failure report or failed call
  };
  // Whether station `i` is as its piece of the last snapshot shows it.
  bool MatchesView(std::size_t i) const;
  std::shared_ptr<const StationView> BuildView(std::size_t i) const;
  // Station `i` may have changed since the last snapshot (it ticked, a control wrote to its
  // panel, it reported a failure): the next snapshot looks at it.
  void MarkChanged(std::size_t i) const;
  // A control has written to station `i`'s panel: counted, and marked for the next snapshot.
  void PanelWritten(std::size_t i);
  mutable std::vector<TickMeasurement> measurements_;
  // The stations' tick figures, by station, in one array: a snapshot copies it whole.
  std::vector<TickFigures> tick_figures_;
  TickHistogram tick_durations_;  // every station's ticks
  // The stations that may have changed since the last snapshot, each once.
  mutable std::vector<std::size_t> marked_;
  mutable std::vector<bool> is_marked_;
  std::vector<std::uint64_t> panel_writes_;      // by station: its panel's writes so far
  mutable StationList last_stations_;            // the views of the last snapshot
  mutable std::uint64_t last_link_changes_ = 0;  // link_->changes then
  mutable std::vector<PlcScans> last_plcs_;      // the PLCs' links then
  mutable bool no_plcs_ = false;                 // none then: no view looks for its PLC
  std::unique_ptr<StatusServer> http_;
  QTimer snapshot_timer_;  // single shot: the next snapshot for the endpoint
  std::chrono::steady_clock::time_point last_snapshot_{};  // when it was last built
  bool ready_ = false;                                     // READY=1 has gone out
  std::chrono::steady_clock::time_point last_watchdog_{};
  std::chrono::steady_clock::time_point last_links_shown_{};

  Options options_;
  bool headless_;
  std::unique_ptr<sim::SimWorld> world_;
  std::shared_ptr<qt::FileLanguageKit> kit_;
  std::shared_ptr<qt::QtEventPump> pump_;
  std::shared_ptr<CommServer> server_;  // none: the simulation's
  std::shared_ptr<EventPump> server_pump_;
  std::shared_ptr<MqttLinkState> link_;  // none without MQTT
  std::unique_ptr<SimDriver> driver_;
  PanelsFactory make_panels_;
  std::shared_ptr<Panels> panels_;  // from Start to Stop
  std::vector<std::unique_ptr<QVL>> controls_;
  std::vector<std::shared_ptr<std::size_t>> slots_;  // each station's index, for its tick pump
  Platform platform_;                                // what the stations share, from Start on
  // STATUS= for systemd when it changed: how many stations show a green lamp.
  void NotifyConnected();
  std::string last_status_;
  QTimer print_timer_;
  // Each station's status line from its name to its error line, as last put together, and
  // its panel's count of writes then (panel_writes_): a line is put together again only
  // after a write to its panel. `lamp` and `error_line` are where those stand in `text`.
  struct StatusLineText {
    std::uint64_t panel_writes = ~std::uint64_t{0};
    std::string text;
    std::uint32_t lamp = 0, lamp_size = 0, error_line = 0, error_line_size = 0;
  };
  const StatusLineText& StatusLineOf(std::size_t i) const;
  mutable std::vector<StatusLineText> status_texts_;
  StatusLineGate gate_;       // which status lines print_timer_ writes
  std::string status_block_;  // kept: its room serves every second
  bool stopped_ = false;
  std::map<std::string, bool> links_up_;  // each PLC link as NoteLinks last told of it
};

// The server session's field of a status line: " server=connected", " server=connecting"
// before it is first looked at, else " server=\"not connected since HH:MM:SS: cause\"".
std::string SessionField(const MqttLinkState& link);

// A count with its thousands set apart by blanks, as systemctl status shows it: "10 000".
std::string Grouped(std::size_t number);

}  // namespace quorvel::station
