// The cycle-timer wheel: its timers tick as QtCycleTimer's do, on time within their leeway,
// many of them on one wake-up, and their ticks wait for a running tick as the pump holds them.
#include "cycle_timer_wheel.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qt_event_pump.h"
#include "qt_test_support.h"

namespace quorvel::qt {
namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs the event loop for `ms` milliseconds, or until `done` says so.
template <class F>
void RunFor(int ms, F done) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms && !done()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}
void RunFor(int ms) {
  RunFor(ms, [] { return false; });
}

TEST(CycleTimerWheel, ATimerTicksEveryIntervalNeverEarlierThanItsLeewayAndStopsWhenDisabled) {
  testing::TestApp();
  CycleTimerWheel wheel;
  QElapsedTimer clock;
  std::vector<qint64> times;
  std::shared_ptr<CycleTimer> timer = wheel.MakeTimer([&] { times.push_back(clock.elapsed()); });
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 1000);
  timer->SetInterval(40);  // leeway 1 ms each way
  clock.start();
  timer->SetEnabled(true);
  RunFor(250);
  timer->SetEnabled(true);  // enabling a running timer leaves its phase alone
  RunFor(2000, [&] { return times.size() >= 8; });
  ASSERT_GE(times.size(), 8u);
  // The timer keeps its phase: tick i is due (i + 1) intervals after the start and may come
  // one leeway early, never more; a tick that came late does not move the ones after it.
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_GE(times[i], 40 * static_cast<qint64>(i + 1) - 1) << "tick " << i << " came early";
  }
  timer->SetEnabled(false);
  EXPECT_EQ(wheel.Running(), 0u);
  EXPECT_FALSE(wheel.Armed());
  const std::size_t so_far = times.size();
  RunFor(150);
  EXPECT_EQ(times.size(), so_far) << "a stopped timer ticked";
}

// The component's cycle: off at the start of a tick, on at its end.
TEST(CycleTimerWheel, OffDuringATickOnAtItsEndTheNextTickComesOneIntervalAfterTheEnd) {
  testing::TestApp();
  CycleTimerWheel wheel;
  QElapsedTimer clock;
  std::vector<qint64> start, end;
  std::shared_ptr<CycleTimer> timer;
  timer = wheel.MakeTimer([&] {
    timer->SetEnabled(false);
    start.push_back(clock.elapsed());
    Sleep(50);
    end.push_back(clock.elapsed());
    timer->SetEnabled(true);
  });
  timer->SetInterval(80);
  clock.start();
  timer->SetEnabled(true);
  RunFor(3000, [&] { return start.size() >= 3; });
  ASSERT_GE(start.size(), 3u);
  for (std::size_t i = 1; i < start.size(); ++i) EXPECT_GE(start[i] - end[i - 1], 78);
  timer->SetEnabled(false);
}

// Rows of settings that never let a timer fire, or end its firing.
TEST(CycleTimerWheel, TimersThatMustNotFire) {
  testing::TestApp();
  struct Case {
    const char* name;
    std::function<void(CycleTimerWheel&, std::shared_ptr<CycleTimer>&)> work;
  };
  const std::vector<Case> cases = {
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
  for (const Case& f : cases) {
    SCOPED_TRACE(f.name);
    CycleTimerWheel wheel;
    int ticks = 0;
    std::shared_ptr<CycleTimer> timer = wheel.MakeTimer([&] { ++ticks; });
    f.work(wheel, timer);
    RunFor(120);
    EXPECT_EQ(ticks, 0);
  }
  // A timer that outlives its wheel keeps its settings and never fires.
  int ticks = 0;
  std::shared_ptr<CycleTimer> timer;
  {
    CycleTimerWheel wheel;
    timer = wheel.MakeTimer([&] { ++ticks; });
    timer->SetInterval(20);
    timer->SetEnabled(true);
  }
  timer->SetEnabled(false);
  timer->SetEnabled(true);
  RunFor(100);
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 20);
}

// Timers started within a millisecond or two, interval 400 ms (leeway 5 ms each way): all
// of their first ticks run in one wake-up of the thread, one after the other.
TEST(CycleTimerWheel, TimersDueWithinTheLeewayShareOneWakeUp) {
  testing::TestApp();
  CycleTimerWheel wheel;
  constexpr int kTimer = 200;
  int ticks = 0, sleeps = 0, sleeps_during = -1;
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &wheel, [&] { ++sleeps; });
  std::vector<std::shared_ptr<CycleTimer>> timer;
  int first_sleep = 0;
  for (int i = 0; i < kTimer; ++i) {
    timer.push_back(wheel.MakeTimer([&] {
      if (ticks++ == 0) first_sleep = sleeps;
      if (ticks == kTimer) sleeps_during = sleeps - first_sleep;
    }));
    timer.back()->SetInterval(400);
    timer.back()->SetEnabled(true);
  }
  EXPECT_EQ(wheel.Running(), static_cast<std::size_t>(kTimer));
  RunFor(2000, [&] { return ticks >= kTimer; });
  EXPECT_EQ(ticks, kTimer);
  EXPECT_EQ(sleeps_during, 0) << "the thread slept between the ticks of one round";
  for (auto& t : timer) t->SetEnabled(false);
  EXPECT_EQ(wheel.Running(), 0u);
}

// Timers started one after the other whose first timeouts come in another order: once all
// but the last are due, one round ticks them in the order of their timeouts, and the last,
// not due yet, waits for its own. The intervals lie far apart, so that a start held up by a
// busy machine does not change their order.
TEST(CycleTimerWheel, TimersStartedOutOfTheOrderOfTheirTimeoutsTickInThatOrder) {
  testing::TestApp();
  CycleTimerWheel wheel;
  QElapsedTimer clock;
  std::vector<std::string> sequence;
  qint64 d_ticked = -1;
  struct Row {
    const char* name;
    int interval;
  };
  const Row rows[] = {{"A", 600}, {"B", 100}, {"C", 300}, {"D", 1200}};
  std::vector<std::shared_ptr<CycleTimer>> timer;
  clock.start();
  for (const Row& r : rows) {
    timer.push_back(wheel.MakeTimer([&, r] {
      sequence.push_back(r.name);
      if (sequence.back() == "D" && d_ticked < 0) d_ticked = clock.elapsed();
    }));
    timer.back()->SetInterval(r.interval);
    timer.back()->SetEnabled(true);
  }
  Sleep(700);  // A, B and C due meanwhile, D not within its leeway
  RunFor(5000, [&] { return d_ticked >= 0; });
  ASSERT_GE(sequence.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + 3),
            (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(std::count(sequence.begin(), sequence.begin() + 3, "D"), 0);
  // D's leeway is 30 ms early; the clock counts whole milliseconds.
  EXPECT_GE(d_ticked, 1200 - 30 - 1) << "D ticked before its timeout and leeway";
  for (auto& t : timer) t->SetEnabled(false);
  EXPECT_EQ(wheel.Running(), 0u);
  EXPECT_FALSE(wheel.Armed());
}

// Many timers started one after the other, each restarted at the end of its own tick as a
// station's cycle is, some of them stopped for good on the way: every running one keeps
// ticking, never before its interval (within its leeway) has passed since its last tick
// ended, a stopped one never again.
TEST(CycleTimerWheel, TimersRestartedByTheirTicksKeepTickingOnTimeAndStoppedOnesStayStill) {
  testing::TestApp();
  CycleTimerWheel wheel;
  constexpr int kTimer = 300, kInterval = 40;
  QElapsedTimer clock;
  clock.start();
  std::vector<std::shared_ptr<CycleTimer>> timer(kTimer);
  std::vector<qint64> ended(kTimer, -1);  // microseconds, just before each start
  std::vector<int> ticks(kTimer, 0), early(kTimer, 0), after_stop(kTimer, 0);
  std::vector<bool> stopped(kTimer, false);
  for (int i = 0; i < kTimer; ++i) {
    timer[i] = wheel.MakeTimer([&, i] {
      if (stopped[i]) ++after_stop[i];
      const qint64 now = clock.nsecsElapsed() / 1000;
      // The leeway is a fortieth of the interval (1 ms here), and the clock's readings a
      // microsecond apart.
      if (now < ended[i] + kInterval * 1000 - kInterval * 1000 / 40 - 1) ++early[i];
      ++ticks[i];
      timer[i]->SetEnabled(false);
      // Every third timer stops for good at its third tick.
      if (i % 3 == 0 && ticks[i] == 3) {
        stopped[i] = true;
        return;
      }
      // Read before the restart: its interval counts from a moment after this one.
      ended[i] = clock.nsecsElapsed() / 1000;
      timer[i]->SetEnabled(true);
    });
    timer[i]->SetInterval(kInterval);
    ended[i] = clock.nsecsElapsed() / 1000;
    timer[i]->SetEnabled(true);
    // The starts a tenth of a millisecond apart: the timeouts spread over most of an
    // interval, so that a wake-up for one finds others due within its leeway and beyond.
    while (clock.nsecsElapsed() < (i + 1) * 100000) {
    }
  }
  const auto all_ticked = [&](int n) {
    for (int i = 0; i < kTimer; ++i)
      if (i % 3 != 0 && ticks[i] < n) return false;
    return true;
  };
  RunFor(20000, [&] { return all_ticked(12); });
  ASSERT_TRUE(all_ticked(12)) << "a running timer stopped ticking";
  const std::size_t running = static_cast<std::size_t>(kTimer - (kTimer + 2) / 3);
  EXPECT_EQ(wheel.Running(), running);
  RunFor(3 * kInterval);
  for (int i = 0; i < kTimer; ++i) {
    EXPECT_EQ(early[i], 0) << "timer " << i << " ticked early";
    EXPECT_EQ(after_stop[i], 0) << "timer " << i << " ticked after it was stopped";
    if (i % 3 == 0) {
      EXPECT_EQ(ticks[i], 3) << "timer " << i;
    }
  }
  for (auto& t : timer) t->SetEnabled(false);
  EXPECT_EQ(wheel.Running(), 0u);
}

TEST(CycleTimerWheel, ATickStoppedByAnEarlierTickOfTheSameRoundDoesNotRun) {
  testing::TestApp();
  CycleTimerWheel wheel;
  std::vector<std::string> sequence;
  std::shared_ptr<CycleTimer> a, b;
  a = wheel.MakeTimer([&] {
    sequence.push_back("A");
    a->SetEnabled(false);
    b->SetEnabled(false);
  });
  b = wheel.MakeTimer([&] { sequence.push_back("B"); });
  a->SetInterval(400);
  b->SetInterval(400);
  a->SetEnabled(true);
  b->SetEnabled(true);  // due a moment after A: the same round
  RunFor(1000, [&] { return !sequence.empty(); });
  RunFor(50);
  EXPECT_EQ(sequence, (std::vector<std::string>{"A"}));
}

// A's tick gives a turn long after B came due: B's tick waits until A's has ended, then runs
// once, as a QtCycleTimer's would.
TEST(CycleTimerWheel, ATickDueDuringAnotherTicksTurnRunsAfterItOnce) {
  testing::TestApp();
  CycleTimerWheel wheel;
  QtEventPump pump;
  std::vector<std::string> sequence;
  std::shared_ptr<CycleTimer> a, b;
  a = wheel.MakeTimer([&] {
    pump.TickBegins();
    a->SetEnabled(false);
    sequence.push_back("A+");
    Sleep(60);  // B due meanwhile, twice
    pump.DoEvents();
    sequence.push_back("A-");
    pump.TickEnds();
  });
  b = wheel.MakeTimer([&] {
    pump.TickBegins();
    b->SetEnabled(false);
    sequence.push_back("B+");
    pump.DoEvents();
    sequence.push_back("B-");
    pump.TickEnds();
  });
  a->SetInterval(20);
  b->SetInterval(25);
  a->SetEnabled(true);
  b->SetEnabled(true);
  RunFor(1000, [&] { return sequence.size() >= 4; });
  RunFor(50);
  EXPECT_EQ(sequence, (std::vector<std::string>{"A+", "A-", "B+", "B-"}));
}

}  // namespace
}  // namespace quorvel::qt
