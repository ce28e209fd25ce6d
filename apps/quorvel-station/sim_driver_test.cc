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

}  // namespace
}  // namespace quorvel::station
