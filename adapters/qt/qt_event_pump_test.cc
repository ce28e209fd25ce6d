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

  int qt_ereignisse = 0, sim_ereignisse = 0, spaeter = 0;
  QTimer::singleShot(0, [&] { ++qt_ereignisse; });
  sim->Post([&] {
    ++sim_ereignisse;
    sim->Post([&] { ++spaeter; });  // posted during the turn: waits for the next one
  });
  pump.DoEvents();
  EXPECT_EQ(qt_ereignisse, 1);
  EXPECT_EQ(sim_ereignisse, 1);
  EXPECT_EQ(spaeter, 0);
  pump.DoEvents();
  EXPECT_EQ(spaeter, 1);

  // A queue that is gone is skipped.
  sim.reset();
  pump.DoEvents();
}

TEST(QtEventPump, EventsPostedFromAnotherThreadRunOnTheUserInterfaceThread) {
  testing::TestApp();
  QThread* ui = QThread::currentThread();
  QThread* lief_auf = nullptr;
  std::thread fremd([&] { QtEventPump::Post([&] { lief_auf = QThread::currentThread(); }); });
  fremd.join();
  EXPECT_EQ(lief_auf, nullptr) << "nothing runs before the user-interface thread's turn";
  QtEventPump pump;
  pump.DoEvents();
  EXPECT_EQ(lief_auf, ui);
}

void Schlafen(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A pipe that is always readable: each poll of the thread's sockets reports it once.
TEST(QtEventPump, TurnsInQuickSuccessionPollOnceAMillisecondAndRunEveryPostedEvent) {
  testing::TestApp();
  int rohr[2];
  ASSERT_EQ(pipe(rohr), 0);
  ASSERT_EQ(write(rohr[1], "x", 1), 1);
  int gepollt = 0;
  {
    QSocketNotifier melder(rohr[0], QSocketNotifier::Read);
    QObject::connect(&melder, &QSocketNotifier::activated, [&] { ++gepollt; });
    QtEventPump pumpe;
    int gepostet = 0;
    Schlafen(2);
    const auto anfang = std::chrono::steady_clock::now();
    constexpr int kTurns = 50;
    for (int i = 0; i < kTurns; ++i) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&] { ++gepostet; }, Qt::QueuedConnection);
      pumpe.DoEvents();
    }
    const auto dauer = std::chrono::steady_clock::now() - anfang;
    EXPECT_EQ(gepostet, kTurns) << "a posted event waited for a later turn";
    // At most one poll for each millisecond begun, and at least the first.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count();
    EXPECT_GE(gepollt, 1);
    EXPECT_LE(gepollt, ms + 1) << kTurns << " turns in " << ms << " ms";
    Schlafen(2);
    const int vorher = gepollt;
    pumpe.DoEvents();
    EXPECT_EQ(gepollt, vorher + 1) << "a turn a while after the last polls";
  }
  close(rohr[0]);
  close(rohr[1]);
}

// A station's cycle as the pump sees it: its tick announces itself, switches its timer off,
// runs `inhalt` (the turns it gives, with the station's name noted before and after) and
// switches the timer on again, unless the station ticks only once.
class Zyklus {
 public:
  Zyklus(QObject* owner, QtEventPump& pumpe, std::string name, std::vector<std::string>& folge,
         std::function<void()> inhalt, bool einmal = true)
      : pumpe_(pumpe),
        name_(std::move(name)),
        folge_(folge),
        inhalt_(std::move(inhalt)),
        einmal_(einmal),
        timer_(std::make_shared<QtCycleTimer>(owner, [this] { Tick(); })) {
    timer_->SetInterval(1);
  }
  void Start() { timer_->SetEnabled(true); }
  void Stop() { timer_->SetEnabled(false); }
  // Runs a tick directly, as the component's reset does.
  void Tick() {
    pumpe_.TickBegins();
    timer_->SetEnabled(false);
    ++ticks;
    folge_.push_back(name_ + "+");
    if (inhalt_) inhalt_();
    folge_.push_back(name_ + "-");
    if (!einmal_) timer_->SetEnabled(true);
    pumpe_.TickEnds();
  }
  int ticks = 0;

 private:
  QtEventPump& pumpe_;
  std::string name_;
  std::vector<std::string>& folge_;
  std::function<void()> inhalt_;
  bool einmal_;
  std::shared_ptr<QtCycleTimer> timer_;
};

using Folge = std::vector<std::string>;

TEST(QtEventPump, TicksThatComeDueDuringATickRunAfterItEachOnceInOrder) {
  testing::TestApp();
  QObject owner;
  QtEventPump pumpe;
  Folge folge;
  // A waits long enough in its two turns for B and C to come due, B's timer several times.
  Zyklus a(&owner, pumpe, "A", folge, [&] {
    Schlafen(5);
    pumpe.DoEvents();
    Schlafen(3);
    pumpe.DoEvents();
  });
  Zyklus b(&owner, pumpe, "B", folge, [&] { pumpe.DoEvents(); });
  Zyklus c(&owner, pumpe, "C", folge, [&] { pumpe.DoEvents(); });
  a.Start();
  Schlafen(2);
  b.Start();
  Schlafen(2);
  c.Start();
  Schlafen(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(folge, (Folge{"A+", "A-", "B+", "B-", "C+", "C-"}));
}

// A host's start: while the ticks are held, a cycle that comes due (in a turn, or outside any
// tick) waits, once however often its timer fires; released, each runs once from the event
// loop, in the order they came due, and a timer stopped meanwhile does not tick.
TEST(QtEventPump, TicksHeldUntilReleasedRunOnceEachFromTheEventLoop) {
  testing::TestApp();
  QObject owner;
  QtEventPump pumpe;
  Folge folge;
  Zyklus a(&owner, pumpe, "A", folge, nullptr);
  Zyklus b(&owner, pumpe, "B", folge, nullptr);
  Zyklus c(&owner, pumpe, "C", folge, nullptr);
  QtEventPump::HoldTicks();
  a.Start();
  Schlafen(2);
  b.Start();
  c.Start();
  Schlafen(3);
  pumpe.DoEvents();  // a turn outside any tick
  Schlafen(3);
  QCoreApplication::processEvents();
  // The start's own tick of a station runs directly.
  pumpe.TickBegins();
  pumpe.DoEvents();
  pumpe.TickEnds();
  EXPECT_TRUE(folge.empty()) << ::testing::PrintToString(folge);
  c.Stop();
  QtEventPump::ReleaseTicks();
  EXPECT_TRUE(folge.empty()) << "before the event loop's turn";
  QCoreApplication::processEvents();
  EXPECT_EQ(folge, (Folge{"A+", "A-", "B+", "B-"}));
}

TEST(QtEventPump, AResetsOwnTickRunsInsideATurnAndHoldsBackTheOthersToo) {
  testing::TestApp();
  QObject owner;
  QtEventPump pumpe;
  Folge folge;
  Zyklus b(&owner, pumpe, "B", folge, [&] { pumpe.DoEvents(); });
  Zyklus r(&owner, pumpe, "R", folge, [&] {
    Schlafen(3);
    pumpe.DoEvents();
  });
  // In A's turn the operator's reset of R runs R's tick there and then.
  Zyklus a(&owner, pumpe, "A", folge, [&] {
    QTimer::singleShot(0, [&] { r.Tick(); });
    pumpe.DoEvents();
  });
  a.Start();
  Schlafen(2);
  b.Start();
  Schlafen(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(folge, (Folge{"A+", "R+", "R-", "A-", "B+", "B-"}));
}

TEST(QtEventPump, WhileAHandlerInATurnWaitsTheTicksGoOn) {
  testing::TestApp();
  QObject owner;
  QtEventPump pumpe;
  Folge folge;
  Zyklus b(&owner, pumpe, "B", folge, [&] { pumpe.DoEvents(); });
  // In A's turn a handler waits for a program (the log viewer) and gives turns meanwhile.
  Zyklus a(&owner, pumpe, "A", folge, [&] {
    QTimer::singleShot(0, [&] {
      folge.push_back("W+");
      b.Start();
      for (int i = 0; i < 200 && b.ticks == 0; ++i) {
        Schlafen(1);
        pumpe.DoEvents();
      }
      folge.push_back("W-");
    });
    pumpe.DoEvents();
  });
  a.Start();
  Schlafen(2);
  QCoreApplication::processEvents();
  EXPECT_EQ(folge, (Folge{"A+", "W+", "B+", "B-", "W-", "A-"}));
}

// Every station's timer fires every millisecond and every tick gives two turns: on a thread
// with a small stack the turns still never nest, however many stations there are.
TEST(QtEventPump, ManyStationsNeverNestTheirTurnsOnASmallStack) {
  testing::TestApp();
  constexpr int kStationen = 500;
  int tiefste = 0, gleichzeitig = 0, hoechstens = 0, ohne_tick = 0;
  std::unique_ptr<QThread> faden(QThread::create([&] {
    QObject owner;
    QtEventPump pumpe;
    Folge folge;
    std::vector<std::unique_ptr<Zyklus>> stationen;
    for (int i = 0; i < kStationen; ++i) {
      stationen.push_back(std::make_unique<Zyklus>(
          &owner, pumpe, "S", folge,
          [&] {
            hoechstens = std::max(hoechstens, ++gleichzeitig);
            folge.clear();
            pumpe.DoEvents();
            pumpe.DoEvents();
            --gleichzeitig;
          },
          false));
      stationen.back()->Start();
    }
    const auto ende = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < ende) QCoreApplication::processEvents();
    for (auto& s : stationen) {
      s->Stop();
      if (s->ticks == 0) ++ohne_tick;
    }
    tiefste = QtEventPump::DeepestNesting();
  }));
  faden->setStackSize(256 * 1024);
  faden->start();
  ASSERT_TRUE(faden->wait(60000));
  EXPECT_EQ(hoechstens, 1) << "ticks ran inside each other";
  EXPECT_EQ(tiefste, 1);
  EXPECT_EQ(ohne_tick, 0);
}

}  // namespace
}  // namespace quorvel::qt
