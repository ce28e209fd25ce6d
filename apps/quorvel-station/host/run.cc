#include "host/run.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "config/config_file.h"
#include "config/options.h"
#include "config/places.h"
#include "config/plc_options.h"
#include "exchange/server.h"
#include "host/front.h"
#include "host/host.h"
#include "quorvel_revision.h"
#include "service/journal.h"
#include "transports/modbus.h"
#include "transports/mqtt.h"

namespace {

QtMessageHandler qt_handler = nullptr;

// The offscreen platform warns about window hints it has no use for; keep the headless
// output to what matters. For the journal, Qt's messages are written here with their
// priorities, not by Qt's handler (which writes to the descriptor, past standard error's
// priorities).
void Filter(QtMsgType type, const QMessageLogContext& place, const QString& text) {
  using quorvel::station::Priority;
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  if (quorvel::station::CurrentLogFormat() == quorvel::station::LogFormat::Journal) {
    const Priority priority = type == QtCriticalMsg || type == QtFatalMsg ? Priority::Error
                              : type == QtWarningMsg                      ? Priority::Warning
                                                                          : Priority::Info;
    std::cerr << quorvel::station::Tag(priority)
              << qFormatLogMessage(type, place, text).toStdString() << std::endl;
    if (type != QtFatalMsg) return;
  }
  if (qt_handler != nullptr) qt_handler(type, place, text);
}

// Ctrl+C, SIGTERM and SIGHUP end the run with every control terminated: the handler only notes the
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
  // A hang-up (a closed terminal, or kill -HUP) ends the run as SIGTERM does, with every
  // station's teardown; the host has no reload.
  sigaction(SIGHUP, &action, nullptr);
}

// The window program beside this one (quorvel-panel), for a run that wants a window; false
// when it is not there. Returns only when the program cannot be run.
bool RunWindowProgram(char** argv, const quorvel::station::Environment& environment) {
  const std::string program = (environment.exe_folder / "quorvel-panel").string();
  if (access(program.c_str(), X_OK) != 0) return false;
  argv[0] = const_cast<char*>(program.c_str());
  execv(program.c_str(), argv);
  std::cerr << "quorvel-station: cannot run " << program << std::endl;
  return false;
}

}  // namespace

namespace quorvel::station {

int RunStation(int argc, char** argv, const WindowSide* window) {
  CatchSignals();
  // Under systemd standard error is the journal's stream: lines with their priorities, from
  // the first message on (--log-format can still choose otherwise).
  SetLogFormat(IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO) ? LogFormat::Journal
                                                                             : LogFormat::Text);
  // --config FILE: the file's options ahead of the command line's, which replace those of the
  // same name. The merged arguments live as long as the run, as Qt's application keeps argv.
  std::vector<std::string> merged;
  std::vector<char*> merged_argv;
  {
    std::string file, error;
    const std::vector<std::string> command_line(argv + 1, argv + argc);
    std::vector<std::string> from_file;
    if (!FindConfigOption(command_line, file, error) ||
        (!file.empty() && !ReadConfigFile(file, ConfigKeys(), from_file, error))) {
      std::cerr << Tag(Priority::Error) << "quorvel-station: " << error << "\n";
      return 2;
    }
    if (!file.empty()) {
      merged = MergeArguments(argv[0], from_file, command_line);
      for (std::string& a : merged) merged_argv.push_back(a.data());
      merged_argv.push_back(nullptr);
      argc = static_cast<int>(merged.size());
      argv = merged_argv.data();
    }
  }
  Options options;
  ServerOptions server_options;
  std::string error;
  PlcOptions plc;
  if (!TakeServerOptions(argc, argv, server_options, error) ||
      !TakePlcOptions(argc, argv, plc, error) || !Parse(argc, argv, options, error) ||
      !ServerFaults(server_options, options, error)) {
    std::cerr << Tag(Priority::Error) << "quorvel-station: " << error << "\n"
              << Tag(Priority::Error) << "Try 'quorvel-station --help' for the options.\n";
    return 2;
  }
  if (options.log_format == "journal") SetLogFormat(LogFormat::Journal);
  if (options.log_format == "text") SetLogFormat(LogFormat::Text);
  // The journal gets a station's line when its lamp or error line changes, a terminal every
  // second.
  if (options.status_lines.empty()) {
    options.status_lines = CurrentLogFormat() == LogFormat::Journal ? "changes" : "every-second";
  }
  if (options.help) {
    std::cout << Usage() << ServerUsage() << PlcUsage();
    return 0;
  }
  if (!CheckPlc(plc, StationsOrDefault(options), std::cout, error)) {
    std::cerr << Tag(Priority::Error) << "quorvel-station: " << error << "\n";
    return 2;
  }
  if (plc.print_symbols) return 0;
  if (options.version) {
    std::cout << VersionText() << "\nrevision " QUORVEL_REVISION "\n";
    return 0;
  }
  const Environment environment = ReadEnvironment();
  options.dir = ComponentFolder(options.dir, environment).string();
  options.languages = LanguagesFolder(options.languages, environment).string();
  if (options.dir.empty()) {
    std::cerr << Tag(Priority::Error)
              << "quorvel-station: no folder for the settings and the logs: neither "
                 "XDG_STATE_HOME nor HOME is an absolute path; name one with --dir\n";
    return 2;
  }
  // The service's credential (LoadCredential=mqtt-password:FILE): systemd hands the file over
  // in the service's own credentials folder, readable by the service alone.
  if (server_options.Mqtt() && server_options.mqtt_password_file.empty()) {
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    const std::filesystem::path credential =
        credentials != nullptr && credentials[0] == '/'
            ? std::filesystem::path(credentials) / "mqtt-password"
            : std::filesystem::path();
    std::error_code ec;
    if (!credential.empty() && std::filesystem::is_regular_file(credential, ec)) {
      server_options.mqtt_password_file = credential.string();
    }
  }
  // What the run needs at start and cannot do without: a failure here is the system's, not
  // the command line's (exit status 1, which systemd restarts).
  {
    std::error_code ec;
    std::filesystem::create_directories(options.dir, ec);
    if (ec || !std::filesystem::is_directory(options.dir)) {
      std::cerr << Tag(Priority::Error) << "quorvel-station: cannot create the component folder "
                << options.dir << ": " << (ec ? ec.message() : std::string("not a folder")) << "\n";
      return 1;
    }
    for (const std::string* file : {&server_options.mqtt_ca, &server_options.mqtt_password_file}) {
      if (!file->empty() && !std::ifstream(*file)) {
        std::cerr << Tag(Priority::Error) << "quorvel-station: cannot read " << *file << ": "
                  << std::strerror(errno) << "\n";
        return 1;
      }
    }
  }
  // Without a display, or with --headless, the run prints status lines. It then needs no
  // widgets and runs on a QCoreApplication; only --screenshot keeps the window, on Qt's
  // offscreen platform when there is no display.
  const bool no_display =
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  bool headless = options.headless || platform == "offscreen" || platform == "minimal" ||
                  (no_display && platform.isEmpty());
  bool widgets = Host::Widgets(options, headless);
  if (widgets && window == nullptr) {
    // This program has no window: the window program shows it, where it is installed.
    RunWindowProgram(argv, environment);
    if (!options.screenshot.empty()) {
      std::cerr << Tag(Priority::Error)
                << "quorvel-station: --screenshot needs the window program quorvel-panel "
                   "(package quorvel-panel) beside this program\n";
      return 2;
    }
    std::cerr << "quorvel-station: no window program quorvel-panel beside this program; "
                 "running without a window\n";
    widgets = false;
    headless = true;
  }
  if (widgets && no_display && platform.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qt_handler = qInstallMessageHandler(Filter);
  std::unique_ptr<QCoreApplication> app;
  if (widgets) {
    app = window->make_application(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Notices go to standard error: standard output is the run's record, one status line per
  // station each second.
  if (headless) {
    std::cerr << Tag(Priority::Notice)
              << (no_display || widgets
                      ? "quorvel-station: no display, running on the offscreen platform"
                      : "quorvel-station: running")
              << (widgets ? "" : " without widgets")
              << (options.status_lines == "every-second" ? "; one line per station each second\n"
                  : options.status_lines == "changes"
                      ? "; a station's line when its lamp or error line changes\n"
                      : "; no status lines\n")
              << Tag(Priority::Notice) << "quorvel-station: component folder " << options.dir
              << std::endl;
  }

  int rc = 0;
  {
    Host host(options, headless, widgets ? window : nullptr);
    if (!plc.plc.empty()) UsePlc(plc);
    if (!host.LoadLanguages()) return 2;
    if (server_options.Mqtt()) {
      std::shared_ptr<quorvel::EventPump> pump;
      std::string description;
      std::shared_ptr<quorvel::CommServer> server =
          MqttServerFor(server_options, pump, description, error);
      if (!server) {
        std::cerr << Tag(Priority::Error) << "quorvel-station: " << error << std::endl;
        return 2;
      }
      host.UseServer(server, pump);
      std::cout << Tag(Priority::Notice) << "quorvel-station: server " << description << std::endl;
    }
    if (!host.StartHttp(error)) {
      std::cerr << Tag(Priority::Error) << "quorvel-station: " << error << std::endl;
      return 1;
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
      std::cout << Tag(Priority::Notice) << "quorvel-station: "
                << (signal_number == SIGINT   ? "SIGINT"
                    : signal_number == SIGHUP ? "SIGHUP"
                                              : "SIGTERM")
                << ", terminating every station" << std::endl;
    }
    host.Stop();
  }
  return rc;
}

}  // namespace quorvel::station
