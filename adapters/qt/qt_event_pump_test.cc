// The Qt event pump: one turn runs Qt's waiting events and the attached queues; events from
// other threads arrive on the user-interface thread.
#include "qt_event_pump.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qt_test_support.h"
#include "qt_widgets.h"

namespace quorvel::qt {
namespace {

TEST(QtEventPump, OneTurnRunsWaitingQtEventsAndTheAttachedQueuesOnce) {
  testing::TestApp();
  auto sim = std::make_shared<sim::SimPump>();
  QtEventPump pump;
  pump.Attach(sim);

  int qt_events = 0, sim_events = 0, later = 0;
  QTimer::singleShot(0, [&] { ++qt_events; });
  sim->Post([&] {
    ++sim_events;
    sim->Post([&] { ++later; });  // posted during the turn: waits for the next one
  });
  pump.DoEvents();
  EXPECT_EQ(qt_events, 1);
  EXPECT_EQ(sim_events, 1);
  EXPECT_EQ(later, 0);
  pump.DoEvents();
  EXPECT_EQ(later, 1);

  // A queue that is gone is skipped.
  sim.reset();
  pump.DoEvents();
}

TEST(QtEventPump, EventsPostedFromAnotherThreadRunOnTheUserInterfaceThread) {
  testing::TestApp();
  QThread* ui = QThread::currentThread();
  QThread* ran_on = nullptr;
  std::thread foreign([&] { QtEventPump::Post([&] { ran_on = QThread::currentThread(); }); });
  foreign.join();
  EXPECT_EQ(ran_on, nullptr) << "nothing runs before the user-interface thread's turn";
  QtEventPump pump;
  pump.DoEvents();
  EXPECT_EQ(ran_on, ui);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A pipe that is always readable: each poll of the thread's sockets reports it once.
TEST(QtEventPump, TurnsInQuickSuccessionPollOnceAMillisecondAndRunEveryPostedEvent) {
  testing::TestApp();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
  int polled = 0;
  {
    QSocketNotifier reporter(pipe_fds[0], QSocketNotifier::Read);
    QObject::connect(&reporter, &QSocketNotifier::activated, [&] { ++polled; });
    QtEventPump pump;
    int posted = 0;
    Sleep(2);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kTurns = 50;
    for (int i = 0; i < kTurns; ++i) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&] { ++posted; }, Qt::QueuedConnection);
      pump.DoEvents();
    }
    const auto duration = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(posted, kTurns) << "a posted event waited for a later turn";
    // At most one poll for each millisecond begun, and at least the first.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    EXPECT_GE(polled, 1);
    EXPECT_LE(polled, ms + 1) << kTurns << " turns in " << ms << " ms";
    Sleep(2);
    const int before = polled;
    pump.DoEvents();
    EXPECT_EQ(polled, before + 1) << "a turn a while after the last polls";
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// A station's cycle as the pump sees it: its tick announces itself, switches its timer off,
// runs `content` (the turns it gives, with the station's name noted before and after) and
// switches the timer on again, unless the station ticks only once.
class Cycle {
 public:
  Cycle(QObject* owner, QtEventPump& pump, std::string name, std::vector<std::string>& sequence,
        std::function<void()> content, bool once = true)
      : pump_(pump),
        name_(std::move(name)),
        sequence_(sequence),
        content_(std::move(content)),
        once_(once),
        timer_(std::make_shared<QtCycleTimer>(owner, [this] { Tick(); })) {
    timer_->SetInterval(1);
  }
  void Start() { timer_->SetEnabled(true); }
  void Stop() { timer_->SetEnabled(false); }
  // Runs a tick directly, as the component's reset does.
  void Tick() {
    pump_.TickBegins();
    timer_->SetEnabled(false);
    ++ticks;
    sequence_.push_back(name_ + "+");
    if (content_) content_();
    sequence_.push_back(name_ + "-");
    if (!once_) timer_->SetEnabled(true);
    pump_.TickEnds();
  }
  int ticks = 0;

 private:
  QtEventPump& pump_;
  std::string name_;
  std::vector<std::string>& sequence_;
  std::function<void()> content_;
  bool once_;
  std::shared_ptr<QtCycleTimer> timer_;
};

using Sequence = std::vector<std::string>;

TEST(QtEventPump, TicksThatComeDueDuringATickRunAfterItEachOnceInOrder) {
  testing::TestApp();
  QObject owner;
  QtEventPump pump;
  Sequence sequence;
  // A waits long enough in its two turns for B and C to come due, B's timer several times.
  Cycle a(&owner, pump, "A", sequence, [&] {
    Sleep(5);
    pump.DoEvents();
    Sleep(3);
    pump.DoEvents();
  });
  Cycle b(&owner, pump, "B", sequence, [&] { pump.DoEvents(); });
  Cycle c(&owner, pump, "C", sequence, [&] { pump.DoEvents(); });
  a.Start();
  Sleep(2);
  b.Start();
  Sleep(2);
  c.Start();
  Sleep(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(sequence, (Sequence{"A+", "A-", "B+", "B-", "C+", "C-"}));
}

// A host's start: while the ticks are held, a cycle that comes due (in a turn, or outside any
// tick) waits, once however often its timer fires; released, each runs once from the event
// loop, in the order they came due, and a timer stopped meanwhile does not tick.
TEST(QtEventPump, TicksHeldUntilReleasedRunOnceEachFromTheEventLoop) {
  testing::TestApp();
  QObject owner;
  QtEventPump pump;
  Sequence sequence;
  Cycle a(&owner, pump, "A", sequence, nullptr);
  Cycle b(&owner, pump, "B", sequence, nullptr);
  Cycle c(&owner, pump, "C", sequence, nullptr);
  QtEventPump::HoldTicks();
  a.Start();
  Sleep(2);
  b.Start();
  c.Start();
  Sleep(3);
  pump.DoEvents();  // a turn outside any tick
  Sleep(3);
  QCoreApplication::processEvents();
  // The start's own tick of a station runs directly.
  pump.TickBegins();
  pump.DoEvents();
  pump.TickEnds();
  EXPECT_TRUE(sequence.empty()) << ::testing::PrintToString(sequence);
  c.Stop();
  QtEventPump::ReleaseTicks();
  EXPECT_TRUE(sequence.empty()) << "before the event loop's turn";
  QCoreApplication::processEvents();
  EXPECT_EQ(sequence, (Sequence{"A+", "A-", "B+", "B-"}));
}

TEST(QtEventPump, AResetsOwnTickRunsInsideATurnAndHoldsBackTheOthersToo) {
  testing::TestApp();
  QObject owner;
  QtEventPump pump;
  Sequence sequence;
  Cycle b(&owner, pump, "B", sequence, [&] { pump.DoEvents(); });
  Cycle r(&owner, pump, "R", sequence, [&] {
    Sleep(3);
    pump.DoEvents();
  });
  // In A's turn the operator's reset of R runs R's tick there and then.
  Cycle a(&owner, pump, "A", sequence, [&] {
    QTimer::singleShot(0, [&] { r.Tick(); });
    pump.DoEvents();
  });
  a.Start();
  Sleep(2);
  b.Start();
  Sleep(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(sequence, (Sequence{"A+", "R+", "R-", "A-", "B+", "B-"}));
}

TEST(QtEventPump, WhileAHandlerInATurnWaitsTheTicksGoOn) {
  testing::TestApp();
  QObject owner;
  QtEventPump pump;
  Sequence sequence;
  Cycle b(&owner, pump, "B", sequence, [&] { pump.DoEvents(); });
  // In A's turn a handler waits for a program (the log viewer) and gives turns meanwhile.
  Cycle a(&owner, pump, "A", sequence, [&] {
    QTimer::singleShot(0, [&] {
      sequence.push_back("W+");
      b.Start();
      for (int i = 0; i < 200 && b.ticks == 0; ++i) {
        Sleep(1);
        pump.DoEvents();
      }
      sequence.push_back("W-");
    });
    pump.DoEvents();
  });
  a.Start();
  Sleep(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(sequence, (Sequence{"A+", "W+", "B+", "B-", "W-", "A-"}));
}

// Every station's timer fires every millisecond and every tick gives two turns: on a thread
// with a small stack the turns still never nest, however many stations there are.
TEST(QtEventPump, ManyStationsNeverNestTheirTurnsOnASmallStack) {
  testing::TestApp();
  constexpr int kStations = 500;
  int deepest = 0, at_once = 0, at_most = 0, without_tick = 0;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    QObject owner;
    QtEventPump pump;
    Sequence sequence;
    std::vector<std::unique_ptr<Cycle>> stations;
    for (int i = 0; i < kStations; ++i) {
      stations.push_back(std::make_unique<Cycle>(
          &owner, pump, "S", sequence,
          [&] {
            at_most = std::max(at_most, ++at_once);
            sequence.clear();
            pump.DoEvents();
            pump.DoEvents();
            --at_once;
          },
          false));
      stations.back()->Start();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents();
    for (auto& s : stations) {
      s->Stop();
      if (s->ticks == 0) ++without_tick;
    }
    deepest = QtEventPump::DeepestNesting();
  }));
  worker->setStackSize(256 * 1024);
  worker->start();
  ASSERT_TRUE(worker->wait(60000));
  EXPECT_EQ(at_most, 1) << "ticks ran inside each other";
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(without_tick, 0);
}

}  // namespace
}  // namespace quorvel::qt
