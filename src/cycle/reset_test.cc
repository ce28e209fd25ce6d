/*
 * Presses the operator's reset at chosen moments of a simulated station and checks what is
 * released, written, shown and counted afterwards. Some presses fall between two ticks; others
 * come through the pump's turn hook, so that the reset and its nested tick run inside a tick that
 * is still under way and then goes on with the reset record. Init leaves the step counter at 1, so
 * two further ticks reach the start step with the first connection attempt, and a third runs the
 * data step. Expected operations are compared with what the world's recorder collected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "model/qvl.h"
#include "station.h"

namespace quorvel {
namespace {

using testing::StationTest;

const std::string kStatusVar = "Ch1.M7_T_qvl<.mM7_qvl_zustand>";
const std::string kItem = "M7_Quorvel_3\\Data_ToPlc";

class ResetTest : public StationTest {
 protected:
  const InstanzDaten& I() { return control().Instanz(); }
  std::size_t Count(const std::string& prefix) const { return Recorded(prefix).size(); }
  // The operator's press: a disabled button does nothing.
  void Press() {
    // The handler itself does not look at the button, so the check is made here; a direct call of
    // CommandReset_Click resets in either state.
    if (sim_panel.CommandReset->Enabled()) control().CommandReset_Click();
  }
  // Presses reset in the turn right after the server operation `nach` was recorded.
  void PressAfter(const std::string& nach) {
    // The hook compares with the newest recorded line only, so the press falls in the first turn
    // given while that operation is still the last one. It stays installed after the press.
    world->pump->on_turn = [this, nach](int) {
      const auto& lines = world->recorder.Lines();
      if (!gedrueckt && !lines.empty() && lines.back() == nach) {
        // Set before the press: the reset runs a nested tick, and a turn of that tick which comes
        // back into this hook must not press again.
        gedrueckt = true;
        Press();
      }
    };
  }
  // Compares line ends, so a short text such as "; Reset" matches whatever stands before it. The
  // length check comes first because the subtraction is unsigned.
  std::size_t LogCount(const std::string& ende) const {
    std::size_t n = 0;
    for (const std::string& line : LogLines()) {
      if (line.size() >= ende.size() &&
          line.compare(line.size() - ende.size(), ende.size(), ende) == 0)
        ++n;
    }
    return n;
  }
  bool gedrueckt = false;
};

TEST_F(ResetTest, WhileConnectedDropsTheLinkAndStartsAgain) {
  ProvideImages();
  Init();
  Tick(3);  // connected, one good data step
  ASSERT_EQ(I().Zustand, kZustandVerbunden);
  ASSERT_EQ(sim_panel.ShapeKomm->FillColor(), kGruen);
  ASSERT_TRUE(sim_panel.CommandReset->Enabled());
  // Painted red first, so that the grey expected below can only come from the reset.
  sim_panel.CommandLogFile->SetBackColor(kRot);
  world->recorder.Clear();

  Press();
  // Comparing the whole list fixes the order too: the item is unregistered before the three
  // objects are released.
  EXPECT_EQ(Recorded("server"),
            (std::vector<std::string>{
                "server UnregisterItem " + kItem, "server release ServerHandle",
                "server release KMX_ObjDataAccess", "server release StatusAccess"}));
  EXPECT_EQ(Recorded("var-write " + kStatusVar),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:0"}));
  EXPECT_EQ(I().Verbunden, kFalsch);
  EXPECT_FALSE(control().KMX_ObjDataAccess());
  EXPECT_FALSE(I().ServerObjekt);
  EXPECT_FALSE(I().ServerStatusObjekt);
  EXPECT_EQ(I().Schritt, kSchrittStart);
  // The reset sets the counter to 0 and its nested tick adds one; the countdown line below shows
  // the rest, 2 - 1 = 1.
  EXPECT_EQ(I().SchrittZaehler, 1);
  EXPECT_EQ(I().AlleSenden, kFalsch);
  EXPECT_EQ(I().Zustand, kZustandStart);
  EXPECT_EQ(I().FehlerStatus, 0);
  EXPECT_EQ(I().KommZeileText, "$$$@Vantrel.System.11$$$ : 00:01");
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kSchwarz);
  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kHellgrau);
  EXPECT_FALSE(sim_panel.CommandReset->Enabled());
  EXPECT_TRUE(sim_panel.Timer->Enabled());
  EXPECT_EQ(LogCount("S; 05:03:2024; 07:04:12; Reset"), 1u);
  EXPECT_TRUE(world->errors->reports.empty());

  // Two ticks later the start step runs and a new connection is attempted at once.
  world->recorder.Clear();
  // The counter goes from 1 to 2, which is still counting. The next tick makes it 3, runs the
  // start step and makes the attempt in its second pass.
  Tick();
  EXPECT_TRUE(Recorded("server").empty());
  Tick();
  EXPECT_EQ(Count("server create ServerHandle"), 1u);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_TRUE(sim_panel.CommandReset->Enabled());
}

TEST_F(ResetTest, ADisabledButtonDoesNothingBeforeTheStartStep) {
  Init();
  world->recorder.Clear();
  Press();
  EXPECT_TRUE(world->recorder.Lines().empty());
  EXPECT_EQ(I().SchrittZaehler, 1);
}

TEST_F(ResetTest, AFailingUnregisterDoesNotKeepTheObjects) {
  Init();
  Tick(2);
  ASSERT_EQ(I().Verbunden, kWahr);
  world->faults.Fail(sim::Operation::kUnregister);
  world->recorder.Clear();
  // Called directly, past the button check. The link is up after two ticks, so there is an item to
  // unregister; its failure must neither stop the releases nor reach the error service.
  control().CommandReset_Click();
  EXPECT_EQ(Count("server UnregisterItem " + kItem + " failed"), 1u);
  EXPECT_EQ(Count("server release"), 3u);
  EXPECT_TRUE(world->errors->reports.empty());
  EXPECT_EQ(I().Verbunden, kFalsch);
}

TEST_F(ResetTest, WhileWaitingReleasesNothingAndAttemptsAfterTheStartStep) {
  // The attempt fails at its first object, so the later reset finds nothing to unregister or
  // release.
  world->faults.Fail(sim::Operation::kCreateHandle);
  Init();
  Tick(2);  // first attempt fails
  Tick(10);
  ASSERT_EQ(I().Schritt, kSchrittNeueVerbindung);
  const std::string fehler = sim_panel.FehlerText->TextOff();
  world->faults.Heal(sim::Operation::kCreateHandle);
  world->recorder.Clear();

  Press();
  EXPECT_TRUE(Recorded("server").empty());
  EXPECT_EQ(I().Schritt, kSchrittStart);
  // The error line stays.
  EXPECT_EQ(I().FehlerZeileText, "$$$@Vantrel.Status.4$$$");
  EXPECT_EQ(I().FehlerZeileNummer, 4);
  EXPECT_EQ(sim_panel.FehlerText->TextOff(), fehler);

  Tick();
  EXPECT_TRUE(Recorded("server").empty());
  // The start step presets the counter to TimerNewConnection, so the second pass finds the wait
  // already over.
  Tick();  // the start step, and the attempt without waiting out the rest of 300 ticks
  EXPECT_EQ(Count("server create ServerHandle"), 1u);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
}

struct DuringAttemptRow {
  const char* name;
  std::string nach;               // the operation after whose turn reset is pressed
  std::vector<std::string> made;  // the operations the attempt made in all
};

// gtest finds this overload through the namespace of the row type, so it has to stay beside it.
void PrintTo(const DuringAttemptRow& row, std::ostream* os) { *os << row.name; }

class ResetDuringAttemptTest : public ResetTest,
                               public ::testing::WithParamInterface<DuringAttemptRow> {};

TEST_P(ResetDuringAttemptTest, TheAttemptStopsAndCountsAsFailed) {
  const DuringAttemptRow& row = GetParam();
  // A wait of 2 brings the next attempt within the two ticks at the end of the test.
  WriteIni("[General]\nTimerNewConnection=2\n");
  Init();
  Tick();
  PressAfter(row.nach);
  Tick();  // start step and attempt
  ASSERT_TRUE(gedrueckt);
  world->pump->on_turn = nullptr;

  std::vector<std::string> made;
  for (const std::string& line : Recorded("server")) {
    if (line.find("release") == std::string::npos && line.find("Unregister") == std::string::npos) {
      made.push_back(line);
    }
  }
  // With releases and unregistering filtered out, a list longer than the row's would mean that the
  // attempt went on after the reset.
  EXPECT_EQ(made, row.made);
  std::size_t erzeugt = 0;
  for (const std::string& line : made) erzeugt += line.rfind("server create", 0) == 0 ? 1 : 0;
  // Each object created is released once: after "server Start", for example, two creates stand
  // against two releases.
  EXPECT_EQ(Count("server release"), erzeugt);

  EXPECT_EQ(I().Verbunden, kFalsch);
  EXPECT_EQ(I().Zustand, kZustandAufbauFehler);
  EXPECT_EQ(I().FehlerZeileText, "$$$@Vantrel.Status.4$$$");
  EXPECT_EQ(I().FehlerZeileNummer, 4);
  // The nested tick left the start step with counter 1, but the interrupted attempt then returns
  // without a link, and its failure branch sets the waiting step and counter 0 over that.
  EXPECT_EQ(I().Schritt, kSchrittNeueVerbindung);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(4));
  EXPECT_FALSE(sim_panel.CommandReset->Enabled());
  EXPECT_TRUE(sim_panel.Timer->Enabled());
  EXPECT_TRUE(world->errors->reports.empty());

  // The next attempt comes after TimerNewConnection ticks, without a start step, and the
  // button stays disabled.
  world->recorder.Clear();
  Tick();
  EXPECT_EQ(I().KommZeileText, "$$$@Vantrel.System.12$$$ : 00:01");
  Tick();
  EXPECT_EQ(Count("server create ServerHandle"), 1u);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_FALSE(sim_panel.CommandReset->Enabled());
  EXPECT_EQ(LogCount("; Quorvel.SchrittStart"), 1u);
  EXPECT_EQ(LogCount("; Reset"), 1u);
}

// The steps of a full attempt in their order. The list uses kItem and must stay below it, because
// such constants are initialised in the order of their definition.
const std::vector<std::string> kAlle = {"server create ServerHandle",
                                        "server create StatusAccess",
                                        "server Start",
                                        "server create KMX_ObjDataAccess",
                                        "server OpenAccess",
                                        "server RegisterItem " + kItem};

// The first n steps; n may be at most 6, the length of kAlle.
std::vector<std::string> Bis(std::size_t n) { return {kAlle.begin(), kAlle.begin() + n}; }

INSTANTIATE_TEST_SUITE_P(Rows, ResetDuringAttemptTest,
                         ::testing::Values(DuringAttemptRow{"AfterServerHandle", kAlle[0], Bis(1)},
                                           DuringAttemptRow{"AfterStatusAccess", kAlle[1], Bis(2)},
                                           DuringAttemptRow{"AfterStart", kAlle[2], Bis(3)},
                                           DuringAttemptRow{"AfterDataAccess", kAlle[3], Bis(4)},
                                           DuringAttemptRow{"AfterOpenAccess", kAlle[4], Bis(5)},
                                           DuringAttemptRow{"AfterRegisterItem", kAlle[5], Bis(6)}),
                         [](const ::testing::TestParamInfo<DuringAttemptRow>& info) {
                           return info.param.name;
                         });

TEST_F(ResetTest, DuringTheStartStepsRefreshTheNestedTickWritesTheCodeAgain) {
  Init();
  Tick();
  // Pass one of the start-step tick has written code 0; reset in its refresh, before the
  // first attempt. The nested tick writes 0 again although the controller holds it.
  PressAfter("var-write " + kStatusVar + " i16:0");
  Tick();
  ASSERT_TRUE(gedrueckt);
  EXPECT_EQ(Recorded("var-write " + kStatusVar),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:0",
                                      "var-write " + kStatusVar + " i16:0"}));
  // The interrupted tick's second pass runs on the reset state: counting, no attempt.
  EXPECT_TRUE(Recorded("server").empty());
  EXPECT_EQ(I().Schritt, kSchrittStart);
  // The counter is raised once per tick, ahead of the first pass, so the second pass adds nothing
  // to the nested tick's 1.
  EXPECT_EQ(I().SchrittZaehler, 1);
  EXPECT_EQ(I().KommZeileText, "$$$@Vantrel.System.11$$$ : 00:01");
  EXPECT_TRUE(sim_panel.Timer->Enabled());
}

TEST_F(ResetTest, RightAfterConnectingTheFullHandOverIsDropped) {
  Init();
  Tick(2);
  // The successful attempt sets this flag for the first data tick; the reset comes before that
  // tick.
  ASSERT_EQ(I().AlleSenden, kWahr);
  Press();
  EXPECT_EQ(I().AlleSenden, kFalsch);
  EXPECT_EQ(I().Schritt, kSchrittStart);
}

TEST_F(ResetTest, DuringTheRefreshOfADataTickTheNestedTickLeavesTheStartState) {
  ProvideImages();
  Init();
  Tick(3);
  ASSERT_EQ(I().Zustand, kZustandVerbunden);
  // The panel refresh gives the one turn of a good data tick.
  PressAfter("var-read " + kStatusVar);
  Tick();
  ASSERT_TRUE(gedrueckt);
  EXPECT_EQ(I().Verbunden, kFalsch);
  EXPECT_EQ(I().Schritt, kSchrittStart);
  // The data step cleared the counter before the refresh, and a good data tick makes no second
  // pass, so the nested tick's 1 remains.
  EXPECT_EQ(I().SchrittZaehler, 1);
  EXPECT_EQ(I().Zustand, kZustandStart);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(0));
  EXPECT_TRUE(sim_panel.Timer->Enabled());
  EXPECT_EQ(Count("server release"), 3u);
}

}  // namespace
}  // namespace quorvel
