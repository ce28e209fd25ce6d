// quorvel-station on a real communication server: the options that choose it and the MQTT
// server they make, its notifications handed to the Qt event loop.
#pragma once

#include <memory>
#include <string>

#include "config/options.h"

namespace quorvel {
class CommServer;
class EventPump;
}  // namespace quorvel

namespace quorvel::station {

// The server the options name, with its pump in `pump` (to attach to the host's) and its
// notifications posted to the Qt event loop as they arrive. The password comes from
// --mqtt-password-file or QUORVEL_MQTT_PASSWORD. `description` names the broker and prefix
// for the host's start line, never the password. Null with a message for bad options.
std::shared_ptr<CommServer> MqttServerFor(const ServerOptions& options,
                                          std::shared_ptr<EventPump>& pump,
                                          std::string& description, std::string& error);

}  // namespace quorvel::station
