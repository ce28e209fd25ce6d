// The headless panel: its cycle timer is one of the host's wheel, so that a host with many
// stations runs one Qt timer for all of their cycles.
#include "panels/headless_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cycle_timer_wheel.h"
#include "file_language_kit.h"
#include "model/qvl.h"
#include "panels/panels.h"
#include "qt_test_support.h"
#include "settings/m_global.h"
#include "sim/sim_driver.h"
#include "sim_world.h"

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

// The kit's language change reaches every attached control, through the event loop (not
// inside SetLanguage), and no control detached from its panel.
TEST(HeadlessPanels, ALanguageChangeReachesEveryAttachedControlQueued) {
  qt::testing::TestApp();
  MGlobal::ResetForTesting();
  std::random_device rd;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-headless-test-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  {
    sim::SimWorld world(dir);
    SimDriver driver(world, {}, [](const std::string&) {});
    auto kit = std::make_shared<qt::FileLanguageKit>();
    qt::FileLanguageKit::Language de{"de", "Deutsch", {}}, en{"en", "English", {}};
    for (int n = 1; n <= 3; ++n) {
      de.texts["@Quorvel.M1.Part" + std::to_string(n) + ".0"] = "Eins";
      en.texts["@Quorvel.M1.Part" + std::to_string(n) + ".0"] = "One";
    }
    kit->AddLanguage(de);
    kit->AddLanguage(en);
    ASSERT_TRUE(kit->SetLanguage("de"));
    std::unique_ptr<Panels> panels = MakeHeadlessPanels(kit, driver);
    std::vector<std::shared_ptr<Label>> headings;
    std::vector<std::unique_ptr<QVL>> controls;
    for (std::size_t i = 0; i < 3; ++i) {
      const Panel ports = panels->Add();
      headings.push_back(ports.Überschrift);
      controls.push_back(std::make_unique<QVL>(world.MakePlatform(), ports));
      panels->Attach(i, controls.back().get());
      controls.back()->Init(static_cast<std::int16_t>(i + 1), 1, "M1", kWahr);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(headings[i]->TextOff(), "M1_Quorvel_" + std::to_string(i + 1) + " - Eins");
    }
    panels->Attach(1, nullptr);
    ASSERT_TRUE(kit->SetLanguage("en"));
    EXPECT_EQ(headings[0]->TextOff(), "M1_Quorvel_1 - Eins") << "told at once, not queued";
    QCoreApplication::processEvents();
    EXPECT_EQ(headings[0]->TextOff(), "M1_Quorvel_1 - One");
    EXPECT_EQ(headings[1]->TextOff(), "M1_Quorvel_2 - Eins") << "a detached control was told";
    EXPECT_EQ(headings[2]->TextOff(), "M1_Quorvel_3 - One");
    for (std::size_t i = 0; i < controls.size(); ++i) {
      Flag value = kWahr;
      controls[i]->Terminate(value);
      panels->Attach(i, nullptr);
    }
    controls.clear();
    panels.reset();
  }
  MGlobal::ResetForTesting();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::station
