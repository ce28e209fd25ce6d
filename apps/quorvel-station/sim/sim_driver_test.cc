// The simulation's driver: it drains the world's queue soon after an event comes, and leaves
// the thread asleep while none does.
#include "sim/sim_driver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control/namen.h"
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

// A signal or the end of the run stops the host's rounds: a round of the world's queue then
// runs only the event under way, so that the event loop gets control back at once however
// many stations' notifications wait; the run goes on as before once it is not ending.
TEST(SimDriver, OnceTheRunIsEndingARoundOfTheWorldsQueueRunsOnlyTheEventUnderWay) {
  qt::testing::TestApp();
  sim::SimWorld world(std::filesystem::temp_directory_path());
  int ran = 0;
  {
    SimDriver driver(world, {{1, 1, "M7"}}, [](const std::string&) {});
    driver.Prepare();
    driver.Start();
    struct Ending {
      Ending() { qt::QtEventPump::SetStopping(true); }
      ~Ending() { qt::QtEventPump::SetStopping(false); }
    } ending;
    for (int i = 0; i < 3; ++i) world.pump->Post([&] { ++ran; });
    world.pump->DoEvents();
    EXPECT_EQ(ran, 1);
  }
  // The driver gone, its world's queue no longer asks the host.
  world.pump->DoEvents();
  EXPECT_EQ(ran, 3);
  qt::QtEventPump::SetStopping(true);
  world.pump->Post([&] { ++ran; });
  world.pump->Post([&] { ++ran; });
  world.pump->DoEvents();
  qt::QtEventPump::SetStopping(false);
  EXPECT_EQ(ran, 5);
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

// A reload's stations: those that join get their server items, and a designation new with
// them its controller's variables; a controller that runs already keeps its values. A
// station that leaves is offered nothing more, and a fault scheduled for a station follows it
// when one before it leaves.
TEST(SimDriver, StationsJoinAndLeaveARunningWorld) {
  qt::testing::TestApp();
  sim::SimWorld world(std::filesystem::temp_directory_path());
  std::vector<std::string> lines;
  SimDriver driver(world, {{1, 1, "M7"}, {3, 1, "M9"}},
                   [&](const std::string& line) { lines.push_back(line); });
  driver.Prepare();
  const StationsNamen m7 = NamenDerStation("M7", 1);
  world.controller->Set(m7.Kanal.VarDatazsauf, Wert::Long(5));
  driver.ScheduleFaults({{2, FaultKind::Status52, 0, std::nullopt, "2:status52"}});

  driver.AddStations({{2, 1, "M7"}, {1, 1, "M8"}});
  driver.RemoveStation(0);
  ASSERT_EQ(driver.stations().size(), 3u);
  EXPECT_EQ(driver.stations()[0].mb, "M9");
  EXPECT_EQ(driver.stations()[1].number, 2);
  EXPECT_EQ(driver.stations()[2].mb, "M8");
  EXPECT_EQ(world.controller->Get(m7.Kanal.VarDatazsauf), Wert::Long(5))
      << "the running controller of M7 was reset";
  const StationsNamen m8 = NamenDerStation("M8", 1);
  EXPECT_EQ(world.controller->Get(m8.Kanal.VarDatazsauf), Wert::Long(0));
  EXPECT_EQ(world.controller->Get(m8.Kanal.VarDatazs).UBound(), SimDriver::kElements - 1);
  EXPECT_EQ(world.server->Item(m8.Kanal.ItemToPlc).UBound(), SimDriver::kElements - 1);
  EXPECT_EQ(world.server->Item(NamenDerStation("M7", 2).Kanal.ItemToPlc).UBound(),
            SimDriver::kElements - 1);

  // The fault of the start's second station (M9_Quorvel_3) switches on M9, now the first.
  for (int i = 0; i < 50 && !driver.Fault(0, FaultKind::Status52); ++i) RunFor(5);
  EXPECT_TRUE(driver.Fault(0, FaultKind::Status52));
  EXPECT_FALSE(driver.Fault(1, FaultKind::Status52));

  for (int second = 0; second < 2 * SimDriver::kOfferEvery; ++second) driver.Step();
  const auto offered = [&](const std::string& instance) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind("sim: server offers order ", 0) == 0 &&
             line.find(" on " + instance + "\\Data_ToPlc") != std::string::npos;
    });
  };
  EXPECT_EQ(offered("M7_Quorvel_1"), 0) << "offers to the station that left";
  EXPECT_GE(offered("M7_Quorvel_2"), 1);
  EXPECT_GE(offered("M8_Quorvel_1"), 1);
  EXPECT_GE(offered("M9_Quorvel_3"), 1);
}

// A second of the world, station by station: each station's offer goes to its own item, the
// controller of a designation takes over what its stations wrote and reports the result, the
// server tells of a result that reached its item, and nothing of it reaches the items and
// variables of another station or designation.
TEST(SimDriver, EachStepReachesTheItemsAndVariablesOfItsOwnStations) {
  MGlobal::ResetForTesting();
  sim::SimWorld world(std::filesystem::temp_directory_path());
  std::vector<std::string> lines;
  SimDriver driver(world, {{1, 1, "M7"}, {2, 1, "M7"}, {1, 1, "M8"}},
                   [&](const std::string& line) { lines.push_back(line); });
  driver.Prepare();
  const KanalNamen m7_1 = NamenDerStation("M7", 1).Kanal;
  const KanalNamen m7_2 = NamenDerStation("M7", 2).Kanal;
  const KanalNamen m8_1 = NamenDerStation("M8", 1).Kanal;
  for (int second = 1; second <= 4; ++second) driver.Step();
  // Offers come at seconds 3, 4 and 5, station by station.
  EXPECT_EQ(OrderCounter(world.server->Item(m7_1.ItemToPlc)), 1001);
  EXPECT_EQ(OrderCounter(world.server->Item(m7_2.ItemToPlc)), 2001);
  EXPECT_EQ(OrderCounter(world.server->Item(m8_1.ItemToPlc)), 0);
  // The component has written station 2's record into M7's controller.
  world.controller->WriteVariable(m7_2.VarDatazs, world.server->Item(m7_2.ItemToPlc));
  driver.Step();
  EXPECT_EQ(world.controller->Get(m7_2.VarDatazsauf), Wert::Long(2001));
  EXPECT_EQ(world.controller->Get(m8_1.VarDatazsauf), Wert::Long(0)) << "another designation";
  EXPECT_EQ(OrderCounter(world.server->Item(m8_1.ItemToPlc)), 1001);
  driver.Step();
  driver.Step();
  EXPECT_EQ(OrderCounter(world.controller->Get(m7_2.VarDatavs)), 2001);
  EXPECT_EQ(world.controller->Get(m7_2.VarDatavsauf), Wert::Long(1));
  EXPECT_EQ(world.controller->Get(m8_1.VarDatavsauf), Wert::Long(0)) << "another designation";
  // The component hands the result to the server: the next step tells of it.
  world.server->CreateDataAccess()->WriteValueWithTimeout(m7_2.ItemFromPlc, 1,
                                                          world.controller->Get(m7_2.VarDatavs));
  lines.clear();
  driver.Step();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "sim: server received result of order 2001 on " + m7_2.ItemFromPlc),
            lines.end());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("received result of order 2001 on " + m7_1.ItemFromPlc), std::string::npos);
  }
  MGlobal::ResetForTesting();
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
