#include "host/host.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTime>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "base/fehler.h"
#include "base/ole_time.h"
#include "base/text.h"
#include "config/places.h"
#include "dashboard/access.h"
#include "dashboard/resources.h"
#include "display/log.h"
#include "file_language_kit.h"
#include "host/counting_label.h"
#include "host/log_folder.h"
#include "host/tick_pump.h"
#include "host/tick_timing.h"
#include "model/qvl.h"
#include "model/widgets.h"
#include "panels/colour_name.h"
#include "posix.h"
#include "qt_error_service.h"
#include "qt_event_pump.h"
#include "service/journal.h"
#include "service/notify.h"
#include "settings/m_global.h"
#include "sim/sim_driver.h"
#include "sim/sim_print.h"
#include "sim_world.h"
#include "transports/modbus.h"

namespace quorvel::station {

namespace {

// The host's error-message service, which also tells the host each report's description.
class NotingErrorService : public ErrorMessageService {
 public:
  NotingErrorService(std::shared_ptr<ErrorMessageService> inner,
                     std::function<void(const std::string&)> note)
      : inner_(std::move(inner)), note_(std::move(note)) {}
  void ErrMessage(double& nummer, std::string& beschreibung, std::string& quelle, std::string text,
                  bool neu) override {
    note_(beschreibung);
    inner_->ErrMessage(nummer, beschreibung, quelle, std::move(text), neu);
  }

 private:
  std::shared_ptr<ErrorMessageService> inner_;
  std::function<void(const std::string&)> note_;
};

// A failure's description as the views show it: at most 200 characters.
constexpr std::size_t kFailureCharacters = 200;

}  // namespace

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

// The least time between two snapshots for the status endpoint, in milliseconds.
constexpr int kSnapshotGap = 100;

// A timer's interval; the command line holds seconds to at most a week, which fit.
int Milliseconds(double seconds) { return static_cast<int>(std::lround(seconds * 1000)); }

}  // namespace

Host::Host(const Options& options, bool headless, PanelsFactory make_panels)
    : options_(options),
      headless_(headless),
      kit_(std::make_shared<qt::FileLanguageKit>()),
      pump_(std::make_shared<qt::QtEventPump>()),
      make_panels_(std::move(make_panels)),
      gate_([&] {
        station::StatusLines lines = station::StatusLines::EverySecond;  // also when not given
        ParseStatusLines(options.status_lines, lines);
        return lines;
      }()) {
  const std::filesystem::path dir = ComponentFolder(options_);
  // The component folder is created, so the settings file and the logs have a place.
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::create_directories(dir, ec) && ec) {
    std::cerr << "quorvel-station: cannot create " << dir.string() << ": " << ec.message()
              << std::endl;
  }
  world_ = std::make_unique<sim::SimWorld>(dir);
  // The simulation's lines come with the status lines of every second only: with a line per
  // station when it changes (the journal) they would be most of what is written.
  const bool every_second = gate_.lines() == station::StatusLines::EverySecond;
  driver_ = std::make_unique<SimDriver>(
      *world_, StationsOrDefault(options_),
      every_second ? std::function<void(const std::string&)>(PrintSim) : [](const std::string&) {});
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
    std::cerr << Tag(Priority::Error) << "quorvel-station: no language table " << options_.language
              << " in " << folder.string() << std::endl;
    return false;
  }
  return true;
}

void Host::Start(const std::function<bool()>& should_stop) {
  const auto stop_now = [&] { return should_stop && should_stop(); };
  panels_ = make_panels_(kit_, *driver_);
  // The process's error-message service: the window's status area (if any) and standard
  // error.
  std::weak_ptr<Panels> panels = panels_;
  MGlobal::SetErrorServiceFactory([this, panels]() -> std::shared_ptr<ErrorMessageService> {
    return std::make_shared<NotingErrorService>(
        std::make_shared<qt::QtErrorService>([panels](const QString& line) {
          if (const std::shared_ptr<Panels> p = panels.lock()) p->ShowReport(line);
        }),
        [this](const std::string& description) { NoteFailure(description); });
  });
  // The controller variables come from the simulated world, or from the access a controller
  // transport has set (its factory stays).

  driver_->Prepare();
  const std::filesystem::path dir = ComponentFolder(options_);
  Platform& platform = platform_;
  platform.clock = std::make_shared<posix::SystemClock>();
  platform.server = server_ ? server_ : world_->server;
  platform.message_box = panels_->MessageBoxPort();
  platform.launcher = std::make_shared<posix::SpawnLauncher>();
  platform.location = std::make_shared<posix::ExecutableLocation>(dir);
  platform.viewer = options_.viewer;

  // Room for every station at once: grown by doubling, the lists would hold up to twice what
  // they need, and each growth would move every station's figures.
  measurements_.reserve(driver_->stations().size());
  tick_figures_.reserve(driver_->stations().size());
  controls_.reserve(driver_->stations().size());
  for (std::size_t i = 0; i < driver_->stations().size(); ++i) {
    if (stop_now()) return;
    MakeControl(i);
  }
  panels_->Show();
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
  WarnAboutFiles(0);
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
  NotifyReady();
  ready_ = true;
  NotifyConnected();
  // The intervals between a station's ticks count from here: until now the start held them.
  const auto ready = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Measure(i, ready);
    if (tick_figures_[i].ticks > 0) measurements_[i].last_end = ready;
  }
  Publish();
  if (headless_ && gate_.lines() != station::StatusLines::Off) {
    print_timer_.setInterval(1000);
    connect(&print_timer_, &QTimer::timeout, this, [this] {
      // One write for many stations' lines (a flush per line costs a system call each), at
      // most some kStatusSpill bytes held at once.
      status_block_.clear();
      if (link_) RefreshSession(*link_, UnixTime());
      bool written = false;
      AppendStatusLines(status_block_, &gate_, [&written](std::string& block) {
        std::cout << block;
        block.clear();
        written = true;
      });
      if (!status_block_.empty() || written) std::cout << status_block_ << std::flush;
    });
    print_timer_.start();
  }
  if (!options_.screenshot.empty()) {
    const double from = options_.after.value_or(5.0);
    QTimer::singleShot(Milliseconds(from), this, [this] { Screenshot(); });
  } else if (options_.after) {
    // The end of the run stops the stations' ticks first, so that it comes at any load.
    QTimer::singleShot(Milliseconds(*options_.after), QCoreApplication::instance(), [] {
      qt::QtEventPump::SetStopping(true);
      QCoreApplication::quit();
    });
  }
}

void Host::MakeControl(std::size_t i) {
  const std::shared_ptr<std::uint64_t> lines = measurements_.emplace_back().lines_written;
  tick_figures_.emplace_back();
  Platform station = StationPlatform(platform_, i);
  // The panel's writes are told by the station's slot, which follows it when a reload moves
  // it up.
  const std::shared_ptr<std::size_t> slot = slots_.back();
  controls_.push_back(std::make_unique<QVL>(
      std::move(station), Counted(panels_->Add(), lines, [this, slot] { PanelWritten(*slot); })));
  panels_->Attach(i, controls_.back().get());
}

void Host::WarnAboutFiles(std::size_t from) const {
  // The component loses its log lines silently; the host names a folder it cannot write.
  std::vector<std::string> log_folders;
  for (std::size_t i = from; i < controls_.size(); ++i) {
    log_folders.push_back(controls_[i]->Instanz().LogfilePath);
  }
  for (const std::string& warning : LogFolderWarnings(log_folders)) {
    std::cerr << "quorvel-station: " << warning << std::endl;
  }
  // It refuses a settings file or a log that is no regular file without a word as well (the
  // settings file once, at the start).
  std::vector<std::string> logs;
  for (std::size_t i = from; i < controls_.size(); ++i) {
    logs.push_back(controls_[i]->Instanz().LogfileName);
  }
  const std::string settings =
      from == 0 && !controls_.empty() ? controls_.front()->SettingsFile() : "";
  for (const std::string& warning : FileWarnings(settings, logs)) {
    std::cerr << "quorvel-station: " << warning << std::endl;
  }
}

void Host::Screenshot() {
  if (panels_ && panels_->Screenshot(options_.screenshot)) {
    Print("screenshot saved to " + options_.screenshot);
  } else {
    std::cerr << Tag(Priority::Error) << "quorvel-station: cannot save the screenshot to "
              << options_.screenshot << std::endl;
    QCoreApplication::exit(1);
    return;
  }
  QCoreApplication::quit();
}

std::string Grouped(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ' ');
  return digits;
}

void Host::NotifyConnected() {
  std::size_t connected = 0;
  for (const auto& control : controls_) {
    if (control->panel().ShapeKomm->FillColor() == kGruen) ++connected;
  }
  std::string status = Grouped(connected) + " of " + Grouped(controls_.size()) +
                       (controls_.size() == 1 ? " station" : " stations") + " connected";
  // Only a change goes out: systemctl status shows the last one.
  if (status == last_status_) return;
  last_status_ = std::move(status);
  NotifyStatus(last_status_);
}

std::string SessionField(const MqttLinkState& link) {
  if (link.since <= 0) return " server=connecting";
  if (link.connected) return " server=connected";
  const QDateTime since = QDateTime::fromMSecsSinceEpoch(std::llround(link.since * 1000));
  std::string field = " server=\"not connected since " + since.toString("HH:mm:ss").toStdString();
  if (!link.session_error.empty()) field += ": " + link.session_error;
  return field + "\"";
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

const Host::StatusLineText& Host::StatusLineOf(std::size_t i) const {
  if (status_texts_.size() < controls_.size()) status_texts_.resize(controls_.size());
  StatusLineText& t = status_texts_[i];
  // A reload that removes a station removes its line with its count of writes.
  const std::uint64_t writes = i < panel_writes_.size() ? panel_writes_[i] : 0;
  if (t.panel_writes == writes) return t;
  const Panel& p = controls_[i]->panel();
  t.panel_writes = writes;
  t.text.assign(" ").append(controls_[i]->Instanz().InstanzName).append(" lamp=");
  t.lamp = static_cast<std::uint32_t>(t.text.size());
  t.text.append(ColourName(p.ShapeKomm->FillColor()));
  t.lamp_size = static_cast<std::uint32_t>(t.text.size()) - t.lamp;
  t.text.append(" komm=\"").append(p.KommText->TextOff()).append("\" fehler=\"");
  t.error_line = static_cast<std::uint32_t>(t.text.size());
  t.text.append(p.FehlerText->TextOff());
  t.error_line_size = static_cast<std::uint32_t>(t.text.size()) - t.error_line;
  t.text.append("\"");
  return t;
}

void Host::AppendStatusLines(std::string& block, StatusLineGate* gate,
                             const std::function<void(std::string&)>& spill) const {
  const std::string time_point = QTime::currentTime().toString("HH:mm:ss").toStdString();
  const bool journal = CurrentLogFormat() == LogFormat::Journal;
  // With MQTT: the process's one session with its broker, the same on every station's line.
  const std::string session = link_ ? SessionField(*link_) : std::string();
  // Without a PLC link no station has a controller to show: none is looked up.
  const bool plcs = !PlcScanViews().empty();
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const StatusLineText& t = StatusLineOf(i);
    const std::string_view text(t.text);
    const std::string_view error_line = text.substr(t.error_line, t.error_line_size);
    // Every second every line is due: the gate is asked only when it chooses.
    if (gate != nullptr && gate->lines() != station::StatusLines::EverySecond &&
        !gate->Due(controls_[i]->Instanz().InstanzName, text.substr(t.lamp, t.lamp_size),
                   error_line)) {
      continue;
    }
    // For the journal a station that shows an error is a warning.
    if (journal) block.append(error_line.empty() ? "<6>" : "<4>");
    block.append(time_point).append(text);
    // With a real PLC: its link, up, or down since when and why.
    const ControllerState c =
        plcs ? ControllerOf(controls_[i]->Instanz().VarZustand) : ControllerState{};
    if (!c.plc.empty()) {
      block.append(" controller=");
      if (c.up) {
        block.append("up");
      } else {
        const QDateTime since = QDateTime::fromMSecsSinceEpoch(std::llround(c.since * 1000));
        block.append("\"down since ")
            .append(since.toString("HH:mm:ss").toStdString())
            .append(": ")
            .append(c.last_error)
            .append("\"");
      }
    }
    block.append(session);
    block.append("\n");
    if (spill && block.size() >= kStatusSpill) spill(block);
  }
}

bool Host::StartHttp(std::string& error, const std::string& token) {
  if (options_.http.empty()) return true;
  std::string address;
  std::uint16_t port = 0;
  if (!HttpAddress(options_.http, address, port)) {
    error = "--http " + options_.http + ": not a numeric ADDRESS:PORT";
    return false;
  }
  auto server = std::make_unique<StatusServer>();
  server->Dashboard().SetToken(token);
  std::vector<dashboard::Table> tables;
  for (const auto& language : kit_->Languages()) {
    tables.push_back({language.code, language.name, language.texts});
  }
  server->Dashboard().SetTexts(dashboard::TextsJson(kit_->CurrentCode(), tables));
  if (!server->Listen(address, port, error)) {
    error = "--http " + options_.http + ": " + error;
    return false;
  }
  http_ = std::move(server);
  const bool v6 = address.find(':') != std::string::npos;
  std::cerr << Tag(Priority::Notice) << "quorvel-station: status endpoint http://"
            << (v6 ? "[" + address + "]" : address) << ":" << http_->Port() << "/status"
            << std::endl;
  if (token.empty() && !dashboard::IsLoopback(address)) {
    std::cerr << Tag(Priority::Warning)
              << "quorvel-station: warning: the status endpoint and its dashboard on " << address
              << " can be read from the network by anyone; give --http-token-file" << std::endl;
  }
  return true;
}

Platform Host::StationPlatform(const Platform& shared, std::size_t i) {
  Platform p = shared;
  if (slots_.size() > i) slots_.resize(i);  // left by a station whose making failed
  std::shared_ptr<std::size_t> slot = slots_.emplace_back(std::make_shared<std::size_t>(i));
  p.pump = std::make_shared<TickPump>(
      pump_, [this, slot](std::chrono::steady_clock::time_point ended, double seconds) {
        TickEnded(*slot, ended, seconds);
      });
  return p;
}

void Host::Measure(std::size_t i, std::chrono::steady_clock::time_point now) {
  if (i >= controls_.size() || i >= measurements_.size() || i >= tick_figures_.size()) return;
  measurements_[i].Measure(controls_[i]->kennzahlen(), now, tick_figures_[i], tick_durations_);
}

void Host::TickEnded(std::size_t i, std::chrono::steady_clock::time_point now, double seconds) {
  if (i < measurements_.size()) measurements_[i].last_duration = seconds;
  Measure(i, now);
  MarkChanged(i);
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
  // A sign of life for systemd's watchdog, at most once a second; a PLC's outage told then
  // also without an endpoint (whose snapshots tell it otherwise).
  if (now - last_watchdog_ >= std::chrono::seconds(1)) {
    last_watchdog_ = now;
    NotifyWatchdog();
    NotifyConnected();
    NoteLinks();
    // The window's status area follows the links with or without the endpoint, whose
    // snapshots tell it as well.
    ShowControllerLinks();
  }
}

void Host::NoteLinks() {
  for (const PlcScans& p : PlcScanViews()) {
    if (!p.tried) continue;
    const auto [it, added] = links_up_.emplace(p.plc, p.up);
    if (added ? p.up : it->second == p.up) continue;
    it->second = p.up;
    const std::string line =
        p.up ? "PLC " + p.plc + " answers again" : "PLC " + p.plc + " is down: " + p.last_error;
    std::cerr << "quorvel-station: " << line << std::endl;
    if (panels_) panels_->ShowReport(QString::fromStdString(line));
  }
}

void Host::NotifyRecords(const std::function<bool(const std::string& variable)>& on_plc) {
  if (stopped_) return;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const std::unique_ptr<QVL>& control = controls_[i];
    if (!control) continue;
    const QVL& q = *control;
    for (int k = 1; k <= q.Instanz().AnzahlKanaele && k <= 5; ++k) {
      if (on_plc(q.Kanaele()(k).VarDatazs)) {
        control->KMX_ObjDataAccess_Notify(q.Kanaele()(k).ItemToPlc);
        MarkChanged(i);
      }
    }
  }
}

void Host::UseMqttLink(std::shared_ptr<MqttLinkState> link) {
  if (link) {
    link->report = [this](const std::string& instance, const std::string& text, bool counted) {
      ReportRecord(instance, text, counted);
    };
  }
  link_ = std::move(link);
}

void Host::ReportRecord(const std::string& instance, const std::string& text, bool counted) {
  // Reported from the event loop, never inside the station's own read that found it, so that
  // it counts among no station's failure reports and the component's procedure runs on
  // undisturbed.
  QTimer::singleShot(0, this, [this, instance, text, counted] {
    // The report goes the way of the component's own, under a tag that names the item.
    const std::string tag = std::string("quorvel-station.") +
                            (counted ? "superseded " : "undecided ") + instance + "\\Data_ToPlc";
    {
      // The host's own report counts among no station's figures, and is not taken for the
      // failure of a station whose call runs meanwhile (when a nested turn runs it).
      Kennzahlen own;
      KennzahlenBereich host_report(own);
      MGlobal::MeldeFehler(kFehlerAnwendung, text, "quorvel-mqtt", tag);
    }
    if (stopped_) return;
    for (std::size_t i = 0; i < controls_.size() && i < measurements_.size(); ++i) {
      if (!controls_[i] || controls_[i]->Instanz().InstanzName != instance) continue;
      // The log writer only reads the record it is handed: a copy serves, and the log-file
      // button it refers to turns red as for any "E" line.
      InstanzDaten record = controls_[i]->Instanz();
      Ox_Modul::SchreibeLogZeile(text, "E", 0, record, tag);
      measurements_[i].last_failure = text.substr(0, ZeichenAnfang(text, kFailureCharacters));
      if (link_) ++link_->changes;  // the station's view shows it at the next snapshot
    }
  });
}

void Host::NoteFailure(const std::string& description) {
  // From Stop on no view is built; the controls are being torn down.
  const Kennzahlen* running = LaufendeKennzahlen();
  if (running == nullptr || stopped_) return;
  for (std::size_t i = 0; i < controls_.size() && i < measurements_.size(); ++i) {
    if (!controls_[i] || &controls_[i]->kennzahlen() != running) continue;
    measurements_[i].last_failure =
        description.substr(0, ZeichenAnfang(description, kFailureCharacters));
    MarkChanged(i);
    return;
  }
}

void Host::ShowControllerLinks() {
  if (!panels_ || !panels_->ShowsControllers()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_links_shown_ < std::chrono::seconds(1)) return;
  last_links_shown_ = now;
  std::vector<ControllerLink> links;
  links.reserve(controls_.size());
  for (const std::unique_ptr<QVL>& control : controls_) {
    if (!control) continue;
    const ControllerState c = ControllerOf(control->Instanz().VarZustand);
    links.push_back({control->Instanz().InstanzName, c.plc, c.up, c.since});
  }
  panels_->ShowControllers(links);
  if (link_) {
    RefreshSession(*link_, UnixTime());
    panels_->ShowServer({link_->broker, link_->connected, link_->since, link_->session_error});
  }
}

void Host::Publish() {
  NoteLinks();
  ShowControllerLinks();
  last_snapshot_ = std::chrono::steady_clock::now();
  if (http_) http_->Publish(TakeSnapshot());
}

std::size_t Host::StationsWanted() const { return driver_ ? driver_->stations().size() : 0; }

void Host::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // What the MQTT link still tells from here on goes to standard error: no event loop runs
  // a report any more.
  if (link_) link_->report = nullptr;
  NotifyStopping();
  http_.reset();  // no request reads the controls from here on
  snapshot_timer_.stop();
  print_timer_.stop();
  driver_->ReportStatusWrites(true);  // the teardown's status 0 for each controller
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Flag value = kWahr;
    controls_[i]->Terminate(value);
    if (panels_) panels_->Attach(i, nullptr);
  }
  driver_->ReportStatusWrites(false);
  controls_.clear();
  server_.reset();  // the broker session ends with the last station's objects
  panels_.reset();
  driver_.reset();
  world_.reset();
  std::cerr << Tag(Priority::Notice) << "quorvel-station: deepest event-pump nesting "
            << qt::QtEventPump::DeepestNesting() << std::endl;
  qt::QtEventPump::SetStopping(false);
}

}  // namespace quorvel::station
