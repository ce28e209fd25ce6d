// The simulation's driver: it drains the world's queue soon after an event comes, and leaves
// the thread asleep while none does.
#include "sim/sim_driver.h"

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

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(SimDriver, DrainsTheWorldsQueueSoonAfterAnEventAndGivesNoTurnsWhileNoneComes) {
  qt::testing::TestApp();
  sim::SimWorld world(std::filesystem::temp_directory_path());
  SimDriver driver(world, {{1, 1, "M7"}}, [](const std::string&) {});
  driver.Prepare();
  driver.Start();
  RunFor(300);
  EXPECT_EQ(world.pump->Turns(), 0) << "turns of an empty queue";
  bool ran = false;
  QElapsedTimer clock;
  clock.start();
  qint64 from = -1;
  world.pump->Post([&] {
    ran = true;
    from = clock.elapsed();
  });
  while (!ran && clock.elapsed() < 2000) RunFor(5);
  EXPECT_TRUE(ran);
  EXPECT_LT(from, 500) << "the event waited " << from << " ms";
  EXPECT_EQ(world.pump->Turns(), 1);
  // An event an event posts waits for the next turn, which comes as soon.
  int second = 0;
  world.pump->Post([&] { world.pump->Post([&] { ++second; }); });
  for (int i = 0; i < 100 && second == 0; ++i) RunFor(5);
  EXPECT_EQ(second, 1);
}

// The driver's world runs for hours: it keeps none of the lines its calls record, while
// the lines still reach whoever listens.
TEST(SimDriver, ItsWorldKeepsNoRecordedLines) {
  sim::SimWorld world(std::filesystem::temp_directory_path());
  SimDriver driver(world, {{1, 1, "M7"}}, [](const std::string&) {});
  std::vector<std::string> heard;
  world.recorder.echo = [&](const std::string& line) { heard.push_back(line); };
  world.controller->WriteVariable("M7_Zustand", Wert::Integer(3));
  (void)world.controller->ReadVariable("M7_Zustand");
  EXPECT_TRUE(world.recorder.Lines().empty());
  EXPECT_EQ(heard, (std::vector<std::string>{"var-write M7_Zustand i16:3", "var-read M7_Zustand"}));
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
  std::vector<StationArg> stations;
  std::map<std::string, int> expected;  // designation -> stations on its controller
  for (int i = 1; i <= 300; ++i) {
    const std::string mb = i % 3 == 0 ? "M7" : (i % 10 == 1 ? "L " : "L") + std::to_string(i);
    stations.push_back({static_cast<std::int16_t>(i), 1, mb});
    ++expected[mb];
  }
  {
    sim::SimWorld world(dir);
    std::vector<std::string> lines;
    SimDriver driver(world, stations, [&](const std::string& l) { lines.push_back(l); });
    driver.Prepare();
    std::vector<std::unique_ptr<sim::SimPanel>> panels;
    std::vector<std::unique_ptr<QVL>> controls;
    for (const StationArg& s : stations) {
      panels.push_back(std::make_unique<sim::SimPanel>());
      controls.push_back(
          std::make_unique<QVL>(world.MakePlatform(), panels.back()->AsPanel(world.kit)));
      controls.back()->Init(s.number, s.machine, s.mb, kWahr);
    }
    world.clock->AdvanceSeconds(1);
    driver.Step();
    lines.clear();
    driver.ReportStatusWrites(true);
    // A write of another variable, and one of a name that only begins as a status variable's.
    world.controller->WriteVariable("Ch1.M7_T_qvl<.mM7_qvl_datazsauf>", Wert::Long(1));
    world.controller->WriteVariable("Ch1.M7_T_qvl<.mM7_qvl_zustand>x", Wert::Integer(0));
    for (auto& c : controls) {
      Flag f = kWahr;
      c->Terminate(f);
    }
    driver.ReportStatusWrites(false);
    std::map<std::string, int> counted;
    for (const std::string& l : lines) {
      const std::string head = "sim: controller of ", tail = " gets status 0";
      ASSERT_EQ(l.rfind(head, 0), 0u) << l;
      ASSERT_GT(l.size(), head.size() + tail.size()) << l;
      ASSERT_EQ(l.substr(l.size() - tail.size()), tail) << l;
      ++counted[l.substr(head.size(), l.size() - head.size() - tail.size())];
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(lines.size(), stations.size());
    // Once off, a write prints nothing.
    lines.clear();
    world.controller->WriteVariable("Ch1.M7_T_qvl<.mM7_qvl_zustand>", Wert::Integer(0));
    EXPECT_TRUE(lines.empty());
  }
  MGlobal::ResetForTesting();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace quorvel::station
