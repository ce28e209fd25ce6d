// quorvel-station on a real communication server: the options that choose it and the MQTT
// server they make, its notifications handed to the Qt event loop.
#pragma once

#include <memory>
#include <string>

namespace quorvel {
class CommServer;
class EventPump;
}  // namespace quorvel

namespace quorvel::station {

struct ServerOptions {
  std::string server;  // empty or "sim": the simulation's server; else mqtt:// or mqtts://
  std::string mqtt_ca;
  std::string mqtt_prefix = "quorvel";
  std::string mqtt_password_file;
  bool Mqtt() const { return !server.empty() && server != "sim"; }
};

// Takes --server, --mqtt-ca, --mqtt-prefix and --mqtt-password-file (each with its value as
// the next argument or after "=") out of argv, leaving the other arguments in their order
// for the other options. False with a message for an option without its value, one given
// twice, or an --mqtt- option without an MQTT server.
bool TakeServerOptions(int& argc, char** argv, ServerOptions& options, std::string& error);
std::string ServerUsage();

// The server the options name, with its pump in `pump` (to attach to the host's) and its
// notifications posted to the Qt event loop as they arrive. The password comes from
// --mqtt-password-file or QUORVEL_MQTT_PASSWORD. `description` names the broker and prefix
// for the host's start line, never the password. Null with a message for bad options.
std::shared_ptr<CommServer> MqttServerFor(const ServerOptions& options,
                                          std::shared_ptr<EventPump>& pump,
                                          std::string& description, std::string& error);

}  // namespace quorvel::station
