/*
 * Takes the server options out of the command line and, in a build with QUORVEL_MQTT, makes an
 * MQTT server from them. ServerOptionenEntnehmen fills a ServerOptionen and shortens argc and
 * argv, since Parse in options.cc knows none of these options. MqttServerFuer then checks the same
 * ServerOptionen and hands back the server, its event pump and a description. Both report a
 * refusal through their return value, with the reason in fehler.
 */
#include "mqtt_host.h"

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

// Compacts argv in place: "prog --server sim --headless" becomes "prog --headless" with argc 2.
// After a refusal argc and argv are unchanged, but optionen may already hold values read before
// the error.
bool ServerOptionenEntnehmen(int& argc, char** argv, ServerOptionen& optionen,
                             std::string& fehler) {
  struct Option {
    const char* name;
    std::string* wert;
    bool gesehen = false;
  };
  Option liste[] = {{"--server", &optionen.server},
                    {"--mqtt-ca", &optionen.mqtt_ca},
                    {"--mqtt-prefix", &optionen.mqtt_prefix},
                    {"--mqtt-password-file", &optionen.mqtt_password_file}};
  std::vector<char*> rest = {argv[0]};
  bool mqtt_option = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    Option* treffer = nullptr;
    std::string wert;
    bool mit_wert = false;
    for (Option& o : liste) {
      const std::size_t n = std::strlen(o.name);
      // For "--server=sim" n is 8, arg[8] is '=' and the value starts at byte 9. "--server=" gives
      // an empty value and does not take the next argument.
      if (arg == o.name) {
        treffer = &o;
      } else if (arg.compare(0, n, o.name) == 0 && arg.size() > n && arg[n] == '=') {
        treffer = &o;
        wert = arg.substr(n + 1);
        mit_wert = true;
      }
    }
    if (treffer == nullptr) {
      rest.push_back(argv[i]);
      continue;
    }
    if (!mit_wert) {
      if (i + 1 >= argc) {
        fehler = std::string(treffer->name) + " needs a value";
        return false;
      }
      wert = argv[++i];
    }
    // Either spelling counts, and so does a repeat of the same value.
    if (treffer->gesehen) {
      fehler = std::string(treffer->name) + " is given twice";
      return false;
    }
    treffer->gesehen = true;
    *treffer->wert = wert;
    mqtt_option = mqtt_option || treffer != &liste[0];
  }
  // Checked after the loop, because --server may follow the --mqtt- options.
  if (mqtt_option && !optionen.Mqtt()) {
    fehler = "the --mqtt- options need --server mqtt://... or mqtts://...";
    return false;
  }
  if (!optionen.mqtt_ca.empty() && optionen.server.rfind("mqtts://", 0) != 0) {
    fehler = "--mqtt-ca needs a TLS server (mqtts://...)";
    return false;
  }
  // Each argument adds at most one entry to rest, so the writes stay within argv and the closing
  // null pointer has a slot.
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

std::shared_ptr<CommServer> MqttServerFuer(const ServerOptionen& optionen,
                                           std::shared_ptr<EventPump>& pump,
                                           std::string& beschreibung, std::string& fehler) {
#ifdef QUORVEL_MQTT
  mqtt::Settings s;
  if (!mqtt::ParseBrokerUrl(optionen.server, s, fehler)) return nullptr;
  if (!mqtt::ReadPassword(optionen.mqtt_password_file, s.password, fehler)) return nullptr;
  if (!s.password.empty() && s.user.empty()) {
    fehler = "a password needs a user name: --server mqtt://USER@HOST";
    return nullptr;
  }
  // + and # are MQTT's wildcards and may not stand in a topic that is published to. The length 3
  // keeps the NUL in the set; without it the string would end before the NUL.
  if (optionen.mqtt_prefix.empty() ||
      optionen.mqtt_prefix.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    fehler = "--mqtt-prefix must not be empty nor hold +, # or a NUL";
    return nullptr;
  }
  s.prefix = optionen.mqtt_prefix;
  s.ca_file = optionen.mqtt_ca;
  // Set once the server exists; no message can come before its first object connects.
  auto ziel = std::make_shared<std::weak_ptr<EventPump>>();
  // ziel is shared, so this callback, made before the server, sees the pump assigned further down.
  // The weak pointer inside does not keep the pump alive: a call posted before the pump goes and
  // run afterwards does nothing.
  s.wake = [ziel] {
    qt::QtEventPump::Post([ziel] {
      if (std::shared_ptr<EventPump> p = ziel->lock()) p->DoEvents();
    });
  };
  // The stations' set-up fails quietly; the operator learns why here, once per reason.
  auto zuletzt = std::make_shared<std::string>();
  // Only the latest reason is remembered: A, A, B, A prints three lines.
  s.failed = [zuletzt](const std::string& grund) {
    if (grund == *zuletzt) return;
    *zuletzt = grund;
    std::cerr << "quorvel-station: " << grund << "; the stations keep trying" << std::endl;
  };
  auto server = std::make_shared<mqtt::MqttServer>(s);
  pump = server->Pump();
  *ziel = pump;
  // Tells that there is a password, never the password itself.
  beschreibung = std::string(s.tls ? "mqtts://" : "mqtt://") +
                 (s.user.empty() ? "" : s.user + "@") + s.Address() + ", prefix " + s.prefix +
                 (s.password.empty() ? "" : ", with a password");
  return server;
#else
  (void)optionen, (void)pump, (void)beschreibung;
  fehler = "--server " + optionen.server + ": this build has no MQTT (QUORVEL_WITH_MQTT=OFF)";
  return nullptr;
#endif
}

}  // namespace quorvel::station
