#include "session.h"

#include <mosquitto.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>

#include "base/fehler.h"
#include "payload.h"

namespace quorvel::mqtt {

constexpr std::size_t kMaxReplaced = 64;

// What the network thread and the UI thread share; everything below `m` is guarded by it.
// The network thread holds a reference, so a thread that cannot be joined in time (a host
// name that takes long to resolve) may finish on its own.
struct Core {
  ~Core() {
    if (mosq != nullptr) mosquitto_destroy(mosq);
  }

  Settings settings;
  std::string address, host_topic, item_prefix, status_prefix, sync_topic;
  std::string online, offline;  // the presence payloads: 1 or 0, then the host id
  mosquitto* mosq = nullptr;

  std::mutex m;
  std::condition_variable cv;
  bool connected = false;
  bool ever_connected = false;
  bool first_result = false;     // the first attempt has succeeded or failed
  std::string first_error;       // why it failed
  bool newly_connected = false;  // connected since the thread last waited: back-off restarts
  bool silent = false;           // a write went unacknowledged and nothing came since
  bool ending = false;           // the session ends: the thread stops once disconnected
  bool stop = false;             // the thread stops at its next turn
  bool finished = false;         // the thread has ended
  int last_errno = 0;
  std::map<std::string, Message> values;
  std::map<std::string, int> subscriptions;  // topic -> holders
  // The session's own markers, published behind its subscriptions on the sync topic, to which
  // it subscribed first: the broker queues a subscription's retained messages before it
  // handles the next packet, so once marker N is back, every subscription made before it has
  // brought what the broker holds. `settled_by` names each topic's marker.
  long sync_sent = 0, sync_seen = 0;
  std::map<std::string, long> settled_by;
  // Records on an item that a newer one replaced before any read took them: none of them
  // reached the controller. Kept (at most kMaxReplaced per item, beyond that counted) until
  // the next read reports them.
  std::set<std::string> tracked;  // the items listened to: records for the controller
  std::set<std::string> unread;
  std::map<std::string, Replaced> replaced;
  std::set<int> awaited, acked;
  std::set<int> sub_awaited;
  std::map<int, int> subacks;  // message id -> granted QoS (128: refused)
  std::deque<std::string> inbox;
  std::map<std::string, int> stations;  // announced, with their announcers
  std::set<std::string> withdrawn;      // withdrawn while down: 0 at the next connection
};

namespace {

constexpr int kRefused = 128;

[[noreturn]] void Fail(int number, const std::string& text) { throw Fehler(number, text, kSource); }

std::string SecondsText(std::chrono::milliseconds ms) {
  const auto s = ms.count() / 1000;
  const auto rest = ms.count() % 1000;
  return rest == 0 ? std::to_string(s) + " s" : std::to_string(ms.count()) + " ms";
}

// Why the library refused or lost a connection, for a person who has to fix it.
std::string ConnectError(const Core& k, int rc, int error_number) {
  const std::string b = "broker " + k.address;
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      return b + " cannot be reached: " + std::strerror(error_number);
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
      return "the broker's host name " + k.settings.host + " cannot be resolved";
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
      return "the TLS connection to " + b + " failed: is its certificate signed by " +
             (k.settings.ca_file.empty() ? std::string("a CA the system trusts (/etc/ssl/certs)")
                                         : "the CA file " + k.settings.ca_file) +
             " and made out to " + k.settings.host + "?";
    case MOSQ_ERR_CONN_LOST:
      return b + (k.settings.tls ? " closed the connection (does it speak TLS on this port?)"
                                 : " closed the connection (a TLS listener needs mqtts://)");
    default:
      return b + ": " + mosquitto_strerror(rc);
  }
}

std::string Refusal(const Core& k, int rc) {
  const std::string b = "broker " + k.address;
  const Settings& s = k.settings;
  switch (rc) {
    case 1:
      return b + " does not accept MQTT 3.1.1";
    case 2:
      return b + " rejected the client id " + s.client_id;
    case 3:
      return b + " is unavailable";
    case 4:
    case 5:
      if (!s.password.empty()) return b + " refused the password of user " + s.user;
      if (!s.user.empty()) return b + " refused user " + s.user + " without a password";
      return b + " refused a session without user name and password";
    default:
      return b + " refused the session (" + mosquitto_connack_string(rc) + ")";
  }
}

Core& CoreOf(void* obj) { return *static_cast<Core*>(obj); }

void PublishRetained(Core& k, const std::string& topic, const std::string& text) {
  mosquitto_publish(k.mosq, nullptr, topic.c_str(), static_cast<int>(text.size()), text.data(), 1,
                    true);
}

// A marker on the sync topic, not retained: when it comes back, the subscriptions made before
// it have brought their retained messages.
void PublishMarker(Core& k, long number) {
  const std::string text = std::to_string(number);
  mosquitto_publish(k.mosq, nullptr, k.sync_topic.c_str(), static_cast<int>(text.size()),
                    text.data(), 1, false);
}

std::string StationTopic(const Settings& s, const std::string& name) {
  return s.prefix + "/station/" + name + "/online";
}

// The callbacks run on the network thread. They take the lock only to change the core and
// call the library only without it, so that no lock order can deadlock with the UI thread.
void OnConnect(mosquitto*, void* obj, int rc) {
  Core& k = CoreOf(obj);
  std::vector<std::string> subscriptions, announce, withdraw;
  long marker = 0;
  {
    std::lock_guard<std::mutex> l(k.m);
    if (rc != 0) {
      if (!k.ever_connected && !k.first_result) {
        k.first_error = Refusal(k, rc);
        k.first_result = true;
      }
    } else {
      k.connected = k.ever_connected = k.first_result = k.newly_connected = true;
      k.silent = false;
      for (const auto& [topic, n] : k.subscriptions) subscriptions.push_back(topic);
      marker = ++k.sync_sent;
      for (auto& [topic, by] : k.settled_by) by = marker;
      for (const auto& [name, n] : k.stations) announce.push_back(name);
      withdraw.assign(k.withdrawn.begin(), k.withdrawn.end());
      k.withdrawn.clear();
    }
  }
  k.cv.notify_all();
  if (rc != 0) return;
  PublishRetained(k, k.host_topic, k.online);
  mosquitto_subscribe(k.mosq, nullptr, k.sync_topic.c_str(), 1);
  for (const std::string& topic : subscriptions)
    mosquitto_subscribe(k.mosq, nullptr, topic.c_str(), 1);
  PublishMarker(k, marker);
  for (const std::string& name : announce) {
    PublishRetained(k, StationTopic(k.settings, name), k.online);
  }
  for (const std::string& name : withdraw) {
    PublishRetained(k, StationTopic(k.settings, name), k.offline);
  }
}

void OnDisconnect(mosquitto*, void* obj, int) {
  const int error_number = errno;
  Core& k = CoreOf(obj);
  {
    std::lock_guard<std::mutex> l(k.m);
    k.last_errno = error_number;
    k.connected = false;
    k.silent = false;
    // Only retained values come back with the subscriptions; nothing else may stand for the
    // broker's present state after a gap.
    k.values.clear();
  }
  k.cv.notify_all();
}

void OnMessage(mosquitto*, void* obj, const mosquitto_message* msg) {
  Core& k = CoreOf(obj);
  if (msg == nullptr || msg->topic == nullptr) return;
  const std::string topic = msg->topic;
  const auto length = static_cast<std::size_t>(std::max(msg->payloadlen, 0));
  const char* payload = static_cast<const char*>(msg->payload);
  if (topic == k.sync_topic) {
    long number = 0;
    for (std::size_t i = 0; i < length && i < 19 && payload[i] >= '0' && payload[i] <= '9'; ++i) {
      number = number * 10 + (payload[i] - '0');
    }
    {
      std::lock_guard<std::mutex> l(k.m);
      k.sync_seen = std::max(k.sync_seen, number);
      k.silent = false;
    }
    k.cv.notify_all();
    return;
  }
  // A status is a number: a longer payload is kept as its length only, and so is an item
  // beyond the limit.
  const bool status = topic.compare(0, k.status_prefix.size(), k.status_prefix) == 0;
  Message n;
  n.length = length;
  if (length <= (status ? kMaxStatusPayload : kMaxPayload) && payload != nullptr) {
    n.text.assign(payload, length);
  }
  const bool item = topic.compare(0, k.item_prefix.size(), k.item_prefix) == 0;
  bool wake_up = false;
  {
    std::lock_guard<std::mutex> l(k.m);
    k.silent = false;
    // Only what this host subscribed to is kept (a broker may deliver a message that crossed
    // an unsubscription); an empty message clears the retained value.
    if (k.subscriptions.count(topic) == 0) return;
    if (item && k.tracked.count(topic) > 0) {
      auto old = k.values.find(topic);
      if (old != k.values.end() && k.unread.count(topic) > 0 && old->second.text != n.text) {
        Replaced& r = k.replaced[topic];
        if (r.texts.size() < kMaxReplaced) {
          r.texts.push_back(std::move(old->second.text));
        } else {
          ++r.uncounted;
        }
      }
      k.unread.insert(topic);
    }
    if (length == 0) {
      k.values.erase(topic);
    } else {
      k.values[topic] = std::move(n);
    }
    if (item) {
      wake_up = k.inbox.empty();
      k.inbox.push_back(topic.substr(k.item_prefix.size()));
    }
  }
  k.cv.notify_all();
  if (wake_up && k.settings.wake) k.settings.wake();
}

void OnPublish(mosquitto*, void* obj, int mid) {
  Core& k = CoreOf(obj);
  {
    std::lock_guard<std::mutex> l(k.m);
    if (k.awaited.erase(mid) > 0) k.acked.insert(mid);
    k.silent = false;
  }
  k.cv.notify_all();
}

void OnSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted) {
  Core& k = CoreOf(obj);
  {
    std::lock_guard<std::mutex> l(k.m);
    if (k.sub_awaited.erase(mid) > 0) {
      k.subacks[mid] = count > 0 && granted != nullptr ? granted[0] : kRefused;
    }
    k.silent = false;
  }
  k.cv.notify_all();
}

void OnUnsubscribe(mosquitto*, void* obj, int) {
  Core& k = CoreOf(obj);
  std::lock_guard<std::mutex> l(k.m);
  k.silent = false;
}

// The network thread: runs the library's loop, and after a lost connection reconnects with a
// back-off that doubles from backoff_min to backoff_max and starts again after a success.
// The library's own thread would end for good on some errors (TLS, protocol) and sleep
// through a stop; this one goes on until the session ends.
void NetworkLoop(std::shared_ptr<Core> k) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);  // a peer that went away is an error here, not a signal
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const Settings& s = k->settings;
  int rc = mosquitto_connect_async(k->mosq, s.host.c_str(), s.port, s.keepalive_s);
  if (rc != MOSQ_ERR_SUCCESS) {
    const int error_number = errno;
    std::lock_guard<std::mutex> l(k->m);
    k->first_error = ConnectError(*k, rc, error_number);
    k->first_result = k->finished = true;
    k->cv.notify_all();
    return;
  }
  std::chrono::milliseconds backoff = s.backoff_min;
  for (;;) {
    {
      std::lock_guard<std::mutex> l(k->m);
      if (k->stop) break;
    }
    rc = mosquitto_loop(k->mosq, 250, 1);
    if (rc == MOSQ_ERR_SUCCESS) continue;
    const int error_number = errno;
    std::unique_lock<std::mutex> l(k->m);
    if (k->stop || k->ending) break;
    if (!k->ever_connected) {
      if (!k->first_result) {
        k->first_error = ConnectError(
            *k, rc, rc == MOSQ_ERR_ERRNO && error_number == 0 ? k->last_errno : error_number);
        k->first_result = true;
      }
      break;
    }
    if (k->newly_connected) {
      backoff = s.backoff_min;
      k->newly_connected = false;
    }
    k->cv.wait_for(l, backoff, [&] { return k->stop || k->ending; });
    if (k->stop || k->ending) break;
    l.unlock();
    backoff = std::min(backoff * 2, s.backoff_max);
    mosquitto_reconnect_async(k->mosq);  // a failure shows at the next turn of the loop
  }
  std::lock_guard<std::mutex> l(k->m);
  k->finished = true;
  k->cv.notify_all();
}

std::map<std::string, std::weak_ptr<Session>>& Sessions() {
  static std::map<std::string, std::weak_ptr<Session>> sessions;
  return sessions;
}

struct FailedAttempt {
  TimePoint until;
  std::string reason;
};

std::map<std::string, FailedAttempt>& FailedAttempts() {
  static std::map<std::string, FailedAttempt> failed_attempts;
  return failed_attempts;
}

std::string SessionKey(const Settings& s) {
  return (s.tls ? "mqtts://" : "mqtt://") + s.user + "@" + s.host + ":" + std::to_string(s.port) +
         "/" + s.prefix;
}

// The host's stable name: --host-id, or else the machine's host name.
std::string HostId(const Settings& s) {
  if (!s.host_id.empty()) return s.host_id;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) std::strcpy(name, "host");
  return name;
}

// Unique per process, also where two hosts share a host name and a process id (containers):
// the host id and a random suffix. A broker drops the older of two sessions with one id.
std::string ClientId(const Settings& s) {
  if (!s.client_id.empty()) return s.client_id;
  std::random_device random;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  return "quorvel-" + s.host_id + "-" + suffix;
}

}  // namespace

std::shared_ptr<Session> Session::Find(const Settings& settings) {
  auto it = Sessions().find(SessionKey(settings));
  return it == Sessions().end() ? nullptr : it->second.lock();
}

std::shared_ptr<Session> Session::Acquire(const Settings& settings) {
  if (std::shared_ptr<Session> live = Find(settings)) {
    if (!live->Connected()) {
      Fail(kFehlerObjektErzeugen,
           "the session with broker " + live->Address() + " is down; it is reconnecting");
    }
    return live;
  }
  // Stations that attempt together would each wait the connect time-out in turn; within the
  // time-out after a failed attempt the next ones fail at once, for the same reason.
  const std::string key = SessionKey(settings);
  const auto now = std::chrono::steady_clock::now();
  auto failed = FailedAttempts().find(key);
  if (failed != FailedAttempts().end()) {
    if (now < failed->second.until) {
      Fail(kFehlerObjektErzeugen, failed->second.reason);
    }
    FailedAttempts().erase(failed);
  }
  std::shared_ptr<Session> fresh(new Session(settings));
  try {
    fresh->Connect();
  } catch (const Fehler& f) {
    FailedAttempts()[key] = {std::chrono::steady_clock::now() + settings.connect_timeout,
                             f.Beschreibung()};
    if (settings.failed) settings.failed(f.Beschreibung());
    throw;
  }
  Sessions()[key] = fresh;
  return fresh;
}

Session::Session(const Settings& settings)
    : settings_(settings), address_(settings.Address()), key_(SessionKey(settings)) {
  settings_.host_id = HostId(settings);
  settings_.client_id = ClientId(settings_);
}

void Session::Connect() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
  const auto error = [&](const std::string& text) { Fail(kFehlerObjektErzeugen, text); };
  for (const std::string& part : {settings_.prefix, settings_.client_id}) {
    if (part.find_first_of(std::string("+#\0", 3)) != std::string::npos) {
      error("the MQTT prefix and client id cannot hold +, # or a NUL: " + part);
    }
  }
  if (settings_.host_id.find_first_of(std::string("+#/\0", 4)) != std::string::npos) {
    error("the host id " + settings_.host_id +
          " cannot be one MQTT topic level: it holds +, #, / or a NUL");
  }
  if (!settings_.password.empty() && settings_.user.empty()) {
    error("a password for broker " + address_ + " needs a user name (mqtt://USER@HOST)");
  }
  core_ = std::make_shared<Core>();
  Core& k = *core_;
  k.settings = settings_;
  k.address = address_;
  k.host_topic = settings_.prefix + "/host/" + settings_.host_id + "/online";
  k.online = "1 " + settings_.host_id;
  k.offline = "0 " + settings_.host_id;
  k.item_prefix = settings_.prefix + "/item/";
  k.status_prefix = settings_.prefix + "/status/";
  k.sync_topic = settings_.prefix + "/sync/" + settings_.client_id;
  k.mosq = mosquitto_new(settings_.client_id.c_str(), true, &k);
  if (k.mosq == nullptr) error(std::string("no MQTT client can be made: ") + std::strerror(errno));
  mosquitto_threaded_set(k.mosq, true);
  mosquitto_int_option(k.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(k.mosq, MOSQ_OPT_TCP_NODELAY, 1);
  if (!settings_.user.empty() &&
      mosquitto_username_pw_set(
          k.mosq, settings_.user.c_str(),
          settings_.password.empty() ? nullptr : settings_.password.c_str()) != MOSQ_ERR_SUCCESS) {
    error("the user name for broker " + address_ + " is no valid UTF-8");
  }
  if (settings_.tls) {
    const char* ca = settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str();
    const char* ca_dir = ca == nullptr ? "/etc/ssl/certs" : nullptr;
    if (mosquitto_tls_set(k.mosq, ca, ca_dir, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      error("the CA file " + settings_.ca_file + " for broker " + address_ + " cannot be read");
    }
  }
  mosquitto_will_set(k.mosq, k.host_topic.c_str(), static_cast<int>(k.offline.size()),
                     k.offline.data(), 1, true);
  mosquitto_connect_callback_set(k.mosq, OnConnect);
  mosquitto_disconnect_callback_set(k.mosq, OnDisconnect);
  mosquitto_message_callback_set(k.mosq, OnMessage);
  mosquitto_publish_callback_set(k.mosq, OnPublish);
  mosquitto_subscribe_callback_set(k.mosq, OnSubscribe);
  mosquitto_unsubscribe_callback_set(k.mosq, OnUnsubscribe);

  network_ = std::thread(NetworkLoop, core_);
  std::string reason;
  {
    std::unique_lock<std::mutex> l(k.m);
    k.cv.wait_for(l, settings_.connect_timeout, [&] { return k.first_result; });
    if (k.ever_connected) return;
    reason = k.first_result ? k.first_error
                            : "broker " + address_ + " did not answer within " +
                                  SecondsText(settings_.connect_timeout);
  }
  End(false);
  error(reason);
}

// Ends the network thread: a connected session says goodbye first (its presence 0, then the
// disconnect, which the broker takes as a clean end and drops the will).
void Session::End(bool connected) {
  Core& k = *core_;
  {
    std::lock_guard<std::mutex> l(k.m);
    k.ending = true;
    if (!connected) k.stop = true;
  }
  k.cv.notify_all();
  if (connected) {
    // Acknowledged before the disconnect: a socket closed with unread input resets the
    // connection, and the broker would drop what it had not read yet. The broker acknowledges
    // in order, so this covers the presence messages published before it.
    try {
      PublishAcked(k.host_topic, k.offline,
                   std::chrono::steady_clock::now() + std::chrono::seconds(1),
                   "the host's presence");
    } catch (const Fehler&) {
    }
    mosquitto_disconnect(k.mosq);
  }
  std::unique_lock<std::mutex> l(k.m);
  if (!k.cv.wait_for(l, std::chrono::seconds(1), [&] { return k.finished; })) {
    k.stop = true;
    k.cv.notify_all();
    k.cv.wait_for(l, std::chrono::milliseconds(500), [&] { return k.finished; });
  }
  const bool finished = k.finished;
  l.unlock();
  if (finished) {
    network_.join();
  } else {
    network_.detach();  // it holds the core and finishes by itself
  }
}

Session::~Session() {
  auto it = Sessions().find(key_);
  if (it != Sessions().end() && it->second.expired()) Sessions().erase(it);
  if (!network_.joinable()) return;  // never connected, or ended by the failed Connect
  bool connected;
  {
    std::lock_guard<std::mutex> l(core_->m);
    connected = core_->connected;
    // Stations still announced (none, while every status object holds the session) end too.
    if (connected) {
      for (const auto& [name, n] : core_->stations) {
        PublishRetained(*core_, StationTopic(settings_, name), core_->offline);
      }
    }
  }
  End(connected);
}

bool Session::Connected() const {
  std::lock_guard<std::mutex> l(core_->m);
  return core_->connected;
}

void Session::FailDisconnected() const {
  Fail(kFehlerAnwendung, "no session with broker " + address_ + ": it is reconnecting");
}

void Session::RequireConnected(bool answer) const {
  bool connected, silent;
  {
    std::lock_guard<std::mutex> l(core_->m);
    connected = core_->connected;
    silent = core_->silent;
  }
  if (!connected) FailDisconnected();
  if (answer && silent) {
    Fail(kFehlerAnwendung,
         "broker " + address_ + " has not answered since it left a write unacknowledged");
  }
}

std::string Session::ItemTopic(const std::string& item) const {
  return settings_.prefix + "/item/" + item;
}

std::string Session::StatusTopic(const std::string& name) const {
  return settings_.prefix + "/status/" + name;
}

void Session::Subscribe(const std::string& topic, TimePoint until) {
  Core& k = *core_;
  std::unique_lock<std::mutex> l(k.m);
  if (!k.connected) {
    l.unlock();
    FailDisconnected();
  }
  if (k.subscriptions[topic]++ > 0) return;
  const auto undo = [&] {
    if (--k.subscriptions[topic] > 0) return;
    k.subscriptions.erase(topic);
    if (k.connected) mosquitto_unsubscribe(k.mosq, nullptr, topic.c_str());
  };
  // The library takes none of its locks that a callback holds, so calling it under ours is
  // safe; it keeps the answer from coming before we wait for it.
  int mid = 0;
  const int rc = mosquitto_subscribe(k.mosq, &mid, topic.c_str(), 1);
  if (rc != MOSQ_ERR_SUCCESS) {
    undo();
    l.unlock();
    // The library may learn that the connection is gone before our callback does: that is the
    // same state as a session that is down, and is named as one.
    if (rc == MOSQ_ERR_NO_CONN) FailDisconnected();
    Fail(kFehlerAnwendung, "broker " + address_ + ": the subscription to " + topic +
                               " failed: " + mosquitto_strerror(rc));
  }
  k.sub_awaited.insert(mid);
  k.cv.wait_until(l, until, [&] { return k.subacks.count(mid) > 0 || !k.connected; });
  auto answer = k.subacks.find(mid);
  if (answer != k.subacks.end() && answer->second < kRefused) {
    k.subacks.erase(answer);
    const long marker = ++k.sync_sent;
    k.settled_by[topic] = marker;
    PublishMarker(k, marker);  // a failure leaves the reads to wait their time-out
    return;
  }
  std::string text;
  if (answer != k.subacks.end()) {
    k.subacks.erase(answer);
    text = "broker " + address_ + " refused the subscription to " + topic;
  } else if (!k.connected) {
    text = "no session with broker " + address_ + ": it is reconnecting";
  } else {
    k.sub_awaited.erase(mid);
    text = "broker " + address_ + " did not confirm the subscription to " + topic + " in time";
  }
  undo();
  l.unlock();
  Fail(kFehlerAnwendung, text);
}

void Session::Unsubscribe(const std::string& topic) {
  Core& k = *core_;
  std::lock_guard<std::mutex> l(k.m);
  auto it = k.subscriptions.find(topic);
  if (it == k.subscriptions.end() || --it->second > 0) return;
  k.subscriptions.erase(it);
  k.values.erase(topic);
  k.settled_by.erase(topic);
  k.unread.erase(topic);
  k.replaced.erase(topic);
  if (k.connected) mosquitto_unsubscribe(k.mosq, nullptr, topic.c_str());
}

std::optional<Message> Session::Await(const std::string& topic, TimePoint until, bool& settled,
                                      Replaced* replaced) {
  Core& k = *core_;
  std::unique_lock<std::mutex> l(k.m);
  const auto is_settled = [&] {
    auto by = k.settled_by.find(topic);
    return by != k.settled_by.end() && by->second <= k.sync_seen;
  };
  k.cv.wait_until(l, until,
                  [&] { return k.values.count(topic) > 0 || !k.connected || is_settled(); });
  if (!k.connected) {
    l.unlock();
    FailDisconnected();
  }
  settled = is_settled();
  auto it = k.values.find(topic);
  if (it == k.values.end()) return std::nullopt;
  if (replaced != nullptr) *replaced = TakeReplacedLocked(topic);
  return it->second;
}

Replaced Session::TakeReplacedLocked(const std::string& topic) {
  core_->unread.erase(topic);
  Replaced r;
  auto it = core_->replaced.find(topic);
  if (it == core_->replaced.end()) return r;
  r = std::move(it->second);
  core_->replaced.erase(it);
  return r;
}

void Session::PublishAcked(const std::string& topic, const std::string& text, TimePoint until,
                           const std::string& what) {
  Core& k = *core_;
  std::unique_lock<std::mutex> l(k.m);
  if (!k.connected) {
    l.unlock();
    FailDisconnected();
  }
  int mid = 0;
  const int rc = mosquitto_publish(k.mosq, &mid, topic.c_str(), static_cast<int>(text.size()),
                                   text.data(), 1, true);
  if (rc != MOSQ_ERR_SUCCESS) {
    l.unlock();
    Fail(kFehlerAnwendung,
         "broker " + address_ + ": " + what + " failed: " + mosquitto_strerror(rc));
  }
  k.awaited.insert(mid);
  k.cv.wait_until(l, until, [&] { return k.acked.count(mid) > 0 || !k.connected; });
  if (k.acked.erase(mid) > 0) return;
  // A late acknowledgement is dropped: the write counts as failed, and the caller writes again.
  k.awaited.erase(mid);
  std::string reason;
  if (!k.connected) {
    reason = "the session with broker " + address_ + " was lost before it acknowledged " + what;
  } else {
    k.silent = true;
    reason = "broker " + address_ + " did not acknowledge " + what + " in time";
  }
  l.unlock();
  Fail(kFehlerAnwendung, reason);
}

std::string Session::ClaimTopic(const std::string& instance) const {
  return settings_.prefix + "/station/" + instance + "/host";
}

std::string Session::HostTopic(const std::string& host_id) const {
  return settings_.prefix + "/host/" + host_id + "/online";
}

std::string Session::LiveHolder(const std::string& topic, TimePoint until) {
  bool settled = false;
  std::optional<Message> claim = Await(topic, until, settled);
  const std::string holder = claim ? claim->text : "";
  if (holder.empty() || holder == settings_.host_id) return "";
  const std::string presence = HostTopic(holder);
  if (watched_.insert(holder).second) Subscribe(presence, until);
  std::optional<Message> live = Await(presence, until, settled);
  if (live && !live->text.empty() && live->text[0] == '1') return holder;
  if (!live && !settled) return holder;  // not known yet: taken as live, asked again next time
  return "";
}

std::string Session::Claim(const std::string& instance, TimePoint until) {
  const std::string topic = ClaimTopic(instance);
  if (claims_.insert(instance).second) {
    try {
      Subscribe(topic, until);
    } catch (...) {
      claims_.erase(instance);
      throw;
    }
  }
  const std::string holder = LiveHolder(topic, until);
  if (!holder.empty()) return holder;
  bool settled = false;
  std::optional<Message> claim = Await(topic, until, settled);
  if (!claim || claim->text != settings_.host_id) {
    PublishAcked(topic, settings_.host_id, until, "the claim of station " + instance);
  }
  return "";
}

std::string Session::HolderOf(const std::string& instance, TimePoint until) {
  const std::string topic = ClaimTopic(instance);
  Subscribe(topic, until);
  std::string holder;
  try {
    holder = LiveHolder(topic, until);
  } catch (...) {
    Unsubscribe(topic);
    throw;
  }
  Unsubscribe(topic);
  return holder;
}

void Session::Release(const std::string& instance) {
  if (claims_.erase(instance) == 0) return;
  Core& k = *core_;
  const std::string topic = ClaimTopic(instance);
  {
    std::lock_guard<std::mutex> l(k.m);
    auto it = k.values.find(topic);
    // Only a claim of this host's is cleared: another that took the instance over keeps it.
    if (k.connected && it != k.values.end() && it->second.text == settings_.host_id) {
      mosquitto_publish(k.mosq, nullptr, topic.c_str(), 0, nullptr, 1, true);
    }
  }
  Unsubscribe(topic);
}

void Session::Announce(const std::string& name) {
  Core& k = *core_;
  std::lock_guard<std::mutex> l(k.m);
  if (k.stations[name]++ > 0) return;
  k.withdrawn.erase(name);
  if (k.connected) PublishRetained(k, StationTopic(settings_, name), k.online);
}

void Session::Withdraw(const std::string& name) {
  Core& k = *core_;
  std::lock_guard<std::mutex> l(k.m);
  auto it = k.stations.find(name);
  if (it == k.stations.end() || --it->second > 0) return;
  k.stations.erase(it);
  if (k.connected) {
    PublishRetained(k, StationTopic(settings_, name), k.offline);
  } else {
    k.withdrawn.insert(name);
  }
}

void Session::Listen(const std::string& item, std::weak_ptr<Listener> listener) {
  listeners_[item].push_back(std::move(listener));
  std::lock_guard<std::mutex> l(core_->m);
  core_->tracked.insert(ItemTopic(item));
}

void Session::Unlisten(const std::string& item, const Listener* listener) {
  auto it = listeners_.find(item);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [&](const std::weak_ptr<Listener>& w) {
    auto z = w.lock();
    return !z || z.get() == listener;
  });
  if (!it->second.empty()) return;
  listeners_.erase(it);
  std::lock_guard<std::mutex> l(core_->m);
  core_->tracked.erase(ItemTopic(item));
  core_->unread.erase(ItemTopic(item));
  core_->replaced.erase(ItemTopic(item));
}

void Session::Drain() {
  std::deque<std::string> pending;
  {
    std::lock_guard<std::mutex> l(core_->m);
    pending.swap(core_->inbox);
  }
  for (const std::string& item : pending) {
    auto it = listeners_.find(item);
    if (it == listeners_.end()) continue;
    // A copy: a handler may register, unregister or release data-access objects.
    const std::vector<std::weak_ptr<Listener>> all = it->second;
    for (const auto& weak : all) {
      if (auto l = weak.lock()) l->Notified(item);
    }
  }
}

void Session::Waiting(std::weak_ptr<Listener> listener) {
  const auto same = [&](const std::weak_ptr<Listener>& w) {
    return !w.owner_before(listener) && !listener.owner_before(w);
  };
  if (std::none_of(waiting_.begin(), waiting_.end(), same)) waiting_.push_back(std::move(listener));
}

bool Session::Settle() {
  // A copy: judging reports to the host, which may release data-access objects.
  std::vector<std::weak_ptr<Listener>> all;
  all.swap(waiting_);
  for (const auto& weak : all) {
    if (auto l = weak.lock(); l && l->Settle()) Waiting(weak);
  }
  return !waiting_.empty();
}

}  // namespace quorvel::mqtt
