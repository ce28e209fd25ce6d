/*
 * Turns the server options into an MQTT communication server and keeps what the host shows of it.
 * MqttServerFor checks the options first, then fills the settings with callbacks, and only then
 * creates the server that uses them. The callbacks write to the link state, and its change counter
 * tells the views when to redraw. RefreshSession polls the session through the link state, and
 * DropHeldStations asks the finished server which stations another host holds. Without MQTT the
 * first refuses with a message and the last leaves the options as they are.
 */
#include "transports/mqtt.h"

#include <cstring>
#include <iostream>
#include <vector>

#include "base/event_pump.h"
#include "base/fehler.h"
#include "control/namen.h"
#include "exchange/server.h"
#include "exchange/variables.h"
#include "transports/password.h"
#ifdef QUORVEL_MQTT
#include "mqtt_server.h"
#include "qt_event_pump.h"
#endif

namespace quorvel::station {

std::shared_ptr<CommServer> MqttServerFor(const ServerOptions& options,
                                          const std::vector<StationArg>& stations,
                                          std::shared_ptr<EventPump>& pump,
                                          std::shared_ptr<MqttLinkState>& link,
                                          std::string& description, std::string& error) {
#ifdef QUORVEL_MQTT
  mqtt::Settings s;
  if (!mqtt::ParseBrokerUrl(options.url, s, error)) return nullptr;
  if (!HostPassword(options.mqtt_password_file, s.password, error)) return nullptr;
  if (!s.password.empty() && s.user.empty()) {
    error = "a password needs a user name: --server mqtt://USER@HOST";
    return nullptr;
  }
  // The length is given because the set contains a NUL, at which a plain literal would end. A
  // slash is allowed here, so a prefix may span several topic levels, unlike the host id below.
  if (options.mqtt_prefix.empty() ||
      options.mqtt_prefix.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
    error = "--mqtt-prefix must not be empty nor hold +, # or a NUL";
    return nullptr;
  }
  s.prefix = options.mqtt_prefix;
  s.ca_file = options.mqtt_ca;
  // A CA file that cannot be read would fail every attempt: refused at start, as a missing
  // password file is.
  if (const std::string problem = s.ca_file.empty() ? "" : mqtt::CaFileProblem(s.ca_file);
      !problem.empty()) {
    error = "--mqtt-ca: " + problem;
    return nullptr;
  }
  if (!options.host_id.empty() &&
      options.host_id.find_first_of(std::string("+#/\0", 4)) != std::string::npos) {
    error = "--host-id " + options.host_id + ": one MQTT topic level, without +, #, / or a NUL";
    return nullptr;
  }
  s.host_id = options.host_id;
  // Every station's topics carry its instance name as one level.
  std::map<std::string, std::string> counters;  // Data_ToPlc item -> the controller's counter
  for (const StationArg& station : stations) {
    const StationsNamen names = NamenDerStation(station.mb, station.number);
    const std::string problem = mqtt::TopicLevelProblem(names.InstanzName);
    if (!problem.empty()) {
      error = "station " + std::to_string(station.number) + ":" + std::to_string(station.machine) +
              ":" + station.mb + ": " + problem + " (with --server " + options.url + ")";
      return nullptr;
    }
    // Filled from the same names the stations use, so that an item reported by the server leads
    // back to its controller's counter.
    counters[names.Kanal.ItemToPlc] = names.Kanal.VarDatazsauf;
  }
  // Reached only after the last check, so a refusal leaves `link`, `pump` and `description` as the
  // caller passed them.
  link = std::make_shared<MqttLinkState>();
  // The map is captured by value because the callback outlives this function. An unknown item and
  // a failed read both give nullopt, so the counter is simply not known then.
  s.controller_counter = [counters](const std::string& item) -> std::optional<Wert> {
    auto it = counters.find(item);
    if (it == counters.end()) return std::nullopt;
    try {
      return Variablen().ReadVariable(it->second);
    } catch (const Fehler&) {
      return std::nullopt;
    }
  };
  // The callbacks hold the link state weakly: they do not keep it alive, and once it is gone they
  // skip the counting.
  std::weak_ptr<MqttLinkState> weak_link = link;
  s.superseded = [weak_link](const std::string& item, const std::string& text) {
    std::cerr << "quorvel-station: warning: " << text << std::endl;
    if (auto l = weak_link.lock()) {
      // The part before the first backslash is the instance: "A\B" counts under "A". An item
      // without a backslash counts under its whole text.
      ++l->superseded[item.substr(0, item.find('\\'))];
      ++l->changes;
    }
  };
  s.call_failed = [weak_link](const std::string& instance, const std::string& text) {
    auto l = weak_link.lock();
    if (!l) return;
    std::string& last = l->last_failure[instance];
    // Only the previous text of the instance is compared, so the causes X, X, Y, X are printed and
    // counted three times.
    if (last == text) return;
    last = text;
    ++l->changes;
    std::cerr << "quorvel-station: " << instance << ": " << text << std::endl;
  };
  // Set once the server exists; no message can come before its first object connects.
  auto target = std::make_shared<std::weak_ptr<EventPump>>();
  s.wake = [target] {
    qt::QtEventPump::Post([target] {
      // An event may still be waiting in the loop when the pump has gone; the weak pointer then
      // makes it do nothing.
      if (std::shared_ptr<EventPump> p = target->lock()) p->DoEvents();
    });
  };
  // The stations' set-up fails quietly; the operator learns why here, once per reason, and in
  // the status views as the session's last error.
  link->broker = s.Address();
  // Kept apart from session_error, which RefreshSession clears when the session goes down. The
  // same reason can then return to the status views without being printed again.
  auto last = std::make_shared<std::string>();
  s.failed = [last, weak_link](const std::string& reason) {
    if (auto l = weak_link.lock(); l && l->session_error != reason) {
      l->session_error = reason;
      ++l->changes;
    }
    if (reason == *last) return;
    *last = reason;
    std::cerr << "quorvel-station: " << reason << "; the stations keep trying" << std::endl;
  };
  // The settings are handed over here, so every callback has to be set before this line.
  auto server = std::make_shared<mqtt::MqttServer>(s);
  // Held weakly, so the link state does not prolong the server's life; after the server has gone
  // the session counts as down.
  link->session_up = [weak_server = std::weak_ptr<mqtt::MqttServer>(server)] {
    const std::shared_ptr<mqtt::MqttServer> server = weak_server.lock();
    return server && server->Connected();
  };
  pump = server->Pump();
  *target = pump;
  description = std::string(s.tls ? "mqtts://" : "mqtt://") + (s.user.empty() ? "" : s.user + "@") +
                s.Address() + ", prefix " + s.prefix +
                (s.host_id.empty() ? "" : ", host id " + s.host_id) +
                (s.password.empty() ? "" : ", with a password");
  return server;
#else
  (void)options, (void)stations, (void)pump, (void)link, (void)description;
  error = "--server " + options.url + ": this build has no MQTT (QUORVEL_WITH_MQTT=OFF)";
  return nullptr;
#endif
}

void RefreshSession(MqttLinkState& link, double now) {
  const bool connected = link.session_up && link.session_up();
  // The first look, with `since` still 0, is recorded even when nothing has connected, so the
  // views get a time for the down state too. After that only a change passes.
  if (connected == link.connected && link.since > 0) return;
  // Cleared only on going from up to down. A first look that finds no connection therefore keeps
  // the cause of an attempt that has already failed.
  if (link.connected && !connected) link.session_error.clear();
  link.connected = connected;
  link.since = now;
  ++link.changes;
}

bool DropHeldStations(CommServer& server, Options& options, std::string& error) {
#ifdef QUORVEL_MQTT
  // Any other kind of server knows no holders, so all stations stay.
  auto* mqtt = dynamic_cast<mqtt::MqttServer*>(&server);
  if (mqtt == nullptr) return true;
  const std::vector<StationArg> stations = StationsOrDefault(options);
  // The work is done on a copy that replaces `options` only at the end, so a false return leaves
  // the caller's options unchanged.
  Options kept = options;
  kept.stations.clear();
  kept.station_given.clear();
  kept.faults.clear();
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string instance = NamenDerStation(stations[i].mb, stations[i].number).InstanzName;
    const std::string holder = mqtt->HolderOf(instance);
    if (!holder.empty()) {
      std::cerr << "quorvel-station: station " << instance << " is held by host " << holder
                << ", which is live; it is not started here" << std::endl;
      continue;
    }
    kept.stations.push_back(stations[i]);
    // The list of given texts can be shorter than the list of stations; the gaps are filled with
    // empty strings to keep both at the same index.
    kept.station_given.push_back(i < options.station_given.size() ? options.station_given[i] : "");
    for (FaultArg f : options.faults) {
      // Faults number their stations from 1 and must be renumbered once an earlier station is
      // dropped. If the second of three goes, a fault on station 3 matches at i = 2 and becomes a
      // fault on station 2, the size of the list after the push above.
      if (f.station != static_cast<int>(i) + 1) continue;
      f.station = static_cast<int>(kept.stations.size());
      kept.faults.push_back(f);
    }
  }
  if (kept.stations.empty()) {
    error = "every station is held by another live host; none is started";
    return false;
  }
  options = std::move(kept);
  return true;
#else
  (void)server, (void)options, (void)error;
  return true;
#endif
}

}  // namespace quorvel::station
