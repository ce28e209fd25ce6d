#include "host/host.h"

#include <systemd/sd-daemon.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QTime>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "base/ole_time.h"
#include "config/places.h"
#include "cycle_timer_wheel.h"
#include "file_language_kit.h"
#include "host/log_folder.h"
#include "model/qvl.h"
#include "model/widgets.h"
#include "panel_widget.h"
#include "panels/headless_panel.h"
#include "panels/station_window.h"
#include "posix.h"
#include "qt_error_service.h"
#include "qt_event_pump.h"
#include "settings/m_global.h"
#include "sim/sim_driver.h"
#include "sim_world.h"

namespace quorvel::station {

namespace {

// The folders as main has chosen them (places.h), or as a caller named them.
std::filesystem::path LanguagesFolder(const Options& o) {
  if (!o.languages.empty()) return o.languages;
  return station::LanguagesFolder(o.languages, ReadEnvironment());
}

std::filesystem::path ComponentFolder(const Options& o) {
  if (!o.dir.empty()) return o.dir;
  return station::ComponentFolder(o.dir, ReadEnvironment());
}

void Print(const std::string& line) { std::cout << line << std::endl; }

// The simulation's lines: with many stations hundreds a second, so they go out together when
// the event loop next has its turn, not in a write each.
void PrintSim(const std::string& line) {
  static bool scheduled = false;
  std::cout << line << '\n';
  if (QCoreApplication::instance() == nullptr) {
    std::cout.flush();
  } else if (!scheduled) {
    scheduled = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
      scheduled = false;
      std::cout.flush();
    });
  }
}

// A timer's interval; the command line holds seconds to at most a week, which fit.
// The least time between two snapshots for the status endpoint.
constexpr int kSnapshotGap = 100;

int Milliseconds(double seconds) { return static_cast<int>(std::lround(seconds * 1000)); }

// A station's pump: the host's, and a call at the end of the station's outermost tick. The
// ticks of other stations that waited for a running one run in its TickEnds, each ending
// on its own station's pump.
class TickPump : public EventPump {
 public:
  TickPump(std::shared_ptr<EventPump> inner, std::function<void()> end)
      : inner_(std::move(inner)), end_(std::move(end)) {}
  void DoEvents() override { inner_->DoEvents(); }
  void TickBegins() override {
    ++depth_;
    inner_->TickBegins();
  }
  void TickEnds() override {
    inner_->TickEnds();
    if (--depth_ > 0) return;
    try {
      end_();
    } catch (...) {  // the measurement is the host's own; nothing of it reaches the tick
    }
  }

 private:
  std::shared_ptr<EventPump> inner_;
  std::function<void()> end_;
  int depth_ = 0;
};

// A label port that counts its control's writes, so that a snapshot reads the line again
// only after one.
class CountingLabel : public Label {
 public:
  CountingLabel(std::shared_ptr<Label> inner, std::shared_ptr<std::uint64_t> written)
      : inner_(std::move(inner)), written_(std::move(written)) {}
  std::string TextOff() const override { return inner_->TextOff(); }
  void SetTextOff(const std::string& text) override {
    ++*written_;
    inner_->SetTextOff(text);
  }
  void SetText(const std::string& text) override {
    ++*written_;
    inner_->SetText(text);
  }

 private:
  std::shared_ptr<Label> inner_;
  std::shared_ptr<std::uint64_t> written_;
};

// The ports of a panel with its communication and error lines counted in `written`.
Panel Counted(Panel p, const std::shared_ptr<std::uint64_t>& written) {
  p.KommText = std::make_shared<CountingLabel>(p.KommText, written);
  p.FehlerText = std::make_shared<CountingLabel>(p.FehlerText, written);
  return p;
}

double UnixTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ColourName(std::uint32_t colour) {
  switch (colour) {
    case kSchwarz:
      return "black";
    case kGruen:
      return "green";
    case kGelb:
      return "yellow";
    case kDunkelrot:
      return "dark-red";
    case kRot:
      return "red";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "&H%08X", colour);
      return text;
    }
  }
}

Host::Host(const Options& options, bool headless)
    : options_(options),
      headless_(headless),
      widgets_(Widgets(options, headless)),
      kit_(std::make_shared<qt::FileLanguageKit>()),
      pump_(std::make_shared<qt::QtEventPump>()) {
  const std::filesystem::path dir = ComponentFolder(options_);
  // The component folder is created, so the settings file and the logs have a place.
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::create_directories(dir, ec) && ec) {
    std::cerr << "quorvel-station: cannot create " << dir.string() << ": " << ec.message()
              << std::endl;
  }
  world_ = std::make_unique<sim::SimWorld>(dir);
  driver_ = std::make_unique<SimDriver>(*world_, StationsOrDefault(options_), PrintSim);
  pump_->Attach(world_->pump);
  // The endpoint's snapshot is built at most every kSnapshotGap, not at every tick:
  // with many stations a snapshot at each of their ticks would cost the stations squared
  // each second.
  snapshot_timer_.setSingleShot(true);
  connect(&snapshot_timer_, &QTimer::timeout, this, [this] { Publish(); });
  if (options_.viewer.empty()) options_.viewer = {"xdg-open"};
}

Host::~Host() { Stop(); }

void Host::UseServer(std::shared_ptr<CommServer> server, std::shared_ptr<EventPump> pump) {
  server_ = std::move(server);
  server_pump_ = std::move(pump);
  pump_->Attach(server_pump_);
  driver_->SetServerSimulated(false);
}

bool Host::LoadLanguages() {
  std::string error;
  const std::filesystem::path folder = LanguagesFolder(options_);
  if (!kit_->LoadFolder(folder, error)) {
    std::cerr << "quorvel-station: " << error << "; the panels show the language keys" << std::endl;
  }
  if (options_.language.empty()) {
    // The user's language when there is a table for it, else English, else the first.
    std::vector<std::string> codes;
    for (const auto& language : kit_->Languages()) codes.push_back(language.code);
    kit_->SetLanguage(StartLanguage(SystemLanguages(), codes));
  } else if (!kit_->SetLanguage(options_.language)) {
    std::cerr << "quorvel-station: no language table " << options_.language << " in "
              << folder.string() << std::endl;
    return false;
  }
  return true;
}

void Host::Start(const std::function<bool()>& should_stop) {
  const auto stop_now = [&] { return should_stop && should_stop(); };
  if (widgets_) window_ = std::make_unique<StationWindow>(kit_, *driver_);
  // The process's error-message service: the window's status area (if any) and standard
  // error.
  QPointer<StationWindow> window(window_.get());
  MGlobal::SetErrorServiceFactory([window]() -> std::shared_ptr<ErrorMessageService> {
    return std::make_shared<qt::QtErrorService>([window](const QString& line) {
      if (window) window->ShowReport(line);
    });
  });
  // The controller variables come from the simulated world (its factory stays).

  driver_->Prepare();
  const std::filesystem::path dir = ComponentFolder(options_);
  Platform platform;
  platform.clock = std::make_shared<posix::SystemClock>();
  platform.server = server_ ? server_ : world_->server;
  platform.message_box = std::make_shared<qt::QtMessageBox>(window_.get(), !headless_);
  platform.launcher = std::make_shared<posix::SpawnLauncher>();
  platform.location = std::make_shared<posix::ExecutableLocation>(dir);
  platform.viewer = options_.viewer;

  for (std::size_t i = 0; i < driver_->stations().size(); ++i) {
    if (stop_now()) return;
    const std::shared_ptr<std::uint64_t> lines = measurements_.emplace_back().lines_written;
    if (widgets_) {
      qt::PanelWidget* panel = window_->AddPanel();
      panels_.emplace_back(panel);
      controls_.push_back(
          std::make_unique<QVL>(StationPlatform(platform, i), Counted(panel->Ports(), lines)));
      panel->Attach(controls_.back().get());
    } else {
      if (!wheel_) wheel_ = std::make_unique<qt::CycleTimerWheel>();
      headless_panels_.push_back(std::make_unique<HeadlessPanel>(kit_, *wheel_));
      controls_.push_back(std::make_unique<QVL>(StationPlatform(platform, i),
                                                Counted(headless_panels_.back()->Ports(), lines)));
      headless_panels_.back()->Attach(controls_.back().get());
    }
  }
  if (window_) window_->show();
  // No cycle ticks until every station's Init has run: the turns of an Init's first tick
  // would otherwise run the ticks of the stations started before it, inside it, and the
  // start-up would grow with the stations squared. Released however Start ends; the ticks
  // that came due meanwhile run once each from the event loop.
  struct Held {
    Held() { qt::QtEventPump::HoldTicks(); }
    ~Held() { qt::QtEventPump::ReleaseTicks(); }
  } held;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (stop_now()) return;
    StationArg s = driver_->stations()[i];
    controls_[i]->Init(s.number, s.machine, s.mb, kWahr);
  }
  // The component loses its log lines silently; the host names a folder it cannot write.
  std::vector<std::string> log_folders;
  for (const auto& control : controls_) log_folders.push_back(control->Instanz().LogfilePath);
  for (const std::string& warning : LogFolderWarnings(log_folders)) {
    std::cerr << "quorvel-station: " << warning << std::endl;
  }
  driver_->Start();

  driver_->ScheduleFaults(options_.faults);
  // For the tests of the endpoint and the watchdog: the thread is held as a hung handler
  // would hold it.
  for (const FaultArg& f : options_.faults) {
    if (f.kind != FaultKind::Stall || !f.until) continue;
    const double duration = *f.until - f.from;
    QTimer::singleShot(Milliseconds(f.from), Qt::PreciseTimer, this, [duration] {
      Print("host: user-interface thread held for " + std::to_string(duration) + " s");
      std::this_thread::sleep_for(std::chrono::duration<double>(duration));
      Print("host: user-interface thread free again");
    });
  }
  // Every station's Init has run: systemd may count the service as started.
  sd_notify(0, "READY=1");
  ready_ = true;
  // The intervals between a station's ticks count from here: until now the start held them.
  const auto ready = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Measure(i, ready);
    if (measurements_[i].ticks > 0) measurements_[i].time_point = ready;
  }
  Publish();
  if (headless_) {
    print_timer_.setInterval(1000);
    connect(&print_timer_, &QTimer::timeout, this, [this] {
      // One write for all stations' lines: a flush per line costs a system call each.
      status_block_.clear();
      AppendStatusLines(status_block_);
      std::cout << status_block_ << std::flush;
    });
    print_timer_.start();
  }
  if (!options_.screenshot.empty()) {
    const double from = options_.after.value_or(5.0);
    QTimer::singleShot(Milliseconds(from), this, [this] { Screenshot(); });
  } else if (options_.after) {
    QTimer::singleShot(Milliseconds(*options_.after), QCoreApplication::instance(),
                       &QCoreApplication::quit);
  }
}

void Host::Screenshot() {
  const QPixmap snapshot = window_->grab();
  if (snapshot.save(QString::fromStdString(options_.screenshot), "PNG")) {
    Print("screenshot saved to " + options_.screenshot);
  } else {
    std::cerr << "quorvel-station: cannot save the screenshot to " << options_.screenshot
              << std::endl;
    QCoreApplication::exit(1);
    return;
  }
  QCoreApplication::quit();
}

std::vector<std::string> Host::StatusLines() const {
  std::string block;
  AppendStatusLines(block);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < block.size();) {
    const std::size_t end = block.find('\n', start);
    lines.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void Host::AppendStatusLines(std::string& block) const {
  const std::string time_point = QTime::currentTime().toString("HH:mm:ss").toStdString();
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const Panel& p = controls_[i]->panel();
    block.append(time_point)
        .append(" ")
        .append(controls_[i]->Instanz().InstanzName)
        .append(" lamp=");
    block.append(ColourName(p.ShapeKomm->FillColor()));
    block.append(" komm=\"").append(p.KommText->TextOff()).append("\" fehler=\"");
    block.append(p.FehlerText->TextOff()).append("\"\n");
  }
}

bool Host::StartHttp(std::string& error) {
  if (options_.http.empty()) return true;
  std::string address;
  std::uint16_t port = 0;
  if (!HttpAddress(options_.http, address, port)) {
    error = "--http " + options_.http + ": not a numeric ADDRESS:PORT";
    return false;
  }
  auto server = std::make_unique<StatusServer>();
  if (!server->Listen(address, port, error)) {
    error = "--http " + options_.http + ": " + error;
    return false;
  }
  http_ = std::move(server);
  const bool v6 = address.find(':') != std::string::npos;
  std::cerr << "quorvel-station: status endpoint http://" << (v6 ? "[" + address + "]" : address)
            << ":" << http_->Port() << "/status" << std::endl;
  return true;
}

Platform Host::StationPlatform(const Platform& shared, std::size_t i) {
  Platform p = shared;
  p.pump = std::make_shared<TickPump>(pump_, [this, i] { TickEnded(i); });
  return p;
}

void Host::Measure(std::size_t i, std::chrono::steady_clock::time_point now) {
  if (i >= controls_.size() || i >= measurements_.size()) return;
  const Kennzahlen& k = controls_[i]->kennzahlen();
  TickMeasurement& m = measurements_[i];
  if (k.Takte == m.ticks) return;
  m.duration.Observe(k.LetzteTaktDauer);
  if (m.ticks > 0) {
    m.longest_gap =
        std::max(m.longest_gap, std::chrono::duration<double>(now - m.time_point).count());
  }
  m.ticks = k.Takte;
  m.time_point = now;
  m.unix_time = UnixTime();
}

void Host::TickEnded(std::size_t i) {
  const auto now = std::chrono::steady_clock::now();
  Measure(i, now);
  if (!ready_) return;
  // A snapshot at once when the last is older than kSnapshotGap, else one when it is
  // that old: the endpoint follows every change within that time, and many stations' ticks
  // share their snapshots.
  if (http_ && !snapshot_timer_.isActive()) {
    const auto gap = std::chrono::milliseconds(kSnapshotGap);
    const auto age = now - last_snapshot_;
    if (age >= gap) {
      Publish();
    } else {
      snapshot_timer_.start(
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(gap - age).count()));
    }
  }
  // A sign of life for systemd's watchdog, at most once a second.
  if (now - last_watchdog_ >= std::chrono::seconds(1)) {
    last_watchdog_ = now;
    sd_notify(0, "WATCHDOG=1");
  }
}

void Host::Publish() {
  last_snapshot_ = std::chrono::steady_clock::now();
  if (http_) http_->Publish(TakeSnapshot());
}

// Each station's piece is built again only when the station has changed since: most of
// the stations tick once a second, the snapshots come ten times as often.
std::shared_ptr<const Snapshot> Host::TakeSnapshot() const {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->published_at = std::chrono::steady_clock::now();
  snapshot->deepest_nesting = qt::QtEventPump::DeepestNesting();
  const std::size_t n = std::min(controls_.size(), measurements_.size());
  snapshot->stations.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TickMeasurement& m = measurements_[i];
    if (!m.snapshot || !MatchesView(i)) m.snapshot = BuildView(i);
    snapshot->stations.push_back(m.snapshot);
  }
  return snapshot;
}

bool Host::MatchesView(std::size_t i) const {
  const QVL& q = *controls_[i];
  const TickMeasurement& m = measurements_[i];
  const StationView& s = *m.snapshot;
  const InstanzDaten& d = q.Instanz();
  const Kennzahlen& k = q.kennzahlen();
  const Kennzahlen& b = m.view_figures;
  // The lines count their writes; the tick figures change with the ticks.
  return *m.lines_written == m.view_lines && m.ticks == m.view_ticks &&
         q.panel().ShapeKomm->FillColor() == m.view_lamp && d.Schritt == s.step &&
         d.Zustand == s.state && q.Station().Status == s.status && q.Station().Nummer == s.number &&
         k.SaetzeZurSteuerung == b.SaetzeZurSteuerung && k.SaetzeZumServer == b.SaetzeZumServer &&
         k.Fehlermeldungen == b.Fehlermeldungen && k.Verbindungsversuche == b.Verbindungsversuche &&
         k.Takte == b.Takte && d.FehlerZeileText.empty() == s.error_time.empty() &&
         d.FehlerZeileZeit == m.view_error_time;
}

std::shared_ptr<const StationView> Host::BuildView(std::size_t i) const {
  const QVL& q = *controls_[i];
  TickMeasurement& m = measurements_[i];
  const InstanzDaten& d = q.Instanz();
  const Panel& p = q.panel();
  const Kennzahlen& k = q.kennzahlen();
  m.view_lines = *m.lines_written;
  m.view_ticks = m.ticks;
  m.view_lamp = p.ShapeKomm->FillColor();
  m.view_error_time = d.FehlerZeileZeit;
  m.view_figures = k;
  auto s = std::make_shared<StationView>();
  s->instance = d.InstanzName;
  s->designation = q.Station().MaschinenBezeichnung;
  s->number = q.Station().Nummer;
  s->step = d.Schritt;
  s->state = d.Zustand;
  s->status = q.Station().Status;
  s->lamp = ColourName(m.view_lamp);
  s->comm_line = p.KommText->TextOff();
  s->error_line = p.FehlerText->TextOff();
  if (!d.FehlerZeileText.empty()) s->error_time = ZeitText(d.FehlerZeileZeit);
  s->records_to_controller = k.SaetzeZurSteuerung;
  s->records_to_server = k.SaetzeZumServer;
  s->failures_reported = k.Fehlermeldungen;
  s->connection_attempts = k.Verbindungsversuche;
  s->ticks = k.Takte;
  s->last_tick = m.unix_time;
  s->longest_gap = m.longest_gap;
  s->tick_duration = m.duration;
  s->log_file = d.LogfileName;
  return s;
}

void Host::Stop() {
  if (stopped_) return;
  stopped_ = true;
  sd_notify(0, "STOPPING=1");
  http_.reset();  // no request reads the controls from here on
  snapshot_timer_.stop();
  print_timer_.stop();
  driver_->ReportStatusWrites(true);  // the teardown's status 0 for each controller
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Flag value = kWahr;
    controls_[i]->Terminate(value);
    if (i < panels_.size() && panels_[i]) panels_[i]->Attach(nullptr);
    if (i < headless_panels_.size()) headless_panels_[i]->Attach(nullptr);
  }
  driver_->ReportStatusWrites(false);
  controls_.clear();
  headless_panels_.clear();
  server_.reset();  // the broker session ends with the last station's objects
  window_.reset();
  driver_.reset();
  world_.reset();
  std::cerr << "quorvel-station: deepest event-pump nesting " << qt::QtEventPump::DeepestNesting()
            << std::endl;
}

}  // namespace quorvel::station
