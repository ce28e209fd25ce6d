// The server contract over the MQTT adapter, with a real mosquitto as the peer: the order
// system's side is played by mosquitto_pub and mosquitto_sub.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mqtt_server.h"
#include "payload.h"
#include "server_contract.h"
#include "test_broker.h"

namespace quorvel::contract {

using mqtt::testing::TestBroker;
using Uhr = std::chrono::steady_clock;

// A fresh broker on a free loopback port per peer, stopped by its process id when the peer
// goes, and the adapter on it.
class MqttServerPeer {
 public:
  // The adapter refuses texts: the payload carries numbers only (i16, i32, f64).
  static constexpr bool kCarriesTexts = false;

  MqttServerPeer() : server_(std::make_shared<mqtt::MqttServer>(broker_.ClientSettings())) {}

  std::shared_ptr<CommServer> Server() { return server_; }
  EventPump& Pump() { return *server_->Pump(); }
  void Publish(const std::string& item, const Wert& value) {
    broker_.Publish(ItemTopic(item), mqtt::ItemText(value));
  }
  // The broker's retained value of the item, as an independent client receives it.
  Wert Stored(const std::string& item) const {
    const std::string text = broker_.Retained(ItemTopic(item));
    return text.empty() ? Wert() : mqtt::ItemValue(text, text.size());
  }
  void SetErrorStatus(const std::string& instance, const Wert& status) {
    broker_.Publish("qt/status/" + instance, status.AlsText());
  }
  // The peer's publications are acknowledged before they return, and the adapter's writes
  // before theirs do, so the broker has them all; what may still be on its way is the
  // broker's forwarding to the adapter's session. A marker published after them comes to the
  // session behind them on its one connection; once a read of the marker's own item gives
  // it, they have arrived. The marker's item has no registration, so it announces nothing.
  void Settle() {
    if (!server_->Connected()) return;  // a session that is down receives nothing
    if (!marker_) {
      marker_ = server_->CreateDataAccess();
      marker_->OpenAccess();
    }
    const Wert value = Wert::Feld(Wert::ElementTyp::Long, {Wert::Long(++markers_)});
    broker_.Publish(ItemTopic(kMarker), mqtt::ItemText(value));
    const auto until = Uhr::now() + std::chrono::seconds(20);
    while (marker_->ReadItem(kMarker, 1) != value) {
      if (Uhr::now() > until) {
        ADD_FAILURE() << "the marker did not reach the adapter's session";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The broker is killed; the session notices at once (its socket is closed), and from then
  // on every call that needs the broker fails.
  void GoAway() {
    broker_.Kill();
    const auto until = Uhr::now() + std::chrono::seconds(20);
    while (server_->Connected() && Uhr::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(server_->Connected()) << "the session did not notice the broker's end";
  }

 private:
  static constexpr const char* kMarker = "quorvel-contract-settle";
  static std::string ItemTopic(const std::string& item) { return "qt/item/" + item; }

  TestBroker broker_;
  std::shared_ptr<mqtt::MqttServer> server_;
  std::shared_ptr<DataAccess> marker_;
  std::int32_t markers_ = 0;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Mqtt, ServerContract, MqttServerPeer);

}  // namespace quorvel::contract
