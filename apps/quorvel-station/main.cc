// quorvel-station: the Qt host with one Quorvel panel per station, on the embedded
// simulated server and controller.
#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <iostream>
#include <memory>

#include "exchange/server.h"
#include "host.h"
#include "mqtt_host.h"
#include "options.h"
#include "places.h"
#include "plc_host.h"
#include "plc_options.h"

namespace {

QtMessageHandler qt_ausgabe = nullptr;

// The offscreen platform warns about window hints it has no use for; keep the headless
// output to what matters.
void Filter(QtMsgType typ, const QMessageLogContext& ort, const QString& text) {
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  if (qt_ausgabe != nullptr) qt_ausgabe(typ, ort, text);
}

// Ctrl+C and SIGTERM end the run with every control terminated: the handler only notes the
// signal's number; main then stops the start or leaves the event loop and tears down.
std::atomic<int> signal_nummer{0};
static_assert(std::atomic<int>::is_always_lock_free);
void Signal(int nummer) { signal_nummer = nummer; }
bool Beenden() { return signal_nummer != 0; }

// The faults of the simulated server have nothing to act on when a real one is used.
bool ServerFaults(const quorvel::station::ServerOptionen& server,
                  const quorvel::station::Optionen& optionen, std::string& fehler) {
  using quorvel::station::Stoerung;
  if (!server.Mqtt()) return true;
  for (const auto& f : optionen.faults) {
    if (f.art != Stoerung::Schreibfehler && f.art != Stoerung::Stillstand) {
      fehler = "--fault " + f.angabe +
               ": only the controller's fault (write) works with --server " + server.server;
      return false;
    }
  }
  return true;
}

// Caught from main's first statement on, so that a signal during start-up ends the run as
// cleanly as one later. SA_RESTART: a system call the signal interrupts goes on.
void FangeSignale() {
  struct sigaction aktion {};
  aktion.sa_handler = Signal;
  sigemptyset(&aktion.sa_mask);
  aktion.sa_flags = SA_RESTART;
  sigaction(SIGINT, &aktion, nullptr);
  sigaction(SIGTERM, &aktion, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  FangeSignale();
  using namespace quorvel::station;
  Optionen optionen;
  ServerOptionen server_optionen;
  std::string fehler;
  PlcOptionen plc;
  if (!ServerOptionenEntnehmen(argc, argv, server_optionen, fehler) ||
      !TakePlcOptions(argc, argv, plc, fehler) || !Parse(argc, argv, optionen, fehler) ||
      !ServerFaults(server_optionen, optionen, fehler)) {
    std::cerr << "quorvel-station: " << fehler << "\n"
              << "Try 'quorvel-station --help' for the options.\n";
    return 2;
  }
  if (optionen.help) {
    std::cout << Usage() << ServerUsage() << PlcUsage();
    return 0;
  }
  if (!PruefePlc(plc, StationsOrDefault(optionen), std::cout, fehler)) {
    std::cerr << "quorvel-station: " << fehler << "\n";
    return 2;
  }
  if (plc.print_symbols) return 0;
  if (optionen.version) {
    std::cout << VersionText() << "\n";
    return 0;
  }
  const Environment umgebung = ReadEnvironment();
  optionen.dir = ComponentFolder(optionen.dir, umgebung).string();
  optionen.languages = LanguagesFolder(optionen.languages, umgebung).string();
  if (optionen.dir.empty()) {
    std::cerr << "quorvel-station: no folder for the settings and the logs: neither "
                 "XDG_STATE_HOME nor HOME is an absolute path; name one with --dir\n";
    return 2;
  }
  // Without a display, or with --headless, the run prints status lines. It then needs no
  // widgets and runs on a QCoreApplication; only --screenshot keeps the window, on Qt's
  // offscreen platform when there is no display.
  const bool ohne_anzeige =
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const QByteArray plattform = qgetenv("QT_QPA_PLATFORM");
  const bool headless = optionen.headless || plattform == "offscreen" || plattform == "minimal" ||
                        (ohne_anzeige && plattform.isEmpty());
  const bool widgets = Host::Widgets(optionen, headless);
  if (widgets && ohne_anzeige && plattform.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qt_ausgabe = qInstallMessageHandler(Filter);
  std::unique_ptr<QCoreApplication> app;
  if (widgets) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Notices go to standard error: standard output is the run's record, one status line per
  // station each second.
  if (headless) {
    std::cerr << "quorvel-station: no display, running on the offscreen platform"
              << (widgets ? "" : " without widgets") << "; one line per station each second\n"
              << "quorvel-station: component folder " << optionen.dir << std::endl;
  }

  int rc = 0;
  {
    Host host(optionen, headless);
    if (!plc.plc.empty()) NutzePlc(plc);
    if (!host.LoadLanguages()) return 2;
    if (server_optionen.Mqtt()) {
      std::shared_ptr<quorvel::EventPump> pumpe;
      std::string beschreibung;
      std::shared_ptr<quorvel::CommServer> server =
          MqttServerFuer(server_optionen, pumpe, beschreibung, fehler);
      if (!server) {
        std::cerr << "quorvel-station: " << fehler << std::endl;
        return 2;
      }
      host.UseServer(server, pumpe);
      std::cout << "quorvel-station: server " << beschreibung << std::endl;
    }
    if (!host.StartHttp(fehler)) {
      std::cerr << "quorvel-station: " << fehler << std::endl;
      return 2;
    }
    // A signal before or during the start: no event loop, straight to the teardown.
    if (!Beenden()) host.Start(Beenden);
    QTimer wache;
    QObject::connect(&wache, &QTimer::timeout, app.get(), [] {
      if (Beenden()) QCoreApplication::quit();
    });
    wache.start(100);
    if (!Beenden()) rc = app->exec();
    if (Beenden()) {
      std::cout << "quorvel-station: " << (signal_nummer == SIGINT ? "SIGINT" : "SIGTERM")
                << ", terminating every station" << std::endl;
    }
    host.Stop();
  }
  return rc;
}
