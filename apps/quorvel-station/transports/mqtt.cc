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

bool TakeServerOptions(int& argc, char** argv, ServerOptions& options, std::string& error) {
  struct Option {
    const char* name;
    std::string* value;
    bool seen = false;
  };
  Option list[] = {{"--server", &options.server},
                   {"--mqtt-ca", &options.mqtt_ca},
                   {"--mqtt-prefix", &options.mqtt_prefix},
                   {"--mqtt-password-file", &options.mqtt_password_file}};
  std::vector<char*> rest = {argv[0]};
  bool mqtt_option = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    Option* match = nullptr;
    std::string value;
    bool with_value = false;
    for (Option& o : list) {
      const std::size_t n = std::strlen(o.name);
      if (arg == o.name) {
        match = &o;
      } else if (arg.compare(0, n, o.name) == 0 && arg.size() > n && arg[n] == '=') {
        match = &o;
        value = arg.substr(n + 1);
        with_value = true;
      }
    }
    if (match == nullptr) {
      rest.push_back(argv[i]);
      continue;
    }
    if (!with_value) {
      if (i + 1 >= argc) {
        error = std::string(match->name) + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (match->seen) {
      error = std::string(match->name) + " is given twice";
      return false;
    }
    match->seen = true;
    *match->value = value;
    mqtt_option = mqtt_option || match != &list[0];
  }
  if (mqtt_option && !options.Mqtt()) {
    error = "the --mqtt- options need --server mqtt://... or mqtts://...";
    return false;
  }
  if (!options.mqtt_ca.empty() && options.server.rfind("mqtts://", 0) != 0) {
    error = "--mqtt-ca needs a TLS server (mqtts://...)";
    return false;
  }
  for (std::size_t i = 0; i < rest.size(); ++i) argv[i] = rest[i];
  argc = static_cast<int>(rest.size());
  argv[argc] = nullptr;
  return true;
}

std::string ServerUsage() {
  return "  --server URL     the communication server: sim (default, the simulation) or an\n"
         "                   MQTT broker, mqtt://[USER@]HOST[:PORT] (default port 1883) or\n"
         "                   mqtts://[USER@]HOST[:PORT] (TLS, default port 8883); the\n"
         "                   controller stays simulated\n"
         "  --mqtt-ca FILE   mqtts: the CA certificate that signed the broker's (default: the\n"
         "                   system's CAs)\n"
         "  --mqtt-prefix P  the first topic level (default quorvel)\n"
         "  --mqtt-password-file FILE\n"
         "                   the password on the file's first line; without it the password\n"
         "                   comes from QUORVEL_MQTT_PASSWORD. It never goes on the command\n"
         "                   line and is never shown.\n";
}

std::shared_ptr<CommServer> MqttServerFor(const ServerOptions& options,
                                          std::shared_ptr<EventPump>& pump,
                                          std::string& description, std::string& error) {
#ifdef QUORVEL_MQTT
  mqtt::Settings s;
  if (!mqtt::ParseBrokerUrl(options.server, s, error)) return nullptr;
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
  error = "--server " + options.server + ": this build has no MQTT (QUORVEL_WITH_MQTT=OFF)";
  return nullptr;
#endif
}

}  // namespace quorvel::station
