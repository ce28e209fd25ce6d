// The headless panel: its cycle timer is one of the host's wheel, so that a host with many
// stations runs one Qt timer for all of their cycles.
#include "panels/headless_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "cycle_timer_wheel.h"
#include "qt_test_support.h"

namespace quorvel::station {
namespace {

int RunningQtTimers(const QObject& root) {
  int n = 0;
  for (const QTimer* t : root.findChildren<QTimer*>()) n += t->isActive() ? 1 : 0;
  return n;
}

TEST(HeadlessPanel, ManyPanelsWithRunningCycleTimersKeepOneQtTimerRunning) {
  qt::testing::TestApp();
  QObject root;
  auto* wheel = new qt::CycleTimerWheel(&root);
  std::vector<std::unique_ptr<HeadlessPanel>> panels;
  for (int i = 0; i < 100; ++i) {
    panels.push_back(std::make_unique<HeadlessPanel>(nullptr, *wheel));
    const Panel ports = panels.back()->Ports();
    EXPECT_EQ(ports.Timer->Interval(), 1000);
    ports.Timer->SetEnabled(true);
  }
  EXPECT_EQ(wheel->Running(), 100u);
  EXPECT_EQ(RunningQtTimers(root), 1);
  panels.clear();
  EXPECT_EQ(wheel->Running(), 0u) << "a panel that is gone left its timer running";
  EXPECT_EQ(RunningQtTimers(root), 0);
}

// The control holds the panel's timer as well: once the panel is gone the timer is stopped,
// and a tick of it would reach nothing.
TEST(HeadlessPanel, ATimerThatOutlivesItsPanelIsStopped) {
  qt::testing::TestApp();
  qt::CycleTimerWheel wheel;
  std::shared_ptr<CycleTimer> timer;
  {
    HeadlessPanel panel(nullptr, wheel);
    timer = panel.Ports().Timer;
    timer->SetInterval(5);
    timer->SetEnabled(true);
    EXPECT_EQ(wheel.Running(), 1u);
  }
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(wheel.Running(), 0u);
  timer->SetEnabled(true);  // as the control's teardown might
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  timer->SetEnabled(false);
}

}  // namespace
}  // namespace quorvel::station
