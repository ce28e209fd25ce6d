#include "host.h"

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
#include "cycle_timer_wheel.h"
#include "file_language_kit.h"
#include "headless_panel.h"
#include "log_folder.h"
#include "model/qvl.h"
#include "model/widgets.h"
#include "panel_widget.h"
#include "places.h"
#include "posix.h"
#include "qt_error_service.h"
#include "qt_event_pump.h"
#include "settings/m_global.h"
#include "sim_driver.h"
#include "sim_world.h"
#include "station_window.h"

namespace quorvel::station {

namespace {

// The folders as main has chosen them (places.h), or as a caller named them.
std::filesystem::path LanguagesFolder(const Optionen& o) {
  if (!o.languages.empty()) return o.languages;
  return station::LanguagesFolder(o.languages, ReadEnvironment());
}

std::filesystem::path ComponentFolder(const Optionen& o) {
  if (!o.dir.empty()) return o.dir;
  return station::ComponentFolder(o.dir, ReadEnvironment());
}

void Ausgeben(const std::string& zeile) { std::cout << zeile << std::endl; }

// The simulation's lines: with many stations hundreds a second, so they go out together when
// the event loop next has its turn, not in a write each.
void SimAusgeben(const std::string& zeile) {
  static bool geplant = false;
  std::cout << zeile << '\n';
  if (QCoreApplication::instance() == nullptr) {
    std::cout.flush();
  } else if (!geplant) {
    geplant = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
      geplant = false;
      std::cout.flush();
    });
  }
}

// A timer's interval; the command line holds seconds to at most a week, which fit.
// The least time between two snapshots for the status endpoint.
constexpr int kAufnahmeAbstand = 100;

int Millisekunden(double sekunden) { return static_cast<int>(std::lround(sekunden * 1000)); }

// A station's pump: the host's, and a call at the end of the station's outermost tick. The
// ticks of other stations that waited for a running one run in its TickEnds, each ending
// on its own station's pump.
class TaktPumpe : public EventPump {
 public:
  TaktPumpe(std::shared_ptr<EventPump> innen, std::function<void()> ende)
      : innen_(std::move(innen)), ende_(std::move(ende)) {}
  void DoEvents() override { innen_->DoEvents(); }
  void TickBegins() override {
    ++tiefe_;
    innen_->TickBegins();
  }
  void TickEnds() override {
    innen_->TickEnds();
    if (--tiefe_ > 0) return;
    try {
      ende_();
    } catch (...) {  // the measurement is the host's own; nothing of it reaches the tick
    }
  }

 private:
  std::shared_ptr<EventPump> innen_;
  std::function<void()> ende_;
  int tiefe_ = 0;
};

// A label port that counts its control's writes, so that a snapshot reads the line again
// only after one.
class ZaehlendesLabel : public Label {
 public:
  ZaehlendesLabel(std::shared_ptr<Label> innen, std::shared_ptr<std::uint64_t> geschrieben)
      : innen_(std::move(innen)), geschrieben_(std::move(geschrieben)) {}
  std::string TextOff() const override { return innen_->TextOff(); }
  void SetTextOff(const std::string& text) override {
    ++*geschrieben_;
    innen_->SetTextOff(text);
  }
  void SetText(const std::string& text) override {
    ++*geschrieben_;
    innen_->SetText(text);
  }

 private:
  std::shared_ptr<Label> innen_;
  std::shared_ptr<std::uint64_t> geschrieben_;
};

// The ports of a panel with its communication and error lines counted in `geschrieben`.
Panel Gezaehlt(Panel p, const std::shared_ptr<std::uint64_t>& geschrieben) {
  p.KommText = std::make_shared<ZaehlendesLabel>(p.KommText, geschrieben);
  p.FehlerText = std::make_shared<ZaehlendesLabel>(p.FehlerText, geschrieben);
  return p;
}

double UnixZeit() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string FarbName(std::uint32_t farbe) {
  switch (farbe) {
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
      std::snprintf(text, sizeof text, "&H%08X", farbe);
      return text;
    }
  }
}

Host::Host(const Optionen& optionen, bool headless)
    : optionen_(optionen),
      headless_(headless),
      widgets_(Widgets(optionen, headless)),
      kit_(std::make_shared<qt::FileLanguageKit>()),
      pump_(std::make_shared<qt::QtEventPump>()) {
  const std::filesystem::path dir = ComponentFolder(optionen_);
  // The component folder is created, so the settings file and the logs have a place.
  std::error_code ec;
  if (!dir.empty() && !std::filesystem::create_directories(dir, ec) && ec) {
    std::cerr << "quorvel-station: cannot create " << dir.string() << ": " << ec.message()
              << std::endl;
  }
  world_ = std::make_unique<sim::SimWorld>(dir);
  driver_ = std::make_unique<SimDriver>(*world_, StationsOrDefault(optionen_), SimAusgeben);
  pump_->Attach(world_->pump);
  // The endpoint's snapshot is built at most every kAufnahmeAbstand, not at every tick:
  // with many stations a snapshot at each of their ticks would cost the stations squared
  // each second.
  aufnahme_.setSingleShot(true);
  connect(&aufnahme_, &QTimer::timeout, this, [this] { Veroeffentlichen(); });
  if (optionen_.viewer.empty()) optionen_.viewer = {"xdg-open"};
}

Host::~Host() { Stop(); }

void Host::UseServer(std::shared_ptr<CommServer> server, std::shared_ptr<EventPump> pump) {
  server_ = std::move(server);
  server_pumpe_ = std::move(pump);
  pump_->Attach(server_pumpe_);
  driver_->SetServerSimulated(false);
}

bool Host::LoadLanguages() {
  std::string fehler;
  const std::filesystem::path ordner = LanguagesFolder(optionen_);
  if (!kit_->LoadFolder(ordner, fehler)) {
    std::cerr << "quorvel-station: " << fehler << "; the panels show the language keys"
              << std::endl;
  }
  if (optionen_.language.empty()) {
    // The user's language when there is a table for it, else English, else the first.
    std::vector<std::string> codes;
    for (const auto& sprache : kit_->Languages()) codes.push_back(sprache.code);
    kit_->SetLanguage(StartLanguage(SystemLanguages(), codes));
  } else if (!kit_->SetLanguage(optionen_.language)) {
    std::cerr << "quorvel-station: no language table " << optionen_.language << " in "
              << ordner.string() << std::endl;
    return false;
  }
  return true;
}

void Host::Start(const std::function<bool()>& aufhoeren) {
  const auto halt = [&] { return aufhoeren && aufhoeren(); };
  if (widgets_) window_ = std::make_unique<StationWindow>(kit_, *driver_);
  // The process's error-message service: the window's status area (if any) and standard
  // error.
  QPointer<StationWindow> fenster(window_.get());
  MGlobal::SetErrorServiceFactory([fenster]() -> std::shared_ptr<ErrorMessageService> {
    return std::make_shared<qt::QtErrorService>([fenster](const QString& zeile) {
      if (fenster) fenster->ShowReport(zeile);
    });
  });
  // The controller variables come from the simulated world (its factory stays).

  driver_->Prepare();
  const std::filesystem::path dir = ComponentFolder(optionen_);
  Platform platform;
  platform.clock = std::make_shared<posix::SystemClock>();
  platform.server = server_ ? server_ : world_->server;
  platform.message_box = std::make_shared<qt::QtMessageBox>(window_.get(), !headless_);
  platform.launcher = std::make_shared<posix::SpawnLauncher>();
  platform.location = std::make_shared<posix::ExecutableLocation>(dir);
  platform.viewer = optionen_.viewer;

  for (std::size_t i = 0; i < driver_->stations().size(); ++i) {
    if (halt()) return;
    const std::shared_ptr<std::uint64_t> zeilen = messungen_.emplace_back().zeilen_geschrieben;
    if (widgets_) {
      qt::PanelWidget* panel = window_->AddPanel();
      panels_.emplace_back(panel);
      controls_.push_back(
          std::make_unique<QVL>(StationsPlattform(platform, i), Gezaehlt(panel->Ports(), zeilen)));
      panel->Attach(controls_.back().get());
    } else {
      if (!rad_) rad_ = std::make_unique<qt::CycleTimerWheel>();
      leere_panels_.push_back(std::make_unique<HeadlessPanel>(kit_, *rad_));
      controls_.push_back(std::make_unique<QVL>(StationsPlattform(platform, i),
                                                Gezaehlt(leere_panels_.back()->Ports(), zeilen)));
      leere_panels_.back()->Attach(controls_.back().get());
    }
  }
  if (window_) window_->show();
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (halt()) return;
    StationArg s = driver_->stations()[i];
    controls_[i]->Init(s.nummer, s.maschine, s.mb, kWahr);
  }
  // The component loses its log lines silently; the host names a folder it cannot write.
  std::vector<std::string> log_ordner;
  for (const auto& control : controls_) log_ordner.push_back(control->Instanz().LogfilePath);
  for (const std::string& warnung : LogFolderWarnings(log_ordner)) {
    std::cerr << "quorvel-station: " << warnung << std::endl;
  }
  driver_->Start();

  driver_->ScheduleFaults(optionen_.faults);
  // For the tests of the endpoint and the watchdog: the thread is held as a hung handler
  // would hold it.
  for (const FaultArg& f : optionen_.faults) {
    if (f.art != Stoerung::Stillstand || !f.bis) continue;
    const double dauer = *f.bis - f.nach;
    QTimer::singleShot(Millisekunden(f.nach), Qt::PreciseTimer, this, [dauer] {
      Ausgeben("host: user-interface thread held for " + std::to_string(dauer) + " s");
      std::this_thread::sleep_for(std::chrono::duration<double>(dauer));
      Ausgeben("host: user-interface thread free again");
    });
  }
  // Every station's Init has run: systemd may count the service as started.
  sd_notify(0, "READY=1");
  bereit_ = true;
  for (std::size_t i = 0; i < controls_.size(); ++i) Messen(i, std::chrono::steady_clock::now());
  Veroeffentlichen();
  if (headless_) {
    ausgabe_.setInterval(1000);
    connect(&ausgabe_, &QTimer::timeout, this, [this] {
      // One write for all stations' lines: a flush per line costs a system call each.
      status_block_.clear();
      StatusZeilen(status_block_);
      std::cout << status_block_ << std::flush;
    });
    ausgabe_.start();
  }
  if (!optionen_.screenshot.empty()) {
    const double nach = optionen_.after.value_or(5.0);
    QTimer::singleShot(Millisekunden(nach), this, [this] { Screenshot(); });
  } else if (optionen_.after) {
    QTimer::singleShot(Millisekunden(*optionen_.after), QCoreApplication::instance(),
                       &QCoreApplication::quit);
  }
}

void Host::Screenshot() {
  const QPixmap bild = window_->grab();
  if (bild.save(QString::fromStdString(optionen_.screenshot), "PNG")) {
    Ausgeben("screenshot saved to " + optionen_.screenshot);
  } else {
    std::cerr << "quorvel-station: cannot save the screenshot to " << optionen_.screenshot
              << std::endl;
    QCoreApplication::exit(1);
    return;
  }
  QCoreApplication::quit();
}

std::vector<std::string> Host::StatusLines() const {
  std::string block;
  StatusZeilen(block);
  std::vector<std::string> zeilen;
  for (std::size_t anfang = 0; anfang < block.size();) {
    const std::size_t ende = block.find('\n', anfang);
    zeilen.push_back(block.substr(anfang, ende - anfang));
    anfang = ende + 1;
  }
  return zeilen;
}

void Host::StatusZeilen(std::string& block) const {
  const std::string zeit = QTime::currentTime().toString("HH:mm:ss").toStdString();
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const Panel& p = controls_[i]->panel();
    block.append(zeit).append(" ").append(controls_[i]->Instanz().InstanzName).append(" lamp=");
    block.append(FarbName(p.ShapeKomm->FillColor()));
    block.append(" komm=\"").append(p.KommText->TextOff()).append("\" fehler=\"");
    block.append(p.FehlerText->TextOff()).append("\"\n");
  }
}

bool Host::StartHttp(std::string& fehler) {
  if (optionen_.http.empty()) return true;
  std::string adresse;
  std::uint16_t port = 0;
  if (!HttpAdresse(optionen_.http, adresse, port)) {
    fehler = "--http " + optionen_.http + ": not a numeric ADDRESS:PORT";
    return false;
  }
  auto server = std::make_unique<StatusServer>();
  if (!server->Starten(adresse, port, fehler)) {
    fehler = "--http " + optionen_.http + ": " + fehler;
    return false;
  }
  http_ = std::move(server);
  const bool v6 = adresse.find(':') != std::string::npos;
  std::cerr << "quorvel-station: status endpoint http://" << (v6 ? "[" + adresse + "]" : adresse)
            << ":" << http_->Port() << "/status" << std::endl;
  return true;
}

Platform Host::StationsPlattform(const Platform& gemeinsam, std::size_t i) {
  Platform p = gemeinsam;
  p.pump = std::make_shared<TaktPumpe>(pump_, [this, i] { TaktEnde(i); });
  return p;
}

void Host::Messen(std::size_t i, std::chrono::steady_clock::time_point jetzt) {
  if (i >= controls_.size() || i >= messungen_.size()) return;
  const Kennzahlen& k = controls_[i]->kennzahlen();
  TaktMessung& m = messungen_[i];
  if (k.Takte == m.takte) return;
  m.dauer.Beobachten(k.LetzteTaktDauer);
  if (m.takte > 0) {
    m.laengster_abstand =
        std::max(m.laengster_abstand, std::chrono::duration<double>(jetzt - m.zeit).count());
  }
  m.takte = k.Takte;
  m.zeit = jetzt;
  m.unix_zeit = UnixZeit();
}

void Host::TaktEnde(std::size_t i) {
  const auto jetzt = std::chrono::steady_clock::now();
  Messen(i, jetzt);
  if (!bereit_) return;
  // A snapshot at once when the last is older than kAufnahmeAbstand, else one when it is
  // that old: the endpoint follows every change within that time, and many stations' ticks
  // share their snapshots.
  if (http_ && !aufnahme_.isActive()) {
    const auto abstand = std::chrono::milliseconds(kAufnahmeAbstand);
    const auto alter = jetzt - letzte_aufnahme_;
    if (alter >= abstand) {
      Veroeffentlichen();
    } else {
      aufnahme_.start(
          static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(abstand - alter).count()));
    }
  }
  // A sign of life for systemd's watchdog, at most once a second.
  if (jetzt - letzter_watchdog_ >= std::chrono::seconds(1)) {
    letzter_watchdog_ = jetzt;
    sd_notify(0, "WATCHDOG=1");
  }
}

void Host::Veroeffentlichen() {
  letzte_aufnahme_ = std::chrono::steady_clock::now();
  if (http_) http_->Veroeffentlichen(Aufnahme());
}

// Each station's piece is built again only when the station has changed since: most of
// the stations tick once a second, the snapshots come ten times as often.
std::shared_ptr<const Momentaufnahme> Host::Aufnahme() const {
  auto bild = std::make_shared<Momentaufnahme>();
  bild->zeitpunkt = std::chrono::steady_clock::now();
  bild->tiefste_verschachtelung = qt::QtEventPump::DeepestNesting();
  const std::size_t n = std::min(controls_.size(), messungen_.size());
  bild->stationen.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    TaktMessung& m = messungen_[i];
    if (!m.bild || !WieImBild(i)) m.bild = Bild(i);
    bild->stationen.push_back(m.bild);
  }
  return bild;
}

bool Host::WieImBild(std::size_t i) const {
  const QVL& q = *controls_[i];
  const TaktMessung& m = messungen_[i];
  const StationsBild& s = *m.bild;
  const InstanzDaten& d = q.Instanz();
  const Kennzahlen& k = q.kennzahlen();
  const Kennzahlen& b = m.bild_kennzahlen;
  // The lines count their writes; the tick figures change with the ticks.
  return *m.zeilen_geschrieben == m.bild_zeilen && m.takte == m.bild_takte &&
         q.panel().ShapeKomm->FillColor() == m.bild_lampe && d.Schritt == s.schritt &&
         d.Zustand == s.zustand && q.Station().Status == s.status &&
         q.Station().Nummer == s.nummer && k.SaetzeZurSteuerung == b.SaetzeZurSteuerung &&
         k.SaetzeZumServer == b.SaetzeZumServer && k.Fehlermeldungen == b.Fehlermeldungen &&
         k.Verbindungsversuche == b.Verbindungsversuche && k.Takte == b.Takte &&
         d.FehlerZeileText.empty() == s.fehler_zeit.empty() &&
         d.FehlerZeileZeit == m.bild_fehler_zeit;
}

std::shared_ptr<const StationsBild> Host::Bild(std::size_t i) const {
  const QVL& q = *controls_[i];
  TaktMessung& m = messungen_[i];
  const InstanzDaten& d = q.Instanz();
  const Panel& p = q.panel();
  const Kennzahlen& k = q.kennzahlen();
  m.bild_zeilen = *m.zeilen_geschrieben;
  m.bild_takte = m.takte;
  m.bild_lampe = p.ShapeKomm->FillColor();
  m.bild_fehler_zeit = d.FehlerZeileZeit;
  m.bild_kennzahlen = k;
  auto s = std::make_shared<StationsBild>();
  s->instanz = d.InstanzName;
  s->bezeichnung = q.Station().MaschinenBezeichnung;
  s->nummer = q.Station().Nummer;
  s->schritt = d.Schritt;
  s->zustand = d.Zustand;
  s->status = q.Station().Status;
  s->lampe = FarbName(m.bild_lampe);
  s->komm_zeile = p.KommText->TextOff();
  s->fehler_zeile = p.FehlerText->TextOff();
  if (!d.FehlerZeileText.empty()) s->fehler_zeit = ZeitText(d.FehlerZeileZeit);
  s->saetze_zur_steuerung = k.SaetzeZurSteuerung;
  s->saetze_zum_server = k.SaetzeZumServer;
  s->fehlermeldungen = k.Fehlermeldungen;
  s->verbindungsversuche = k.Verbindungsversuche;
  s->takte = k.Takte;
  s->letzter_takt = m.unix_zeit;
  s->laengster_abstand = m.laengster_abstand;
  s->takt_dauer = m.dauer;
  s->logdatei = d.LogfileName;
  return s;
}

void Host::Stop() {
  if (gestoppt_) return;
  gestoppt_ = true;
  sd_notify(0, "STOPPING=1");
  http_.reset();  // no request reads the controls from here on
  aufnahme_.stop();
  ausgabe_.stop();
  driver_->ReportStatusWrites(true);  // the teardown's status 0 for each controller
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Flag wert = kWahr;
    controls_[i]->Terminate(wert);
    if (i < panels_.size() && panels_[i]) panels_[i]->Attach(nullptr);
    if (i < leere_panels_.size()) leere_panels_[i]->Attach(nullptr);
  }
  driver_->ReportStatusWrites(false);
  controls_.clear();
  leere_panels_.clear();
  server_.reset();  // the broker session ends with the last station's objects
  window_.reset();
  driver_.reset();
  world_.reset();
  std::cerr << "quorvel-station: deepest event-pump nesting " << qt::QtEventPump::DeepestNesting()
            << std::endl;
}

}  // namespace quorvel::station
