// The cycle-timer wheel: its timers tick as QtCycleTimer's do, on time within their leeway,
// many of them on one wake-up, and their ticks wait for a running tick as the pump holds them.
#include "cycle_timer_wheel.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qt_event_pump.h"
#include "qt_test_support.h"

namespace quorvel::qt {
namespace {

void Schlafen(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs the event loop for `ms` milliseconds, or until `fertig` says so.
template <class F>
void Laufen(int ms, F fertig) {
  QElapsedTimer uhr;
  uhr.start();
  while (uhr.elapsed() < ms && !fertig()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}
void Laufen(int ms) {
  Laufen(ms, [] { return false; });
}

TEST(CycleTimerWheel, ATimerTicksEveryIntervalNeverEarlierThanItsLeewayAndStopsWhenDisabled) {
  testing::TestApp();
  CycleTimerWheel rad;
  QElapsedTimer uhr;
  std::vector<qint64> zeiten;
  std::shared_ptr<CycleTimer> timer = rad.MakeTimer([&] { zeiten.push_back(uhr.elapsed()); });
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 1000);
  timer->SetInterval(40);  // leeway 1 ms each way
  uhr.start();
  timer->SetEnabled(true);
  Laufen(250);
  timer->SetEnabled(true);  // enabling a running timer leaves its phase alone
  Laufen(2000, [&] { return zeiten.size() >= 8; });
  ASSERT_GE(zeiten.size(), 8u);
  EXPECT_GE(zeiten[0], 39);
  for (std::size_t i = 1; i < zeiten.size(); ++i) {
    EXPECT_GE(zeiten[i] - zeiten[i - 1], 38) << "tick " << i << " came early";
  }
  timer->SetEnabled(false);
  EXPECT_EQ(rad.Running(), 0u);
  EXPECT_FALSE(rad.Armed());
  const std::size_t bisher = zeiten.size();
  Laufen(150);
  EXPECT_EQ(zeiten.size(), bisher) << "a stopped timer ticked";
}

// The component's cycle: off at the start of a tick, on at its end.
TEST(CycleTimerWheel, OffDuringATickOnAtItsEndTheNextTickComesOneIntervalAfterTheEnd) {
  testing::TestApp();
  CycleTimerWheel rad;
  QElapsedTimer uhr;
  std::vector<qint64> anfang, ende;
  std::shared_ptr<CycleTimer> timer;
  timer = rad.MakeTimer([&] {
    timer->SetEnabled(false);
    anfang.push_back(uhr.elapsed());
    Schlafen(50);
    ende.push_back(uhr.elapsed());
    timer->SetEnabled(true);
  });
  timer->SetInterval(80);
  uhr.start();
  timer->SetEnabled(true);
  Laufen(3000, [&] { return anfang.size() >= 3; });
  ASSERT_GE(anfang.size(), 3u);
  for (std::size_t i = 1; i < anfang.size(); ++i) EXPECT_GE(anfang[i] - ende[i - 1], 78);
  timer->SetEnabled(false);
}

// Rows of settings that never let a timer fire, or end its firing.
TEST(CycleTimerWheel, TimersThatMustNotFire) {
  testing::TestApp();
  struct Fall {
    const char* name;
    std::function<void(CycleTimerWheel&, std::shared_ptr<CycleTimer>&)> tun;
  };
  const std::vector<Fall> faelle = {
      {"interval 0",
       [](CycleTimerWheel&, std::shared_ptr<CycleTimer>& t) {
         t->SetInterval(0);
         t->SetEnabled(true);
       }},
      {"negative interval",
       [](CycleTimerWheel&, std::shared_ptr<CycleTimer>& t) {
         t->SetInterval(-5);
         t->SetEnabled(true);
       }},
      {"destroyed while running",
       [](CycleTimerWheel&, std::shared_ptr<CycleTimer>& t) {
         t->SetInterval(20);
         t->SetEnabled(true);
         t.reset();
       }},
      {"interval raised while running",
       [](CycleTimerWheel&, std::shared_ptr<CycleTimer>& t) {
         t->SetInterval(20);
         t->SetEnabled(true);
         t->SetInterval(5000);  // restarts: due in 5 s
       }},
      {"stopped and started many times",
       [](CycleTimerWheel&, std::shared_ptr<CycleTimer>& t) {
         t->SetInterval(5000);
         for (int i = 0; i < 1000; ++i) {
           t->SetEnabled(true);
           t->SetEnabled(false);
         }
       }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    CycleTimerWheel rad;
    int ticks = 0;
    std::shared_ptr<CycleTimer> timer = rad.MakeTimer([&] { ++ticks; });
    f.tun(rad, timer);
    Laufen(120);
    EXPECT_EQ(ticks, 0);
  }
  // A timer that outlives its wheel keeps its settings and never fires.
  int ticks = 0;
  std::shared_ptr<CycleTimer> timer;
  {
    CycleTimerWheel rad;
    timer = rad.MakeTimer([&] { ++ticks; });
    timer->SetInterval(20);
    timer->SetEnabled(true);
  }
  timer->SetEnabled(false);
  timer->SetEnabled(true);
  Laufen(100);
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 20);
}

// Timers started within a millisecond or two, interval 400 ms (leeway 5 ms each way): all
// of their first ticks run in one wake-up of the thread, one after the other.
TEST(CycleTimerWheel, TimersDueWithinTheLeewayShareOneWakeUp) {
  testing::TestApp();
  CycleTimerWheel rad;
  constexpr int kTimer = 200;
  int ticks = 0, schlaefe = 0, schlaefe_waehrend = -1;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &rad, [&] { ++schlaefe; });
  std::vector<std::shared_ptr<CycleTimer>> timer;
  int erster_schlaf = 0;
  for (int i = 0; i < kTimer; ++i) {
    timer.push_back(rad.MakeTimer([&] {
      if (ticks++ == 0) erster_schlaf = schlaefe;
      if (ticks == kTimer) schlaefe_waehrend = schlaefe - erster_schlaf;
    }));
    timer.back()->SetInterval(400);
    timer.back()->SetEnabled(true);
  }
  EXPECT_EQ(rad.Running(), static_cast<std::size_t>(kTimer));
  Laufen(2000, [&] { return ticks >= kTimer; });
  EXPECT_EQ(ticks, kTimer);
  EXPECT_EQ(schlaefe_waehrend, 0) << "the thread slept between the ticks of one round";
  for (auto& t : timer) t->SetEnabled(false);
  EXPECT_EQ(rad.Running(), 0u);
}

TEST(CycleTimerWheel, ATickStoppedByAnEarlierTickOfTheSameRoundDoesNotRun) {
  testing::TestApp();
  CycleTimerWheel rad;
  std::vector<std::string> folge;
  std::shared_ptr<CycleTimer> a, b;
  a = rad.MakeTimer([&] {
    folge.push_back("A");
    a->SetEnabled(false);
    b->SetEnabled(false);
  });
  b = rad.MakeTimer([&] { folge.push_back("B"); });
  a->SetInterval(400);
  b->SetInterval(400);
  a->SetEnabled(true);
  b->SetEnabled(true);  // due a moment after A: the same round
  Laufen(1000, [&] { return !folge.empty(); });
  Laufen(50);
  EXPECT_EQ(folge, (std::vector<std::string>{"A"}));
}

// A's tick gives a turn long after B came due: B's tick waits until A's has ended, then runs
// once, as a QtCycleTimer's would.
TEST(CycleTimerWheel, ATickDueDuringAnotherTicksTurnRunsAfterItOnce) {
  testing::TestApp();
  CycleTimerWheel rad;
  QtEventPump pumpe;
  std::vector<std::string> folge;
  std::shared_ptr<CycleTimer> a, b;
  a = rad.MakeTimer([&] {
    pumpe.TickBegins();
    a->SetEnabled(false);
    folge.push_back("A+");
    Schlafen(60);  // B due meanwhile, twice
    pumpe.DoEvents();
    folge.push_back("A-");
    pumpe.TickEnds();
  });
  b = rad.MakeTimer([&] {
    pumpe.TickBegins();
    b->SetEnabled(false);
    folge.push_back("B+");
    pumpe.DoEvents();
    folge.push_back("B-");
    pumpe.TickEnds();
  });
  a->SetInterval(20);
  b->SetInterval(25);
  a->SetEnabled(true);
  b->SetEnabled(true);
  Laufen(1000, [&] { return folge.size() >= 4; });
  Laufen(50);
  EXPECT_EQ(folge, (std::vector<std::string>{"A+", "A-", "B+", "B-"}));
}

}  // namespace
}  // namespace quorvel::qt
