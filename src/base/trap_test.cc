/*
 * Checks the trap's promises: a failure goes to the handler in force and the procedure continues,
 * a stop condition that has held ends it for good, and nothing thrown by a statement, handler or
 * condition gets out. The tests count what ran and what was reported, mostly through captured
 * locals.
 */
#include "base/trap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quorvel {
namespace {

TEST(TrapTest, SkipsTheFailingStatementAndGoesOn) {
  std::vector<double> genommen;
  Trap trap([&](const Fehler& f) { genommen.push_back(f.Nummer()); });
  int schritte = 0;
  EXPECT_TRUE(trap([&] { ++schritte; }));
  EXPECT_FALSE(trap([&] { Raise(kFehlerIndex); }));
  EXPECT_FALSE(trap([&] { throw std::runtime_error("library"); }));
  EXPECT_FALSE(trap([&] { throw 42; }));
  EXPECT_TRUE(trap([&] { ++schritte; }));
  EXPECT_EQ(schritte, 2);
  // kFehlerIndex arrives with its own number 9; exceptions that are no Fehler, even a thrown int,
  // arrive as 51.
  EXPECT_EQ(genommen, (std::vector<double>{9, 51, 51}));
}

TEST(TrapTest, SwitchingTheHandlerChangesHowLaterFailuresAreTaken) {
  bool vermerkt = false;
  int gemeldet = 0;
  Trap trap([&](const Fehler&) { ++gemeldet; });
  trap([] { Raise(kFehlerTyp); });
  trap.Switch(Vermerken(vermerkt));
  trap([] { Raise(kFehlerTyp); });
  // The second failure went to the new handler alone, so the count stays at 1.
  EXPECT_EQ(gemeldet, 1);
  EXPECT_TRUE(vermerkt);
}

TEST(TrapTest, OnceTheStopConditionHeldNoFurtherStatementRuns) {
  bool ende = false;
  int gemeldet = 0;
  std::vector<int> gelaufen;
  Trap trap([&](const Fehler&) { ++gemeldet; });
  trap.StopWhen([&] { return ende; });
  EXPECT_TRUE(trap([&] { gelaufen.push_back(1); }));
  EXPECT_TRUE(trap([&] {
    gelaufen.push_back(2);
    // The condition is asked before a statement and not during it, so 3 is still recorded and the
    // call returns true.
    ende = true;  // the statement that brings the end still runs to its end
    gelaufen.push_back(3);
  }));
  EXPECT_FALSE(trap([&] { gelaufen.push_back(4); }));
  // It stays stopped, after a switch of the handler too, even if the condition changes.
  trap.Switch(Ignorieren());
  ende = false;
  EXPECT_FALSE(trap([&] { gelaufen.push_back(5); }));
  // A skipped statement is not run at all: its Raise never happens and no handler hears of it, yet
  // the result is false as for a failure.
  EXPECT_FALSE(trap([&] { Raise(kFehlerTyp); }));
  EXPECT_EQ(gelaufen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gemeldet, 0);
}

TEST(TrapTest, StoppedAsksTheConditionAsAStatementWouldAndStaysTrue) {
  bool ende = false;
  Trap trap(Ignorieren());
  EXPECT_FALSE(trap.Stopped());  // no condition: never stopped
  trap.StopWhen([&] { return ende; });
  EXPECT_FALSE(trap.Stopped());
  ende = true;
  EXPECT_TRUE(trap.Stopped());
  ende = false;
  // The true answer was kept at the call before, so resetting `ende` changes nothing.
  EXPECT_TRUE(trap.Stopped());
  EXPECT_FALSE(trap([] {}));
}

TEST(TrapTest, AStopConditionThatFailsDoesNotEscapeNorStop) {
  Trap trap(Ignorieren());
  // The throw leaves the trap in its unstopped state, so the next statement runs as if the
  // condition had said no.
  trap.StopWhen([]() -> bool { throw std::runtime_error("condition"); });
  int schritte = 0;
  EXPECT_TRUE(trap([&] { ++schritte; }));
  EXPECT_EQ(schritte, 1);
}

TEST(TrapTest, AHandlerThatFailsDoesNotEscape) {
  Trap trap([](const Fehler&) { throw std::runtime_error("handler"); });
  // operator() is noexcept: a handler's exception that got past the trap would end the process
  // instead of failing this test.
  EXPECT_FALSE(trap([] { Raise(kFehlerUeberlauf); }));
}

}  // namespace
}  // namespace quorvel
