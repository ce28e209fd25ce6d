// The simulation's driver: it drains the world's queue soon after an event comes, and leaves
// the thread asleep while none does.
#include "sim/sim_driver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>

#include "qt_test_support.h"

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

}  // namespace
}  // namespace quorvel::station
