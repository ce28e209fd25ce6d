#include "host.h"

#include <QApplication>
#include <QPixmap>
#include <QTime>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "control/qvl.h"
#include "control/widgets.h"
#include "file_language_kit.h"
#include "log_folder.h"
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

// A timer's interval; the command line holds seconds to at most a week, which fit.
int Millisekunden(double sekunden) { return static_cast<int>(std::lround(sekunden * 1000)); }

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
  driver_ = std::make_unique<SimDriver>(*world_, StationsOrDefault(optionen_), Ausgeben);
  pump_->Attach(world_->pump);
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
  window_ = std::make_unique<StationWindow>(kit_, *driver_);
  // The process's error-message service: the window's status area and standard error.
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
  platform.pump = pump_;
  platform.server = server_ ? server_ : world_->server;
  platform.message_box = std::make_shared<qt::QtMessageBox>(window_.get(), !headless_);
  platform.launcher = std::make_shared<posix::SpawnLauncher>();
  platform.location = std::make_shared<posix::ExecutableLocation>(dir);
  platform.viewer = optionen_.viewer;

  for (std::size_t i = 0; i < driver_->stations().size(); ++i) {
    if (halt()) return;
    qt::PanelWidget* panel = window_->AddPanel();
    panels_.emplace_back(panel);
    controls_.push_back(std::make_unique<QVL>(platform, panel->Ports()));
    panel->Attach(controls_.back().get());
  }
  window_->show();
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
  if (headless_) {
    ausgabe_.setInterval(1000);
    connect(&ausgabe_, &QTimer::timeout, this, [this] {
      for (const std::string& zeile : StatusLines()) Ausgeben(zeile);
    });
    ausgabe_.start();
  }
  if (!optionen_.screenshot.empty()) {
    const double nach = optionen_.after.value_or(5.0);
    QTimer::singleShot(Millisekunden(nach), this, [this] { Screenshot(); });
  } else if (optionen_.after) {
    QTimer::singleShot(Millisekunden(*optionen_.after), qApp, &QCoreApplication::quit);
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
  std::vector<std::string> zeilen;
  const std::string zeit = QTime::currentTime().toString("HH:mm:ss").toStdString();
  for (std::size_t i = 0; i < controls_.size() && i < panels_.size(); ++i) {
    const Panel& p = controls_[i]->panel();
    const std::string name = controls_[i]->Instanz().InstanzName;
    zeilen.push_back(zeit + " " + name + " lamp=" + FarbName(p.ShapeKomm->FillColor()) +
                     " komm=\"" + p.KommText->TextOff() + "\" fehler=\"" + p.FehlerText->TextOff() +
                     "\"");
  }
  return zeilen;
}

void Host::Stop() {
  if (gestoppt_) return;
  gestoppt_ = true;
  ausgabe_.stop();
  driver_->ReportStatusWrites(true);  // the teardown's status 0 for each controller
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    Flag wert = kWahr;
    controls_[i]->Terminate(wert);
    if (i < panels_.size() && panels_[i]) panels_[i]->Attach(nullptr);
  }
  driver_->ReportStatusWrites(false);
  controls_.clear();
  server_.reset();  // the broker session ends with the last station's objects
  window_.reset();
  driver_.reset();
  world_.reset();
  std::cerr << "quorvel-station: deepest event-pump nesting " << qt::QtEventPump::DeepestNesting()
            << std::endl;
}

}  // namespace quorvel::station
