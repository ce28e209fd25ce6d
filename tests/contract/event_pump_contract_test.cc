// The event pump's contract, run over the simulated pump and the Qt event pump: a turn runs
// the events waiting at that moment, each once, in the order they came, and nothing before.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/event_pump.h"
#include "sim_world.h"

#if QUORVEL_WITH_QT
#include "qt_event_pump.h"
#include "qt_test_support.h"
#endif

namespace quorvel::contract {
namespace {

// A pump's fixture makes the pump and hands it an event from outside, as a notification or a
// button press would come.
class SimPumpe {
 public:
  std::shared_ptr<EventPump> Make() {
    pump_ = std::make_shared<sim::SimPump>();
    return pump_;
  }
  void Post(std::function<void()> event) { pump_->Post(std::move(event)); }

 private:
  std::shared_ptr<sim::SimPump> pump_;
};

#if QUORVEL_WITH_QT
class QtPumpe {
 public:
  QtPumpe() { qt::testing::TestApp(); }
  std::shared_ptr<EventPump> Make() { return std::make_shared<qt::QtEventPump>(); }
  void Post(std::function<void()> event) { qt::QtEventPump::Post(std::move(event)); }
};
#endif

template <class Pumpe>
class EventPumpContract : public ::testing::Test {
 protected:
  Pumpe pumpe;
  std::vector<std::string> gelaufen;
};
TYPED_TEST_SUITE_P(EventPumpContract);

TYPED_TEST_P(EventPumpContract, ATurnRunsTheWaitingEventsOnceEachInTheirOrder) {
  std::shared_ptr<EventPump> pump = this->pumpe.Make();
  pump->DoEvents();  // whatever an earlier user of the thread left
  this->pumpe.Post([this] { this->gelaufen.push_back("Notify"); });
  this->pumpe.Post([this] { this->gelaufen.push_back("Click"); });
  EXPECT_TRUE(this->gelaufen.empty()) << "an event ran outside a turn";
  pump->DoEvents();
  EXPECT_EQ(this->gelaufen, (std::vector<std::string>{"Notify", "Click"}));
  pump->DoEvents();
  EXPECT_EQ(this->gelaufen.size(), 2u);
}

TYPED_TEST_P(EventPumpContract, TicksMayBeginAndEndAroundTurnsWithoutRaising) {
  std::shared_ptr<EventPump> pump = this->pumpe.Make();
  this->pumpe.Post([this] { this->gelaufen.push_back("Notify"); });
  EXPECT_NO_THROW({
    pump->TickBegins();
    pump->DoEvents();
    pump->TickEnds();
  });
  EXPECT_EQ(this->gelaufen, std::vector<std::string>{"Notify"});
}

REGISTER_TYPED_TEST_SUITE_P(EventPumpContract, ATurnRunsTheWaitingEventsOnceEachInTheirOrder,
                            TicksMayBeginAndEndAroundTurnsWithoutRaising);

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, EventPumpContract, SimPumpe);
#if QUORVEL_WITH_QT
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventPumpContract, QtPumpe);
#endif

}  // namespace
}  // namespace quorvel::contract
