// The broker session a process shares among its stations: one libmosquitto client, its
// network thread, the values received, and the inbox of notifications for the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_server.h"

namespace quorvel::mqtt {

using TimePoint = std::chrono::steady_clock::time_point;

// A message as the broker delivered it; `text` is empty when `length` is above the limit.
struct Message {
  std::string text;
  std::size_t length = 0;
};

// The records on an item that newer ones replaced before a read took them, oldest first.
struct Replaced {
  std::vector<std::string> texts;
  std::size_t uncounted = 0;  // more of them, beyond what is kept
};

// Receives the notifications of the items it listens to, on the thread that drains.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void Notified(const std::string& item) = 0;
  // Judges what waited for the controller's reads; true while something still waits.
  virtual bool Settle() { return false; }
};

struct Core;

// Every call but the constructor's work runs on the user-interface thread; the network thread
// only touches the shared core under its lock. Failures are Fehler with the broker named.
class Session {
 public:
  // The live session for the settings' address, or a new one connected within
  // connect_timeout. Raises 429 when there is none and none can be made, or when the live one
  // is down (it reconnects by itself).
  static std::shared_ptr<Session> Acquire(const Settings& settings);
  // The live session for the address, or nothing.
  static std::shared_ptr<Session> Find(const Settings& settings);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& Address() const { return address_; }
  const Settings& settings() const { return settings_; }
  bool Connected() const;
  // Raises 1 when the session is down; with `answer` also while the broker has left a write
  // unacknowledged and sent nothing since (it is stopped or overloaded).
  void RequireConnected(bool answer) const;

  std::string ItemTopic(const std::string& item) const;
  std::string StatusTopic(const std::string& name) const;

  // One more holder of a subscription at QoS 1. The first waits for the broker's answer
  // until `until` and raises when it is refused, does not come, or the session goes down.
  void Subscribe(const std::string& topic, TimePoint until);
  void Unsubscribe(const std::string& topic);
  // The newest message on `topic` (subscribed), or nothing. Answers at once from what the
  // session holds once the topic's subscription has brought the broker's retained message
  // (`settled` then true); until then waits for a message or that moment, at most until
  // `until`. Raises when the session goes down. Runs no other code while it waits. With
  // `replaced`, a message found is marked read and the records it replaced unread go there,
  // in one step with the read: one that comes meanwhile is neither lost nor counted twice.
  std::optional<Message> Await(const std::string& topic, TimePoint until, bool& settled,
                               Replaced* replaced = nullptr);
  // Publishes `text` retained at QoS 1 and waits until `until` for the broker's
  // acknowledgement; raises when none comes (`what` names the write in the description).
  void PublishAcked(const std::string& topic, const std::string& text, TimePoint until,
                    const std::string& what);

  // A station claims its instance with a retained P/station/<instance>/host naming the host
  // id. Returns the id of another host that holds it and is live (its presence 1), or empty
  // once the claim is this host's. Asked at every status query, so a claim another host
  // took over is seen at the next one.
  std::string Claim(const std::string& instance, TimePoint until);
  // The id of another host that holds `instance` and is live, or empty; claims nothing.
  std::string HolderOf(const std::string& instance, TimePoint until);
  // Clears this host's claim (a claim another host has taken stays) and its subscription.
  void Release(const std::string& instance);
  std::string ClaimTopic(const std::string& instance) const;
  std::string HostTopic(const std::string& host_id) const;

  // The station is live (1 on P/station/<name>/online) while it has announcers; restored on
  // every reconnection.
  void Announce(const std::string& name);
  void Withdraw(const std::string& name);

  // Notify: the item's messages reach `listener` through Drain.
  void Listen(const std::string& item, std::weak_ptr<Listener> listener);
  void Unlisten(const std::string& item, const Listener* listener);
  // Delivers the notifications waiting now, each once; those that come meanwhile wait.
  void Drain();

  // `listener` has records whose fate waits for the controller (Settle judges them).
  void Waiting(std::weak_ptr<Listener> listener);
  // Settle of every listener that waits; true while some still wait.
  bool Settle();

  // Records reported replaced before the controller took them over, since the session began.
  std::size_t superseded_total = 0;

 private:
  explicit Session(const Settings& settings);
  void Connect();
  void End(bool connected);
  [[noreturn]] void FailDisconnected() const;
  // What replaced records `topic` had since the last call, which marks its value as read;
  // with the core's lock held.
  Replaced TakeReplacedLocked(const std::string& topic);
  // The live host other than this one that the claim on `topic` (subscribed) names, or empty.
  std::string LiveHolder(const std::string& topic, TimePoint until);

  Settings settings_;
  std::string address_, key_;
  std::shared_ptr<Core> core_;
  std::thread network_;
  std::map<std::string, std::vector<std::weak_ptr<Listener>>> listeners_;
  std::set<std::string> claims_;   // instances this process claims
  std::set<std::string> watched_;  // hosts whose presence is subscribed (held while it lasts)
  std::vector<std::weak_ptr<Listener>> waiting_;  // listeners with records to judge
};

}  // namespace quorvel::mqtt
