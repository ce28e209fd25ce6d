// The Qt event pump: one turn runs Qt's waiting events and the attached queues; events from
// other threads arrive on the user-interface thread.
#include "qt_event_pump.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <thread>

#include "qt_test_support.h"

namespace quorvel::qt {
namespace {

TEST(QtEventPump, OneTurnRunsWaitingQtEventsAndTheAttachedQueuesOnce) {
  testing::TestApp();
  auto sim = std::make_shared<sim::SimPump>();
  QtEventPump pump;
  pump.Attach(sim);

  int qt_ereignisse = 0, sim_ereignisse = 0, spaeter = 0;
  QTimer::singleShot(0, [&] { ++qt_ereignisse; });
  sim->Post([&] {
    ++sim_ereignisse;
    sim->Post([&] { ++spaeter; });  // posted during the turn: waits for the next one
  });
  pump.DoEvents();
  EXPECT_EQ(qt_ereignisse, 1);
  EXPECT_EQ(sim_ereignisse, 1);
  EXPECT_EQ(spaeter, 0);
  pump.DoEvents();
  EXPECT_EQ(spaeter, 1);

  // A queue that is gone is skipped.
  sim.reset();
  pump.DoEvents();
}

TEST(QtEventPump, EventsPostedFromAnotherThreadRunOnTheUserInterfaceThread) {
  testing::TestApp();
  QThread* ui = QThread::currentThread();
  QThread* lief_auf = nullptr;
  std::thread fremd([&] { QtEventPump::Post([&] { lief_auf = QThread::currentThread(); }); });
  fremd.join();
  EXPECT_EQ(lief_auf, nullptr) << "nothing runs before the user-interface thread's turn";
  QtEventPump pump;
  pump.DoEvents();
  EXPECT_EQ(lief_auf, ui);
}

}  // namespace
}  // namespace quorvel::qt
