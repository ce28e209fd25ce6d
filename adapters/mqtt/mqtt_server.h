// The communication server on an MQTT broker: the server objects of the component over
// libmosquitto, sharing one broker session per process and broker address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/event_pump.h"
#include "exchange/server.h"

namespace quorvel::mqtt {

// Where the broker is and how the session talks to it.
struct Settings {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string user;      // empty: no user name, no password
  std::string password;  // never written into a description, a log or a view
  bool tls = false;
  std::string ca_file;  // TLS: the certificate authority that signed the broker's certificate
  std::string prefix = "quorvel";
  // The host's stable name on the broker (presence, claims); empty: the machine's host name.
  // One topic level: no +, #, / or NUL.
  std::string host_id;
  std::string client_id;  // empty: quorvel-<host id>-<random suffix>, unique per process
  int keepalive_s = 10;
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds backoff_min{1000};
  std::chrono::milliseconds backoff_max{30000};
  // Called from the session's network thread whenever notifications start waiting in the
  // inbox; the host hands a DoEvents of Pump() to its user-interface thread. May be empty.
  std::function<void()> wake;
  // Called on the creating thread with the description of every failed connection attempt
  // (the component keeps none: its set-up fails quietly), for the host to show. May be empty.
  std::function<void(const std::string&)> failed;
  // The controller's order counter for the station of a Data_ToPlc item, as the component
  // reads it (the host knows which station and controller an item belongs to); nothing when
  // it cannot be read. May be empty: then only records that no read took are known replaced.
  std::function<std::optional<Wert>(const std::string& item)> controller_counter;
  // For a controller that is read cyclically (a PLC's scans): how many reads of the
  // controller that holds the item's record have ended so far, and the record it holds now
  // (nothing when it cannot be read). While this says nothing (a controller that answers at
  // once), a record's fate is judged at the next record's read; otherwise only once a read
  // of the controller began after the next record had reached it, so that a counter read
  // before a take-over never makes a record count as replaced. May be empty.
  std::function<std::optional<std::uint64_t>(const std::string& item)> controller_reads;
  std::function<std::optional<Wert>(const std::string& item)> controller_record;
  // Called on the user-interface thread whenever a record's fate waits for the controller's
  // next reads: the host then calls MqttServer::Settle soon (and again while it says that
  // some still wait). May be empty.
  std::function<void()> settle_later;
  // Called on the user-interface thread, for every record on an item that a newer one
  // replaced before the controller took it over (the item and a sentence naming both
  // counters). May be empty.
  std::function<void(const std::string& item, const std::string& text)> superseded;
  // Called likewise for a record the controller may or may not have taken over: replaced in
  // the controller, which showed a later record before it could be read again. Such records
  // are not counted as superseded. May be empty.
  std::function<void(const std::string& item, const std::string& text)> undecided;
  // Called on the calling thread with the instance and the description of every failed read,
  // write or status query (the component's error line names the transfer, not its cause),
  // for the host to show. May be empty.
  std::function<void(const std::string& instance, const std::string& text)> call_failed;

  // "HOST:PORT", as descriptions name the broker.
  std::string Address() const;
};

// Reads the broker address of --server: mqtt://[USER@]HOST[:PORT] or mqtts://... (default
// port 1883, or 8883 for mqtts). Returns false with a message in `error`.
bool ParseBrokerUrl(const std::string& url, Settings& settings, std::string& error);

// The password from `file` (its first line), or when `file` is empty from the environment
// variable QUORVEL_MQTT_PASSWORD (empty when unset). Returns false with a message that names
// the file, never the content, when the file cannot be read.
bool ReadPassword(const std::string& file, std::string& password, std::string& error);

// Why `file` cannot serve as the CA certificate file (--mqtt-ca), or empty when it can be read:
// a missing file would fail every connection attempt, so the host refuses it at start.
std::string CaFileProblem(const std::string& file);

// Why an instance name (MB_Quorvel_N) cannot be one MQTT topic level, or empty when it can:
// a designation holding /, + or # would never reach its topics.
std::string TopicLevelProblem(const std::string& name);

class Session;

// CommServer over MQTT. Each created object holds the process's session for the broker
// address; creating an object when there is none connects (within connect_timeout), and
// fails (429, with a description naming the broker and the cause) when the broker cannot be
// reached, refuses the session, or the session is down and reconnecting. For connect_timeout
// after a failed attempt, creations fail at once with its description.
//
// Topics under the prefix P: P/status/<instance> (retained decimal text) gives ErrorStatus;
// P/item/<item> carries each item (retained JSON, see payload.h); P/host/<host id>/online
// is "1 <host id>" while the session stands and "0 <host id>" (its will) when it ends;
// P/station/<instance>/online is "1 <host id>" from an instance's first good status query on
// and "0 <host id>" once its status object is released; P/station/<instance>/host names the
// host that claims the instance; P/sync/<client id> carries the session's own markers.
// Reads and status queries answer from what the session holds once a subscription's
// retained messages are in, never waiting out their time-out for a value the broker lacks.
//
// Notify comes only out of Pump().DoEvents, on the thread that calls it.
class MqttServer : public CommServer {
 public:
  explicit MqttServer(Settings settings);
  ~MqttServer() override;

  std::shared_ptr<ServerHandle> CreateServerHandle() override;
  std::shared_ptr<StatusAccess> CreateStatusAccess() override;
  std::shared_ptr<DataAccess> CreateDataAccess() override;

  // The pump that delivers the notifications waiting in the session's inbox; attach it to
  // the host's pump. It outlives nothing: with no session it does nothing.
  std::shared_ptr<EventPump> Pump() const { return pump_; }
  // Whether the process's session for this broker is connected at the moment.
  bool Connected() const;
  // The id of another host that holds station `instance` on the broker and is live, or
  // empty (also when the broker cannot be reached now: the station's status queries refuse
  // to run it later). Connects the process's session if it has none; waits at most the
  // connect time-out and a round trip or two. For the host's start: the session it makes
  // stays with this object, for the stations that start next.
  std::string HolderOf(const std::string& instance);
  // The records reported superseded by the process's session for this broker.
  std::size_t SupersededTotal() const;
  // Judges the records whose fate waited for the controller's reads, where those have come
  // (see controller_reads). True while some still wait.
  bool Settle();

 private:
  std::shared_ptr<Session> Acquire();

  Settings settings_;
  std::shared_ptr<EventPump> pump_;
  std::shared_ptr<Session> held_;  // the session HolderOf made
};

}  // namespace quorvel::mqtt
