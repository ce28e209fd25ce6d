/*
 * Finds the server or controller that goes with a URL's scheme. Two constant tables pair each
 * scheme with functions, and a lookup returns a pointer to the matching row, good for the whole
 * run, or null with a message in error. The caller then goes through that row: open for a server,
 * check and later use for a controller.
 */
#include "transports/transports.h"

#include "transports/modbus.h"
#include "transports/mqtt.h"

namespace quorvel::station {

namespace {

// Succeeds with a null link.server, which in OpenMqttServer means failure, so callers must go by
// the returned bool.
bool OpenSimServer(const Options&, ServerLink& link, std::string&) {
  link = {};
  return true;
}

bool OpenMqttServer(const Options& options, ServerLink& link, std::string& error) {
  link.server = MqttServerFor(options.server, StationsOrDefault(options), link.pump, link.mqtt,
                              link.description, error);
  return link.server != nullptr;
}

bool CheckSimController(const PlcOptions&, const std::vector<StationArg>&, std::string&) {
  return true;
}
void UseSimController(const PlcOptions&, const std::vector<StationArg>&, const RecordsAgain&) {}

// One row per scheme, in the order a message names them. A build without an adapter keeps
// its rows: they refuse with the reason (MqttServerFor, CheckModbus).
const ServerTransport kServers[] = {
    {"sim", OpenSimServer},
    {"mqtt", OpenMqttServer},
    {"mqtts", OpenMqttServer},
};

const ControllerTransport kControllers[] = {
    {"sim", CheckSimController, UseSimController},
    {"modbus", CheckModbus, UsePlc},
};

}  // namespace

const ServerTransport* ServerTransportFor(const ServerOptions& options, std::string& error) {
  for (const ServerTransport& t : kServers) {
    if (options.Scheme() == t.scheme) return &t;
  }
  // The schemes are spelled out by hand: a new row in kServers needs its name here too.
  error = "--server " + options.url + ": the scheme must be sim, mqtt:// or mqtts://";
  return nullptr;
}

const ControllerTransport* ControllerTransportFor(const PlcOptions& options, std::string& error) {
  for (const ControllerTransport& t : kControllers) {
    if (options.Scheme() == t.scheme) return &t;
  }
  error = "PLC address \"" + options.plc +
          "\": it does not start with modbus:// (nor is it sim, the simulated controller)";
  return nullptr;
}

}  // namespace quorvel::station
