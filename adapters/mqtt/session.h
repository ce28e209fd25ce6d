// The broker session a process shares among its stations: one libmosquitto client, its
// network thread, the values received, and the inbox of notifications for the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_server.h"

namespace quorvel::mqtt {

using Zeitpunkt = std::chrono::steady_clock::time_point;

// A message as the broker delivered it; `text` is empty when `laenge` is above the limit.
struct Nachricht {
  std::string text;
  std::size_t laenge = 0;
};

// Receives the notifications of the items it listens to, on the thread that drains.
class Zuhoerer {
 public:
  virtual ~Zuhoerer() = default;
  virtual void Gemeldet(const std::string& item) = 0;
};

struct Kern;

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

  const std::string& Address() const { return adresse_; }
  const Settings& settings() const { return settings_; }
  bool Connected() const;
  // Raises 1 when the session is down; with `antwort` also while the broker has left a write
  // unacknowledged and sent nothing since (it is stopped or overloaded).
  void RequireConnected(bool antwort) const;

  std::string ItemTopic(const std::string& item) const;
  std::string StatusTopic(const std::string& name) const;
  std::string StatusFilter() const;

  // One more holder of a subscription at QoS 1. The first waits for the broker's answer
  // until `bis` and raises when it is refused, does not come, or the session goes down.
  void Subscribe(const std::string& topic, Zeitpunkt bis);
  void Unsubscribe(const std::string& topic);
  // The newest message on `topic`, waiting for one until `bis`; nothing at the time-out.
  // Raises when the session goes down. Runs no other code while it waits.
  std::optional<Nachricht> Await(const std::string& topic, Zeitpunkt bis);
  // Publishes `text` retained at QoS 1 and waits until `bis` for the broker's
  // acknowledgement; raises when none comes (`was` names the write in the description).
  void PublishAcked(const std::string& topic, const std::string& text, Zeitpunkt bis,
                    const std::string& was);

  // The station is live (1 on P/station/<name>/online) while it has announcers; restored on
  // every reconnection.
  void Announce(const std::string& name);
  void Withdraw(const std::string& name);

  // Notify: the item's messages reach `zuhoerer` through Drain.
  void Listen(const std::string& item, std::weak_ptr<Zuhoerer> zuhoerer);
  void Unlisten(const std::string& item, const Zuhoerer* zuhoerer);
  // Delivers the notifications waiting now, each once; those that come meanwhile wait.
  void Drain();

 private:
  explicit Session(const Settings& settings);
  void Connect();
  void Beenden(bool verbunden);
  [[noreturn]] void Getrennt() const;

  Settings settings_;
  std::string adresse_, schluessel_;
  std::shared_ptr<Kern> kern_;
  std::thread netz_;
  std::map<std::string, std::vector<std::weak_ptr<Zuhoerer>>> zuhoerer_;
};

}  // namespace quorvel::mqtt
