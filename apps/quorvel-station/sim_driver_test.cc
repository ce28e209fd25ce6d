// The simulation's driver: it drains the world's queue soon after an event comes, and leaves
// the thread asleep while none does.
#include "sim_driver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "model/qvl.h"
#include "qt_test_support.h"
#include "settings/m_global.h"

namespace quorvel::station {
namespace {

void Laufen(int ms) {
  QEventLoop schleife;
  QTimer::singleShot(ms, &schleife, &QEventLoop::quit);
  schleife.exec();
}

TEST(SimDriver, DrainsTheWorldsQueueSoonAfterAnEventAndGivesNoTurnsWhileNoneComes) {
  qt::testing::TestApp();
  sim::SimWorld world(std::filesystem::temp_directory_path());
  SimDriver driver(world, {{1, 1, "M7"}}, [](const std::string&) {});
  driver.Prepare();
  driver.Start();
  Laufen(300);
  EXPECT_EQ(world.pump->Turns(), 0) << "turns of an empty queue";
  bool gelaufen = false;
  QElapsedTimer uhr;
  uhr.start();
  qint64 nach = -1;
  world.pump->Post([&] {
    gelaufen = true;
    nach = uhr.elapsed();
  });
  while (!gelaufen && uhr.elapsed() < 2000) Laufen(5);
  EXPECT_TRUE(gelaufen);
  EXPECT_LT(nach, 500) << "the event waited " << nach << " ms";
  EXPECT_EQ(world.pump->Turns(), 1);
  // An event an event posts waits for the next turn, which comes as soon.
  int zweite = 0;
  world.pump->Post([&] { world.pump->Post([&] { ++zweite; }); });
  for (int i = 0; i < 100 && zweite == 0; ++i) Laufen(5);
  EXPECT_EQ(zweite, 1);
}

// The driver's world runs for hours: it keeps none of the lines its calls record, while
// the lines still reach whoever listens.
TEST(SimDriver, ItsWorldKeepsNoRecordedLines) {
  sim::SimWorld world(std::filesystem::temp_directory_path());
  SimDriver driver(world, {{1, 1, "M7"}}, [](const std::string&) {});
  std::vector<std::string> gehoert;
  world.recorder.echo = [&](const std::string& zeile) { gehoert.push_back(zeile); };
  world.controller->WriteVariable("M7_Zustand", Wert::Integer(3));
  (void)world.controller->ReadVariable("M7_Zustand");
  EXPECT_TRUE(world.recorder.Lines().empty());
  EXPECT_EQ(gehoert,
            (std::vector<std::string>{"var-write M7_Zustand i16:3", "var-read M7_Zustand"}));
  world.recorder.echo = nullptr;
}

// The host's teardown of many stations: every station's Terminate writes 0 into its
// controller's status variable, and each of these writes prints its line once, for the
// controller it went to, whether a designation is the station's own or shared (a blank in a
// designation included); no other write prints one.
TEST(SimDriver, TheTeardownOfManyStationsPrintsEveryStatusZeroOnce) {
  MGlobal::ResetForTesting();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("quorvel-driver-test-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::vector<StationArg> stationen;
  std::map<std::string, int> erwartet;  // designation -> stations on its controller
  for (int i = 1; i <= 300; ++i) {
    const std::string mb = i % 3 == 0 ? "M7" : (i % 10 == 1 ? "L " : "L") + std::to_string(i);
    stationen.push_back({static_cast<std::int16_t>(i), 1, mb});
    ++erwartet[mb];
  }
  {
    sim::SimWorld world(dir);
    std::vector<std::string> zeilen;
    SimDriver driver(world, stationen, [&](const std::string& z) { zeilen.push_back(z); });
    driver.Prepare();
    std::vector<std::unique_ptr<sim::SimPanel>> panels;
    std::vector<std::unique_ptr<QVL>> controls;
    for (const StationArg& s : stationen) {
      panels.push_back(std::make_unique<sim::SimPanel>());
      controls.push_back(
          std::make_unique<QVL>(world.MakePlatform(), panels.back()->AsPanel(world.kit)));
      controls.back()->Init(s.nummer, s.maschine, s.mb, kWahr);
    }
    world.clock->AdvanceSeconds(1);
    driver.Step();
    zeilen.clear();
    driver.ReportStatusWrites(true);
    // A write of another variable, and one of a name that only begins as a status variable's.
    world.controller->WriteVariable("Ch1.M7_T_qvl<.mM7_qvl_datazsauf>", Wert::Long(1));
    world.controller->WriteVariable("Ch1.M7_T_qvl<.mM7_qvl_zustand>x", Wert::Integer(0));
    for (auto& c : controls) {
      Flag w = kWahr;
      c->Terminate(w);
    }
    driver.ReportStatusWrites(false);
    std::map<std::string, int> gezaehlt;
    for (const std::string& z : zeilen) {
      const std::string vorn = "sim: controller of ", hinten = " gets status 0";
      ASSERT_EQ(z.rfind(vorn, 0), 0u) << z;
      ASSERT_GT(z.size(), vorn.size() + hinten.size()) << z;
      ASSERT_EQ(z.substr(z.size() - hinten.size()), hinten) << z;
      ++gezaehlt[z.substr(vorn.size(), z.size() - vorn.size() - hinten.size())];
    }
    EXPECT_EQ(gezaehlt, erwartet);
    EXPECT_EQ(zeilen.size(), stationen.size());
    // Once off, a write prints nothing.
    zeilen.clear();
    world.controller->WriteVariable("Ch1.M7_T_qvl<.mM7_qvl_zustand>", Wert::Integer(0));
    EXPECT_TRUE(zeilen.empty());
  }
  MGlobal::ResetForTesting();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quorvel::station
