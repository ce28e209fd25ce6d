// The transports of quorvel-station: the communication server and the controller, each
// chosen by the scheme of its URL (--server, --plc) from one table. "sim" is the embedded
// simulation, which the host builds in any case; the others stand in for its server or its
// controller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/options.h"
#include "transports/modbus.h"

namespace quorvel {
class CommServer;
class EventPump;
}  // namespace quorvel

namespace quorvel::station {

struct MqttLinkState;

// A server a transport has made: its notifications come through `pump`, to attach to the
// host's; `description` names it for the start line (never a password).
struct ServerLink {
  std::shared_ptr<CommServer> server;  // none: the simulation's server stays
  std::shared_ptr<EventPump> pump;
  std::string description;
  std::shared_ptr<MqttLinkState> mqtt;  // what an MQTT link learns of the stations; none else
};

struct ServerTransport {
  const char* scheme;
  // Makes the server options.server names for the stations of `options`; false with a
  // message in `error`.
  bool (*open)(const Options& options, ServerLink& link, std::string& error);
};

struct ControllerTransport {
  const char* scheme;
  // Reads what the controller needs (its symbol file, say), so that a mistake ends the run
  // before any station starts; false with a message in `error`.
  bool (*check)(const PlcOptions& options, const std::vector<StationArg>& stations,
                std::string& error);
  // Makes it the process's controller-variable access for the stations. After the host has
  // built its world, which registers the simulated controller. `came_up` hands the stations
  // on a controller their records again when it answers after an outage.
  void (*use)(const PlcOptions& options, const std::vector<StationArg>& stations,
              const RecordsAgain& came_up);
};

// The transport of the scheme (ServerOptions::Scheme, PlcOptions::Scheme); null, with a
// message naming the schemes there are in `error`, for an unknown one.
const ServerTransport* ServerTransportFor(const ServerOptions& options, std::string& error);
const ControllerTransport* ControllerTransportFor(const PlcOptions& options, std::string& error);

}  // namespace quorvel::station
