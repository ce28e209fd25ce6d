#include "transports/mqtt.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "base/event_pump.h"
#include "exchange/server.h"
#ifdef QUORVEL_MQTT
#include "mqtt_server.h"
#include "qt_event_pump.h"
#endif

namespace quorvel::station {

std::shared_ptr<CommServer> MqttServerFor(const ServerOptions& options,
                                          std::shared_ptr<EventPump>& pump,
                                          std::string& description, std::string& error) {
#ifdef QUORVEL_MQTT
  mqtt::Settings s;
  if (!mqtt::ParseBrokerUrl(options.url, s, error)) return nullptr;
  if (!mqtt::ReadPassword(options.mqtt_password_file, s.password, error)) return nullptr;
  if (!s.password.empty() && s.user.empty()) {
    error = "a password needs a user name: --server mqtt://USER@HOST";
    return nullptr;
  }
  if (options.mqtt_prefix.empty() ||
      options.mqtt_prefix.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    error = "--mqtt-prefix must not be empty nor hold +, # or a NUL";
    return nullptr;
  }
  s.prefix = options.mqtt_prefix;
  s.ca_file = options.mqtt_ca;
  // Set once the server exists; no message can come before its first object connects.
  auto target = std::make_shared<std::weak_ptr<EventPump>>();
  s.wake = [target] {
    qt::QtEventPump::Post([target] {
      if (std::shared_ptr<EventPump> p = target->lock()) p->DoEvents();
    });
  };
  // The stations' set-up fails quietly; the operator learns why here, once per reason.
  auto last = std::make_shared<std::string>();
  s.failed = [last](const std::string& reason) {
    if (reason == *last) return;
    *last = reason;
    std::cerr << "quorvel-station: " << reason << "; the stations keep trying" << std::endl;
  };
  auto server = std::make_shared<mqtt::MqttServer>(s);
  pump = server->Pump();
  *target = pump;
  description = std::string(s.tls ? "mqtts://" : "mqtt://") + (s.user.empty() ? "" : s.user + "@") +
                s.Address() + ", prefix " + s.prefix +
                (s.password.empty() ? "" : ", with a password");
  return server;
#else
  (void)options, (void)pump, (void)description;
  error = "--server " + options.url + ": this build has no MQTT (QUORVEL_WITH_MQTT=OFF)";
  return nullptr;
#endif
}

}  // namespace quorvel::station
