// quorvel-station: the Qt host with one Quorvel panel per station, on the embedded
// simulated server and controller.
#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <iostream>
#include <memory>

#include "config/options.h"
#include "config/places.h"
#include "config/plc_options.h"
#include "exchange/server.h"
#include "host/host.h"
#include "transports/modbus.h"
#include "transports/mqtt.h"

namespace {

QtMessageHandler qt_handler = nullptr;

// The offscreen platform warns about window hints it has no use for; keep the headless
// output to what matters.
void Filter(QtMsgType type, const QMessageLogContext& place, const QString& text) {
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  if (qt_handler != nullptr) qt_handler(type, place, text);
}

// Ctrl+C and SIGTERM end the run with every control terminated: the handler only notes the
// signal's number; main then stops the start or leaves the event loop and tears down.
std::atomic<int> signal_number{0};
static_assert(std::atomic<int>::is_always_lock_free);
void NoteSignal(int number) { signal_number = number; }
bool StopRequested() { return signal_number != 0; }

// The faults of the simulated server have nothing to act on when a real one is used.
bool ServerFaults(const quorvel::station::ServerOptions& server,
                  const quorvel::station::Options& options, std::string& error) {
  using quorvel::station::FaultKind;
  if (!server.Mqtt()) return true;
  for (const auto& f : options.faults) {
    if (f.kind != FaultKind::ControllerWrite && f.kind != FaultKind::Stall) {
      error = "--fault " + f.given + ": only the controller's fault (write) works with --server " +
              server.server;
      return false;
    }
  }
  return true;
}

// Caught from main's first statement on, so that a signal during start-up ends the run as
// cleanly as one later. SA_RESTART: a system call the signal interrupts goes on.
void CatchSignals() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  CatchSignals();
  using namespace quorvel::station;
  Options options;
  ServerOptions server_options;
  std::string error;
  PlcOptions plc;
  if (!TakeServerOptions(argc, argv, server_options, error) ||
      !TakePlcOptions(argc, argv, plc, error) || !Parse(argc, argv, options, error) ||
      !ServerFaults(server_options, options, error)) {
    std::cerr << "quorvel-station: " << error << "\n"
              << "Try 'quorvel-station --help' for the options.\n";
    return 2;
  }
  if (options.help) {
    std::cout << Usage() << ServerUsage() << PlcUsage();
    return 0;
  }
  if (!CheckPlc(plc, StationsOrDefault(options), std::cout, error)) {
    std::cerr << "quorvel-station: " << error << "\n";
    return 2;
  }
  if (plc.print_symbols) return 0;
  if (options.version) {
    std::cout << VersionText() << "\n";
    return 0;
  }
  const Environment environment = ReadEnvironment();
  options.dir = ComponentFolder(options.dir, environment).string();
  options.languages = LanguagesFolder(options.languages, environment).string();
  if (options.dir.empty()) {
    std::cerr << "quorvel-station: no folder for the settings and the logs: neither "
                 "XDG_STATE_HOME nor HOME is an absolute path; name one with --dir\n";
    return 2;
  }
  // Without a display, or with --headless, the run prints status lines. It then needs no
  // widgets and runs on a QCoreApplication; only --screenshot keeps the window, on Qt's
  // offscreen platform when there is no display.
  const bool no_display =
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool headless = options.headless || platform == "offscreen" || platform == "minimal" ||
                        (no_display && platform.isEmpty());
  const bool widgets = Host::Widgets(options, headless);
  if (widgets && no_display && platform.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qt_handler = qInstallMessageHandler(Filter);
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
              << "quorvel-station: component folder " << options.dir << std::endl;
  }

  int rc = 0;
  {
    Host host(options, headless);
    if (!plc.plc.empty()) UsePlc(plc);
    if (!host.LoadLanguages()) return 2;
    if (server_options.Mqtt()) {
      std::shared_ptr<quorvel::EventPump> pump;
      std::string description;
      std::shared_ptr<quorvel::CommServer> server =
          MqttServerFor(server_options, pump, description, error);
      if (!server) {
        std::cerr << "quorvel-station: " << error << std::endl;
        return 2;
      }
      host.UseServer(server, pump);
      std::cout << "quorvel-station: server " << description << std::endl;
    }
    if (!host.StartHttp(error)) {
      std::cerr << "quorvel-station: " << error << std::endl;
      return 2;
    }
    // A signal before or during the start: no event loop, straight to the teardown.
    if (!StopRequested()) host.Start(StopRequested);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, app.get(), [] {
      if (StopRequested()) QCoreApplication::quit();
    });
    watch.start(100);
    if (!StopRequested()) rc = app->exec();
    if (StopRequested()) {
      std::cout << "quorvel-station: " << (signal_number == SIGINT ? "SIGINT" : "SIGTERM")
                << ", terminating every station" << std::endl;
    }
    host.Stop();
  }
  return rc;
}
