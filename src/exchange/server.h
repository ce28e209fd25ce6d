// Ports of the communication server: the handle, the status access and the data access a
// connection holds, and the server that creates them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/wert.h"

namespace quorvel {

// Every operation below may raise a failure (Fehler) when the server cannot be reached or
// refuses the call; a call that failed has stored nothing. The component holds the objects by
// shared references and the caller keeps ownership of every argument: releasing the last
// reference to an object releases it on the server. Notifications are never raised from
// inside another call: the server queues them and the event pump delivers them.

// Held while connected; nothing is called on it. Releasing it gives up the connection's hold
// on the server.
class ServerHandle {
 public:
  ServerHandle() = default;
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;
  virtual ~ServerHandle() = default;
};

// The server's error status of the instances.
class StatusAccess {
 public:
  StatusAccess() = default;
  StatusAccess(const StatusAccess&) = delete;
  StatusAccess& operator=(const StatusAccess&) = delete;
  virtual ~StatusAccess() = default;

  // "Start": called once after creation, before the first ErrorStatus. Raises when the
  // server refuses it.
  virtual void Start() = 0;
  // "ErrorStatus": the server's current error status for the instance named `instanz_name`
  // as a number (1 good, anything else a fault the server sees), waiting at most `time_out`
  // for the answer. Raises when the server does not answer; what an instance the server knows
  // nothing of reads as is the server's matter.
  virtual Wert ErrorStatus(const std::string& instanz_name, std::int16_t time_out) = 0;
};

// KMX_ObjDataAccess: the server's items, read, written and announced by name.
class DataAccess {
 public:
  using NotifyHandler = std::function<void(std::string item)>;

  DataAccess() = default;
  DataAccess(const DataAccess&) = delete;
  DataAccess& operator=(const DataAccess&) = delete;
  virtual ~DataAccess() = default;

  // Called once right after creation, before any other operation. Raises when the server
  // refuses the access; the object is then released without further use.
  virtual void OpenAccess() = 0;
  // From now on the server announces each new value of the item through the notification
  // (see SetNotifyHandler), with the item's name as registered. Raises when the server
  // refuses; nothing is registered then.
  virtual void RegisterItem(const std::string& item) = 0;
  // Ends the announcements of a registered item: no notification of it is queued after the
  // call. Raises when the server refuses; the component ignores that failure. A server that
  // can end them on its own side (a subscription that lapses with a lost session) need not
  // raise when it cannot be reached.
  virtual void UnregisterItem(const std::string& item) = 0;
  // The item's current value (an array for the order records), waiting at most `time_out`;
  // the server's last value of an item, whoever wrote it. Raises when the server does not
  // answer. An item that holds no value reads as empty, or raises once the time-out has
  // passed where the server cannot tell a value still on its way from none (an MQTT
  // broker's retained message); either way it never reads as an array.
  virtual Wert ReadItem(const std::string& item, std::int16_t time_out) = 0;
  // "ValueWithTimeout" written: stores `value` (an array) in the item, waiting at most
  // `time_out`, so that the next ReadItem of it returns the value. Every server takes arrays
  // of Integer, Long and Double, the order records' types; one that carries numbers only
  // refuses an array holding a text. Raises when the server does not take it; the item then
  // keeps its value.
  virtual void WriteValueWithTimeout(const std::string& item, std::int16_t time_out,
                                     const Wert& value) = 0;
  // The subscriber of the event Notify: one at a time, a new handler replaces the old one
  // and an empty handler ends the subscription. The handler runs from the event pump on the
  // user-interface thread, never inside a call of this object; the object keeps it until it
  // is replaced or the object is released. Never raises.
  virtual void SetNotifyHandler(NotifyHandler handler) = 0;
};

// The server: creates the objects of one connection. Each creation raises a failure (429 or
// the server's own) when the object cannot be created; the caller owns what is returned,
// never nothing.
class CommServer {
 public:
  CommServer() = default;
  CommServer(const CommServer&) = delete;
  CommServer& operator=(const CommServer&) = delete;
  virtual ~CommServer() = default;

  virtual std::shared_ptr<ServerHandle> CreateServerHandle() = 0;
  virtual std::shared_ptr<StatusAccess> CreateStatusAccess() = 0;
  virtual std::shared_ptr<DataAccess> CreateDataAccess() = 0;
};

}  // namespace quorvel
