// quorvel-station: the Qt host with one Quorvel panel per station, linked to a communication
// server and to the machine's controller, each the embedded simulation or a real one.
#include <functional>
#include <iostream>
#include <memory>

#include "config/command_line.h"
#include "config/options.h"
#include "config/places.h"
#include "exchange/variables.h"
#include "host/host.h"
#include "host/signals.h"
#include "panels/display.h"
#include "panels/window/window_panels.h"
#include "transports/modbus.h"
#include "transports/transports.h"

namespace {

// A failure before the run: the message on standard error, exit status 2.
int Refuse(const std::string& error, bool with_hint = false) {
  std::cerr << "quorvel-station: " << error << "\n";
  if (with_hint) std::cerr << "Try 'quorvel-station --help' for the options.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel::station;
  CatchSignals();

  // The command line, and the transports its URLs name.
  Options options;
  std::string error;
  if (!Parse(argc, argv, options, error)) return Refuse(error, true);
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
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
    std::cout << VersionText() << "\n";
    return 0;
  }
  if (!ChooseFolders(options, error)) return Refuse(error);

  // The display: a window, or status lines on standard output (notices go to standard error).
  const DisplayChoice display = ChooseDisplay(options);
  std::unique_ptr<QCoreApplication> app = display.widgets
                                              ? MakeWindowApplication(argc, argv)
                                              : std::make_unique<QCoreApplication>(argc, argv);
  if (display.headless) {
    std::cerr << "quorvel-station: no display, running on the offscreen platform"
              << (display.widgets ? "" : " without widgets")
              << "; one line per station each second\n"
              << "quorvel-station: component folder " << options.dir << std::endl;
  }

  // The host: its world, the real server and controller in place of the simulated ones, the
  // status endpoint; then the stations run until the end or a signal.
  Host host(options, display.headless, PanelsFor(display));
  // The PLCs' links start now; a link that comes up (then, or after an outage) has every
  // station on its PLC handed its current record again.
  controller->use(options.plc, StationsOrDefault(options),
                  [&host](const std::function<bool(const std::string&)>& on_plc) {
                    host.NotifyRecords(on_plc);
                  });
  if (!host.LoadLanguages()) return 2;
  ServerLink link;
  if (!server->open(options.server, link, error)) return Refuse(error);
  if (link.server) {
    host.UseServer(link.server, link.pump);
    std::cout << "quorvel-station: server " << link.description << std::endl;
  }
  if (!host.StartHttp(error)) return Refuse(error);
  const int rc = RunUntilTheEnd(host, *app);
  // The PLCs' links carry out the stations' last writes (their status 0) and end.
  quorvel::SetVariableAccessFactory(nullptr);
  return rc;
}
