// Ports of the communication server and of the controller-variable access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/wert.h"

namespace quorvel {

// Every operation below may raise a failure (Fehler); releasing the last reference to an
// object releases it. Notifications are never raised from inside another call: the server
// queues them and the event pump delivers them.

// Held while connected; nothing is called on it.
class ServerHandle {
 public:
  ServerHandle() = default;
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;
  virtual ~ServerHandle() = default;
};

class StatusAccess {
 public:
  StatusAccess() = default;
  StatusAccess(const StatusAccess&) = delete;
  StatusAccess& operator=(const StatusAccess&) = delete;
  virtual ~StatusAccess() = default;

  // "Start": called once after creation.
  virtual void Start() = 0;
  // "ErrorStatus": the server's error status for the instance (1 good), as a number.
  virtual Wert ErrorStatus(const std::string& instanz_name, std::int16_t time_out) = 0;
};

// KMX_ObjDataAccess.
class DataAccess {
 public:
  using NotifyHandler = std::function<void(std::string item)>;

  DataAccess() = default;
  DataAccess(const DataAccess&) = delete;
  DataAccess& operator=(const DataAccess&) = delete;
  virtual ~DataAccess() = default;

  virtual void OpenAccess() = 0;
  // After registration the server announces the item through Notify.
  virtual void RegisterItem(const std::string& item) = 0;
  virtual void UnregisterItem(const std::string& item) = 0;
  // The item's current value (an array for the order records).
  virtual Wert ReadItem(const std::string& item, std::int16_t time_out) = 0;
  // "ValueWithTimeout" written: stores the array in the item.
  virtual void WriteValueWithTimeout(const std::string& item, std::int16_t time_out,
                                     const Wert& value) = 0;
  // The subscriber of the event Notify (one; an empty handler ends the subscription). The
  // handler runs from the event pump on the user-interface thread.
  virtual void SetNotifyHandler(NotifyHandler handler) = 0;
};

// Creates the server's objects; each creation may fail (429).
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

// The process-wide controller-variable access.
class VariableAccess {
 public:
  VariableAccess() = default;
  VariableAccess(const VariableAccess&) = delete;
  VariableAccess& operator=(const VariableAccess&) = delete;
  virtual ~VariableAccess() = default;

  // The variable's value: an array or a number.
  virtual Wert ReadVariable(const std::string& name) = 0;
  // Stores the value; the flag returned is never looked at by the component.
  virtual Wert WriteVariable(const std::string& name, const Wert& value) = 0;
};

// Creates the process's variable access at its first use; may fail (429).
using VariableAccessFactory = std::function<std::shared_ptr<VariableAccess>()>;

}  // namespace quorvel
