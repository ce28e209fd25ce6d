// The simulation's driver: it drains the world's queue soon after an event comes, and leaves
// the thread asleep while none does.
#include "sim_driver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>

#include "qt_test_support.h"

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

}  // namespace
}  // namespace quorvel::station
