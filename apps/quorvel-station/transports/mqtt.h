// quorvel-station on a real communication server: the options that choose it and the MQTT
// server they make, its notifications handed to the Qt event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/options.h"

namespace quorvel {
class CommServer;
class EventPump;
}  // namespace quorvel

namespace quorvel::station {

// What the MQTT link tells the host of its stations beyond what the component shows, kept on
// the user-interface thread: the cause of each instance's last failed server call (the
// error line names only the transfer) and the records replaced before the controller took
// them over; and the process's one session with the broker, which all its stations share, as
// the host last looked at it (RefreshSession). `changes` counts every change, so a view knows
// when it is out of date.
struct MqttLinkState {
  std::map<std::string, std::string> last_failure;
  std::map<std::string, std::int64_t> superseded;
  std::uint64_t changes = 0;
  std::string broker;  // "host:port"
  bool connected = false;
  double since = 0;  // Unix time the host saw it connect or go; 0: not looked at yet
  // The cause of the last failed connection attempt since the session was last seen going
  // down; empty: none.
  std::string session_error;
  std::function<bool()> session_up;  // whether the session is connected now
};

// Looks at the session at Unix time `now`: when it has connected or gone since the last look,
// `since` becomes `now` and the change is counted (going down also forgets the cause of an
// attempt before it). On the user-interface thread.
void RefreshSession(MqttLinkState& link, double now);

// The server the options name for `stations`, with its pump in `pump` (to attach to the
// host's) and its notifications posted to the Qt event loop as they arrive. The password
// comes from --mqtt-password-file or QUORVEL_MQTT_PASSWORD. `description` names the broker,
// prefix and host id for the host's start line, never the password. Each record replaced
// before its controller took it over (the controller's counter read through the process's
// variable access) is named on standard error and counted in `link`, and each new cause of
// a station's failed calls is named there once. Null with a message for bad options: a CA
// file that cannot be read, a host id or a designation that cannot be an MQTT topic level.
std::shared_ptr<CommServer> MqttServerFor(const ServerOptions& options,
                                          const std::vector<StationArg>& stations,
                                          std::shared_ptr<EventPump>& pump,
                                          std::shared_ptr<MqttLinkState>& link,
                                          std::string& description, std::string& error);

// Takes out of `options` each station whose instance another live host holds on the broker
// of `server` (an MQTT server from MqttServerFor), naming the holder on standard error: such a
// station is not started here. Its faults go with it, the later stations' faults keep their
// stations. False with a message when no station is left.
bool DropHeldStations(CommServer& server, Options& options, std::string& error);

}  // namespace quorvel::station
