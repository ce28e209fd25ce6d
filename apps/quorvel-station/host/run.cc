#include "host/run.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/datei.h"
#include "config/command_line.h"
#include "config/config_file.h"
#include "config/options.h"
#include "config/places.h"
#include "control/namen.h"
#include "dashboard/access.h"
#include "exchange/variables.h"
#include "host/host.h"
#include "host/signals.h"
#include "quorvel_revision.h"
#include "service/file_limit.h"
#include "service/journal.h"
#include "service/notify.h"
#include "transports/modbus.h"
#include "transports/mqtt.h"
#include "transports/password.h"
#include "transports/transports.h"

namespace quorvel::station {

namespace {

// A failure before the run: the message on standard error, exit status 2 (a bad command
// line or configuration) or 1 (what the run needs at start cannot be had).
int Refuse(const std::string& error, bool with_hint = false, int status = 2) {
  std::cerr << Tag(Priority::Error) << "quorvel-station: " << error << "\n";
  if (with_hint) {
    std::cerr << Tag(Priority::Error) << "Try 'quorvel-station --help' for the options.\n";
  }
  return status;
}

// The window program beside this one (quorvel-panel), for a run that wants a window. Returns
// only when it is not there or cannot be run.
void RunWindowProgram(char** argv) {
  const std::string program = (ReadEnvironment().exe_folder / "quorvel-panel").string();
  if (access(program.c_str(), X_OK) != 0) return;
  argv[0] = const_cast<char*>(program.c_str());
  execv(program.c_str(), argv);
  std::cerr << "quorvel-station: cannot run " << program << ": " << std::strerror(errno)
            << std::endl;
}

// The service's credential (LoadCredential=mqtt-password:FILE): systemd hands the file over in
// the service's own credentials folder, readable by the service alone.
void TakeCredential(ServerOptions& server) {
  if (!server.Mqtt() || !server.mqtt_password_file.empty()) return;
  const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
  if (credentials == nullptr || credentials[0] != '/') return;
  const std::filesystem::path credential = std::filesystem::path(credentials) / "mqtt-password";
  std::error_code ec;
  if (std::filesystem::is_regular_file(credential, ec)) {
    server.mqtt_password_file = credential.string();
  }
}

// What the run needs at start and cannot do without: a failure here is the system's, not the
// command line's (exit status 1, which systemd restarts).
bool Needs(const Options& options, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  if (ec || !std::filesystem::is_directory(options.dir)) {
    error = "cannot create the component folder " + options.dir + ": " +
            (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  // Opened as the files are read later: a FIFO is refused, not waited on.
  for (const std::string* file : {&options.server.mqtt_ca, &options.server.mqtt_password_file}) {
    if (file->empty()) continue;
    struct stat status {};
    const int fd = OeffneDatei(*file, O_RDONLY, status, Links::Folgen);
    if (fd < 0) {
      const int cause = errno;
      const std::string problem = DateiProblem(*file, Links::Folgen);
      error = "cannot read " + *file + ": " + (problem.empty() ? std::strerror(cause) : problem);
      return false;
    }
    close(fd);
  }
  return true;
}

// The run's options from its command line (argv[1..]) and, with --config, its configuration
// file: the arguments they stand for in `arguments` (the program's name first, the file's
// options ahead of the command line's, which replace those of the same name), applied to
// `options`. False with the message in `error`; `hint` tells a fault of the command line,
// which --help explains.
bool ReadOptions(const std::string& program, const std::vector<std::string>& command_line,
                 std::vector<std::string>& arguments, Options& options, std::string& error,
                 bool& hint) {
  hint = false;
  std::string file;
  std::vector<std::string> from_file;
  std::vector<int> lines;
  if (!FindConfigOption(command_line, file, error) ||
      (!file.empty() && !ReadConfigFile(file, ConfigKeys(), from_file, error, &lines))) {
    return false;
  }
  if (file.empty()) {
    arguments = {program};
    arguments.insert(arguments.end(), command_line.begin(), command_line.end());
  } else {
    arguments = MergeArguments(program, from_file, command_line);
  }
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (Parse(static_cast<int>(arguments.size()), argv.data(), options, error)) return true;
  // A value of the file that is refused is named by its line.
  const std::string blamed =
      file.empty() ? std::string() : BlameConfigLine(file, from_file, lines, command_line);
  if (!blamed.empty()) {
    error = blamed;
  } else {
    hint = true;
  }
  return false;
}

// What a reload needs of the run: where its options came from, as they were read at the start
// (`parsed`) and as the run uses them (`running`), its controller and its server.
struct ReloadSource {
  std::string program;
  std::vector<std::string> command_line;
  Options parsed;
  Options running;
  const ControllerTransport* controller = nullptr;
  const ServerLink* link = nullptr;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

std::string Counted(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void Warn(const std::string& text) {
  std::cerr << Tag(Priority::Warning) << "quorvel-station: warning: " << text << std::endl;
}

// The controller variables of a station (they hold its designation).
std::vector<std::string> ControllerVariables(const StationArg& s) {
  const StationsNamen n = NamenDerStation(s.mb, s.number);
  return {n.VarZustand, n.Kanal.VarDatazsauf, n.Kanal.VarDatavsauf, n.Kanal.VarDatazs,
          n.Kanal.VarDatavs};
}

// A station as a key: lists of 100 000 stations are compared in one pass each.
std::string Key(const StationArg& s) {
  return std::to_string(s.number) + ':' + std::to_string(s.machine) + ':' + s.mb;
}

// In brackets, the first few names and how many more; nothing for none.
std::string Named(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  if (names.empty()) return {};
  std::string text = " (";
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text + ")";
}

// SIGHUP: the station list read again from where the run took it (its configuration file's
// station lines, its --stations file); the stations added start, those removed are torn down,
// the others run on untouched. Whatever else changed in the file keeps its value until the
// next start, with a warning. A file that no longer reads, or a list that is refused, leaves
// every station as it is.
void ReloadStations(Host& host, const ReloadSource& source) {
  std::cerr << Tag(Priority::Notice) << "quorvel-station: SIGHUP, reading the station list again"
            << std::endl;
  const auto refuse = [](const std::string& why) {
    Warn("reload refused, the stations run on as they were: " + why);
  };
  Options read;
  std::vector<std::string> arguments;
  std::string error;
  bool hint = false;
  if (!ReadOptions(source.program, source.command_line, arguments, read, error, hint)) {
    refuse(error);
    return;
  }
  const std::vector<StationArg> wanted = StationsOrDefault(read);
  // The controller takes the stations of its start's options; with a PLC its links scan the
  // variables of the start's designations only.
  if (!source.controller->check(source.running.plc, wanted, error)) {
    refuse(error);
    return;
  }
  if (!source.running.plc.Simulated()) {
    std::unordered_set<std::string> scanned;
    for (const StationArg& s : StationsOrDefault(source.running)) {
      for (std::string& v : ControllerVariables(s)) scanned.insert(std::move(v));
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      for (const std::string& v : ControllerVariables(wanted[i])) {
        if (scanned.count(v) != 0) continue;
        refuse((i < read.station_given.size() ? read.station_given[i] : "a station") +
               ": the PLC's links scan only the variables of the designations started with; "
               "designation " +
               wanted[i].mb + " needs a restart");
        return;
      }
    }
  }
  if (const std::vector<std::string> changed = FixedOptionsChanged(source.parsed, read);
      !changed.empty()) {
    Warn("reload: " + Joined(changed) +
         (changed.size() == 1 ? " cannot change while the program runs; it keeps its value"
                              : " cannot change while the program runs; they keep their values") +
         " until the next start");
  }
  // A station new to the run that another live host holds on the broker is not started here,
  // as at the start.
  std::vector<StationArg> kept;
  Options joining = read;
  joining.stations.clear();
  joining.station_given.clear();
  joining.faults.clear();
  std::unordered_set<std::string> running;
  for (const StationArg& r : host.Stations()) running.insert(Key(r));
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (running.count(Key(wanted[i])) != 0) {
      kept.push_back(wanted[i]);
    } else {
      joining.stations.push_back(wanted[i]);
      joining.station_given.push_back(i < read.station_given.size() ? read.station_given[i] : "");
    }
  }
  if (!joining.stations.empty() && source.link != nullptr && source.link->mqtt &&
      !DropHeldStations(*source.link->server, joining, error)) {
    joining.stations.clear();  // each named on standard error
  }
  std::unordered_set<std::string> taken;
  for (const StationArg& s : kept) taken.insert(Key(s));
  for (const StationArg& s : joining.stations) taken.insert(Key(s));
  std::vector<StationArg> next;
  for (const StationArg& w : wanted) {
    if (taken.count(Key(w)) != 0) next.push_back(w);
  }
  const Host::ReloadCounts counts = host.Reload(next, StopRequested);
  std::cerr << Tag(Priority::Notice)
            << "quorvel-station: reload: " << Counted(counts.added_names.size(), "station")
            << " added" << Named(counts.added_names) << ", " << counts.removed_names.size()
            << " removed" << Named(counts.removed_names) << ", " << counts.kept << " unchanged"
            << std::endl;
}

int Run(int argc, char** argv, const WindowSide* window);

// Blocks of a mebibyte and more (an endpoint's answer for many stations, a list of every
// station) are taken from the system and given back to it each time. By itself the C library
// raises that threshold to the largest block released so far, so that the next ones of that
// size stay in the heap of the thread that used them once freed: with 100 000 stations each
// thread serving the endpoint would keep some hundred megabytes it no longer uses.
void KeepLargeBlocksApart() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace

int RunStation(int argc, char** argv, const WindowSide* window) {
  // Before any thread or child exists: the password leaves the environment, the signals are
  // caught (so that one during start-up ends the run as cleanly as one later), the limit of
  // open files is raised.
  TakePasswordFromEnvironment();
  CatchSignals();
  RaiseFileLimit();
  KeepLargeBlocksApart();
  try {
    KeepRoomForTheTeardown();
    return Run(argc, argv, window);
  } catch (const std::bad_alloc&) {
    GiveBackTheRoom();
    std::cerr << Tag(Priority::Error) << "quorvel-station: out of memory at start: ending"
              << std::endl;
    return 1;
  }
}

namespace {

int Run(int argc, char** argv, const WindowSide* window) {
  // Under systemd standard error is the journal's stream: lines with their priorities, from
  // the first message on (--log-format can still choose otherwise).
  SetLogFormat(IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO) ? LogFormat::Journal
                                                                             : LogFormat::Text);

  // --config FILE: the file's options ahead of the command line's, which replace those of the
  // same name. The merged arguments live as long as the run, as Qt's application keeps argv.
  // A reload reads them again from the same places.
  ReloadSource reload;
  reload.program = argc > 0 ? argv[0] : "quorvel-station";
  reload.command_line.assign(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> merged;
  std::vector<char*> merged_argv;
  Options options;
  std::string error;
  bool hint = false;
  if (!ReadOptions(reload.program, reload.command_line, merged, options, error, hint)) {
    return Refuse(error, hint);
  }
  for (std::string& a : merged) merged_argv.push_back(a.data());
  merged_argv.push_back(nullptr);
  argc = static_cast<int>(merged.size());
  argv = merged_argv.data();
  reload.parsed = options;

  if (options.log_format == "journal") SetLogFormat(LogFormat::Journal);
  if (options.log_format == "text") SetLogFormat(LogFormat::Text);
  // The journal gets a station's line when its lamp or error line changes, a terminal every
  // second.
  if (options.status_lines.empty()) {
    options.status_lines = CurrentLogFormat() == LogFormat::Journal ? "changes" : "every-second";
  }
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  // The transports the URLs name.
  const ServerTransport* server = ServerTransportFor(options.server, error);
  const ControllerTransport* controller =
      server != nullptr ? ControllerTransportFor(options.plc, error) : nullptr;
  if (controller == nullptr) return Refuse(error, true);
  if (!controller->check(options.plc, StationsOrDefault(options), error)) return Refuse(error);
  if (options.plc.print_symbols) {
    return PrintSymbols(options.plc, StationsOrDefault(options), std::cout, error) ? 0
                                                                                   : Refuse(error);
  }
  if (options.version) {
    std::cout << VersionText() << "\nrevision " QUORVEL_REVISION "\n";
    return 0;
  }
  if (!ChooseFolders(options, error)) return Refuse(error);
  TakeCredential(options.server);
  if (!Needs(options, error)) return Refuse(error, false, 1);
  std::string token;
  if (!options.http_token_file.empty() &&
      !dashboard::ReadTokenFile(options.http_token_file, token, error)) {
    return Refuse(error);
  }

  // The display: a window, or status lines on standard output (notices go to standard error).
  DisplayChoice display = ChooseDisplay(options);
  if (display.widgets && window == nullptr) {
    // This program has no window: the window program shows it, where it is installed.
    RunWindowProgram(argv);
    if (!options.screenshot.empty()) {
      return Refuse(
          "--screenshot needs the window program quorvel-panel (package quorvel-panel) beside "
          "this program");
    }
    std::cerr << "quorvel-station: no window program quorvel-panel beside this program; "
                 "running without a window\n";
    display.widgets = false;
    display.headless = true;
  }
  std::unique_ptr<QCoreApplication> app = display.widgets
                                              ? window->make_application(argc, argv)
                                              : std::make_unique<QCoreApplication>(argc, argv);
  if (display.headless) {
    std::cerr << Tag(Priority::Notice) << "quorvel-station: "
              << (display.widgets || qEnvironmentVariableIsEmpty("DISPLAY")
                      ? "no display, running on the offscreen platform"
                      : "running")
              << (display.widgets ? "" : " without widgets")
              << (options.status_lines == "every-second" ? "; one line per station each second\n"
                  : options.status_lines == "changes"
                      ? "; a station's line when its lamp or error line changes\n"
                      : "; no status lines\n")
              << Tag(Priority::Notice) << "quorvel-station: component folder " << options.dir
              << std::endl;
  }

  // The host: its world, the real server and controller in place of the simulated ones, the
  // status endpoint; then the stations run until the end or a signal.
  PanelsFactory panels =
      display.widgets
          ? window->panels_for(display)
          : PanelsFactory([](std::shared_ptr<qt::FileLanguageKit> kit, SimDriver& driver) {
              return MakeHeadlessPanels(kit, driver);
            });
  // A station another live host holds on the broker is not started here.
  ServerLink link;
  if (!server->open(options, link, error)) return Refuse(error);
  if (link.server) {
    // A notice: standard output carries the status lines only.
    std::cerr << Tag(Priority::Notice) << "quorvel-station: server " << link.description
              << std::endl;
    if (link.mqtt && !DropHeldStations(*link.server, options, error)) return Refuse(error);
  }
  Host host(options, display.headless, panels);
  // The PLCs' links start now; a link that comes up (then, or after an outage) has every
  // station on its PLC handed its current record again.
  controller->use(options.plc, StationsOrDefault(options),
                  [&host](const std::function<bool(const std::string&)>& on_plc) {
                    host.NotifyRecords(on_plc);
                  });
  if (!host.LoadLanguages()) return 2;
  if (link.server) {
    host.UseServer(link.server, link.pump);
    host.UseMqttLink(link.mqtt);
  }
  if (!host.StartHttp(error, token)) return Refuse(error, false, 1);
  reload.running = options;
  reload.controller = controller;
  reload.link = &link;
  // systemd counts the service as reloading until READY=1 again.
  const int rc = RunUntilTheEnd(host, *app, [&host, &reload] {
    NotifyReloading();
    // Nothing of a reload that fails reaches the event loop: the stations made so far run on.
    try {
      ReloadStations(host, reload);
    } catch (const std::bad_alloc&) {
      Warn("reload ended early: out of memory; the stations made so far run");
    } catch (const std::exception& e) {
      Warn(std::string("reload ended early: ") + e.what() + "; the stations made so far run");
    }
    NotifyReady();
  });
  // The PLCs' links carry out the stations' last writes (their status 0) and end.
  quorvel::SetVariableAccessFactory(nullptr);
  return rc;
}

}  // namespace

}  // namespace quorvel::station
