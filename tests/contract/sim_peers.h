// The simulated server and controller as peers of the contract suites: the adapter and its
// peer are the same objects in memory, so nothing is ever on its way.
#pragma once

#include <memory>
#include <string>

#include "base/wert.h"
#include "sim_world.h"

namespace quorvel::contract {

class SimServerPeer {
 public:
  static constexpr bool kCarriesTexts = true;

  SimServerPeer() : server_(std::make_shared<sim::SimServer>(recorder_, faults_, pump_)) {}
  std::shared_ptr<CommServer> Server() { return server_; }
  EventPump& Pump() { return pump_; }
  void Publish(const std::string& item, const Wert& value) {
    server_->SetItem(item, value);
    server_->Notify(item);
  }
  Wert Stored(const std::string& item) const { return server_->Item(item); }
  void SetErrorStatus(const std::string& instance, const Wert& status) {
    server_->SetErrorStatus(instance, status);
  }
  void Settle() {}
  // Every operation of the server and of its objects fails from now on.
  void GoAway() {
    using sim::Operation;
    for (Operation op :
         {Operation::kCreateHandle, Operation::kCreateStatus, Operation::kStart,
          Operation::kCreateAccess, Operation::kOpen, Operation::kRegister, Operation::kUnregister,
          Operation::kReadItem, Operation::kWriteItem, Operation::kErrorStatus})
      faults_.Fail(op);
  }

 private:
  sim::Recorder recorder_;
  sim::Faults faults_;
  sim::SimPump pump_;
  std::shared_ptr<sim::SimServer> server_;
};

class SimControllerPeer {
 public:
  SimControllerPeer() : controller_(std::make_shared<sim::SimController>(recorder_, faults_)) {}
  std::shared_ptr<VariableAccess> Access() { return controller_; }
  void Put(const std::string& name, const Wert& value) { controller_->Set(name, value); }
  Wert Held(const std::string& name) const { return controller_->Get(name); }
  void Settle() {}
  void GoAway() {
    faults_.Fail(sim::Operation::kReadVar);
    faults_.Fail(sim::Operation::kWriteVar);
  }

 private:
  sim::Recorder recorder_;
  sim::Faults faults_;
  std::shared_ptr<sim::SimController> controller_;
};

}  // namespace quorvel::contract
