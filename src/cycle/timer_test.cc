#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/event_pump.h"
#include "model/qvl.h"
#include "station.h"

namespace quorvel {
namespace {

using testing::StationTest;

const std::string kStatusVar = "Ch1.M7_T_qvl<.mM7_qvl_zustand>";
const std::string kStart = "$$$@Vantrel.System.11$$$";
const std::string kVerbinden = "$$$@Vantrel.System.12$$$";
const std::string kTest = "$$$@Vantrel.System.13$$$";
const std::string kVerbunden = "$$$@Vantrel.System.14$$$";

// A countdown as the panel shows it: minutes and seconds, two digits each.
std::string Rest(int sekunden) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", sekunden / 60, sekunden % 60);
  return text;
}

class TimerTest : public StationTest {
 protected:
  const InstanzDaten& I() { return control().Instanz(); }
  std::size_t Count(const std::string& prefix) const { return Recorded(prefix).size(); }
  // The communication lines as handed over at each of the next `n` ticks.
  std::vector<std::string> KommZeilen(int n) {
    std::vector<std::string> zeilen;
    for (int i = 0; i < n; ++i) {
      Tick();
      zeilen.push_back(I().KommZeileText);
    }
    return zeilen;
  }
};

TEST_F(TimerTest, StartCountsTwoTicksThenTheThirdRunsStartStepAndFirstAttempt) {
  Init();
  EXPECT_EQ(I().KommZeileText, kStart + " : 00:01");
  EXPECT_EQ(I().Schritt, kSchrittStart);
  EXPECT_EQ(I().Zustand, kZustandStart);
  EXPECT_FALSE(sim_panel.CommandReset->Enabled());
  EXPECT_TRUE(sim_panel.Timer->Enabled());

  Tick();
  EXPECT_EQ(I().KommZeileText, kStart + " : 00:00");
  EXPECT_EQ(I().SchrittZaehler, 2);
  EXPECT_TRUE(Recorded("server").empty());

  Tick();
  EXPECT_EQ(Recorded("server"),
            (std::vector<std::string>{"server create ServerHandle", "server create StatusAccess",
                                      "server Start", "server create KMX_ObjDataAccess",
                                      "server OpenAccess",
                                      "server RegisterItem M7_Quorvel_3\\Data_ToPlc"}));
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_EQ(I().Verbunden, kWahr);
  EXPECT_EQ(I().AlleSenden, kWahr);
  EXPECT_EQ(I().Zustand, kZustandVerbunden);
  EXPECT_EQ(I().KommZeileText, kVerbunden);
  EXPECT_TRUE(sim_panel.CommandReset->Enabled());
  EXPECT_TRUE(sim_panel.Timer->Enabled());
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(TimerTest, TheStartStepTickEvaluatesTheStatusAfterEachOfItsTwoPasses) {
  Init();
  Tick();
  world->recorder.Clear();
  Tick();
  // Pass one leaves the start step (code 0, forced by the start step), pass two connects
  // (code 2 until the first status query).
  EXPECT_EQ(Recorded("var-write " + kStatusVar),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:0",
                                      "var-write " + kStatusVar + " i16:2"}));
  EXPECT_EQ(Count("var-read " + kStatusVar), 2u);

  ProvideImages();
  world->recorder.Clear();
  Tick();  // a good data step: one pass
  EXPECT_EQ(Count("var-read " + kStatusVar), 1u);
  EXPECT_EQ(Recorded("var-write " + kStatusVar),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:3"}));
}

TEST_F(TimerTest, CountdownLinesNeverReachTheLogStepChangesDo) {
  WriteIni("[General]\nLogfileLevel=1\n");
  world->kit->AddText("en", "@Vantrel.System.11", "Start");
  world->kit->AddText("en", "@Vantrel.System.12", "Connecting");
  world->kit->AddText("en", "@Vantrel.System.14", "Connected");
  Init();
  Tick(2);
  std::vector<std::string> k_zeilen;
  for (const std::string& line : LogLines()) {
    if (line.rfind("K; ", 0) == 0) k_zeilen.push_back(line);
  }
  EXPECT_EQ(k_zeilen, (std::vector<std::string>{"K; 05:03:2024; 07:04:11; Start",
                                                "K; 05:03:2024; 07:04:11; Connecting",
                                                "K; 05:03:2024; 07:04:11; Connected"}));
  const std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "S; 05:03:2024; 07:04:11; Quorvel.SchrittStart"),
            log.end());
}

TEST_F(TimerTest, FailedAttemptsRepeatEveryTimerNewConnectionTicks) {
  world->faults.Fail(sim::Operation::kCreateHandle);
  Init();
  Tick(2);
  ASSERT_EQ(Count("server create ServerHandle"), 1u);
  EXPECT_EQ(I().Schritt, kSchrittNeueVerbindung);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_EQ(I().FehlerZeileText, "$$$@Vantrel.Status.4$$$");
  EXPECT_EQ(I().FehlerZeileNummer, 4);
  EXPECT_TRUE(world->errors->reports.empty());

  std::vector<std::string> erwartet;
  for (int rest = 299; rest >= 1; --rest) erwartet.push_back(kVerbinden + " : " + Rest(rest));
  EXPECT_EQ(KommZeilen(299), erwartet);
  EXPECT_EQ(erwartet.front(), kVerbinden + " : 04:59");
  EXPECT_EQ(Count("server create ServerHandle"), 1u);

  Tick();
  EXPECT_EQ(Count("server create ServerHandle"), 2u);
  EXPECT_EQ(I().KommZeileText, kVerbinden);
  EXPECT_EQ(I().Schritt, kSchrittNeueVerbindung);
  EXPECT_EQ(I().SchrittZaehler, 0);
}

TEST_F(TimerTest, TimerNewConnectionZeroTriesAtEveryTickWithoutCountdown) {
  WriteIni("[General]\nTimerNewConnection=0\n");
  world->faults.Fail(sim::Operation::kCreateHandle);
  Init();
  Tick(2);
  ASSERT_EQ(Count("server create ServerHandle"), 1u);
  EXPECT_EQ(KommZeilen(4), std::vector<std::string>(4, kVerbinden));
  EXPECT_EQ(Count("server create ServerHandle"), 5u);

  world->faults.Heal(sim::Operation::kCreateHandle);
  Tick();
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_EQ(I().KommZeileText, kVerbunden);
}

TEST_F(TimerTest, AFailedAttemptShowsDarkRedForOneTickThenYellow) {
  world->faults.Fail(sim::Operation::kCreateHandle);
  Init();
  Tick(2);
  EXPECT_EQ(I().Zustand, kZustandAufbauFehler);
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kDunkelrot);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(4));
  const std::string fehler = sim_panel.FehlerText->TextOff();
  EXPECT_NE(fehler.find("#4: "), std::string::npos) << fehler;

  Tick();
  EXPECT_EQ(I().Zustand, kZustandWarten);
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kGelb);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(1));
  EXPECT_EQ(I().FehlerZeileNummer, 4);
  EXPECT_EQ(sim_panel.FehlerText->TextOff(), fehler);
}

TEST_F(TimerTest, BadStatusWaitsTimerTestConnectionTicksCountingFromTheFullWait) {
  ProvideImages();
  Init();
  Tick(3);  // one good data step hands everything over
  ASSERT_EQ(I().AlleSenden, kFalsch);
  world->server->SetErrorStatus("M7_Quorvel_3", Wert::Integer(2));
  world->recorder.Clear();

  // The tick that finds the bad status enters the test step and shows the full wait.
  Tick();
  EXPECT_EQ(Count("server ErrorStatus"), 1u);
  EXPECT_EQ(I().Schritt, kSchrittTest);
  EXPECT_EQ(I().Zustand, kZustandStatusSchlecht);
  EXPECT_EQ(I().FehlerZeileNummer, 52);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(52));
  EXPECT_EQ(I().KommZeileText, kTest + " : 00:10");

  std::vector<std::string> erwartet;
  for (int rest = 9; rest >= 1; --rest) erwartet.push_back(kTest + " : " + Rest(rest));
  EXPECT_EQ(KommZeilen(9), erwartet);

  // Back to the data step; the status is asked again only at the tick after that.
  Tick();
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_EQ(I().AlleSenden, kWahr);
  EXPECT_EQ(I().KommZeileText, kVerbunden);
  EXPECT_EQ(Count("server ErrorStatus"), 1u);

  world->server->SetErrorStatus("M7_Quorvel_3", Wert::Integer(1));
  Tick();
  EXPECT_EQ(Count("server ErrorStatus"), 2u);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_EQ(I().Zustand, kZustandVerbunden);
  EXPECT_EQ(I().AlleSenden, kFalsch);
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kGruen);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(3));
}

TEST_F(TimerTest, TimerTestConnectionZeroAsksTheStatusAtEveryTick) {
  WriteIni("[General]\nTimerTestConnection=0\n");
  ProvideImages();
  Init();
  Tick(3);
  ASSERT_EQ(I().AlleSenden, kFalsch);
  world->server->SetErrorStatus("M7_Quorvel_3", Wert::Integer(3));
  world->recorder.Clear();
  for (int i = 1; i <= 3; ++i) {
    Tick();
    EXPECT_EQ(Count("server ErrorStatus"), static_cast<std::size_t>(i));
    EXPECT_EQ(I().Schritt, kSchrittDaten);
    EXPECT_EQ(I().AlleSenden, kWahr);
    EXPECT_EQ(I().KommZeileText, kVerbunden);
  }
  EXPECT_EQ(I().FehlerZeileNummer, 53);
}

TEST_F(TimerTest, WhileTheStatusIsGoodTheDataStepRepeatsAndHandsAllOverOnce) {
  ProvideImages();
  Init();
  Tick(2);
  world->recorder.Clear();
  Tick(3);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_EQ(I().Zustand, kZustandVerbunden);
  EXPECT_EQ(Count("server ErrorStatus"), 3u);
  // Only the first data step validates the images.
  EXPECT_EQ(Count("server ReadItem M7_Quorvel_3\\Data_FromPlc"), 1u);
  EXPECT_EQ(Count("var-write Ch1.M7_T_qvl<.mM7_qvl_datazs>"), 1u);
  EXPECT_EQ(Count("var-read Ch1.M7_T_qvl<.mM7_qvl_datavsauf>"), 3u);
}

TEST_F(TimerTest, AFailedTransferCountsFromTheNextTick) {
  // No images: the first data step's validation fails.
  Init();
  Tick(2);
  world->recorder.Clear();
  Tick();
  EXPECT_EQ(I().Zustand, kZustandDatenFehler);
  EXPECT_EQ(I().Schritt, kSchrittTest);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_EQ(I().AlleSenden, kFalsch);
  EXPECT_EQ(I().FehlerZeileNummer, 5);
  EXPECT_EQ(I().KommZeileText.find(kTest), std::string::npos);
  // The controller-to-server transfer of the same tick does nothing; the controller gets 5.
  EXPECT_EQ(Count("var-read Ch1.M7_T_qvl<.mM7_qvl_datavsauf>"), 0u);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(5));

  Tick();
  EXPECT_EQ(I().KommZeileText, kTest + " : 00:09");
}

TEST_F(TimerTest, TheTimerIsOffDuringATickAndOnAtItsEnd) {
  Init();
  std::vector<bool> waehrend;
  world->pump->on_turn = [&](int) { waehrend.push_back(sim_panel.Timer->Enabled()); };
  Tick();
  ASSERT_FALSE(waehrend.empty());
  EXPECT_EQ(waehrend, std::vector<bool>(waehrend.size(), false));
  EXPECT_TRUE(sim_panel.Timer->Enabled());
}

TEST_F(TimerTest, TerminateDuringATurnLeavesTheTimerOffForGood) {
  Init();
  Tick();
  bool beendet = false;
  world->pump->on_turn = [&](int) {
    const auto& lines = world->recorder.Lines();
    if (!beendet && !lines.empty() && lines.back() == "server create ServerHandle") {
      beendet = true;
      Flag f = kWahr;
      control().Terminate(f);
    }
  };
  Tick();
  ASSERT_TRUE(beendet);
  // The interrupted tick stops where the teardown left it: no further operation, and the
  // failed attempt is not shown.
  EXPECT_EQ(I().Beenden, kWahr);
  EXPECT_EQ(I().Verbunden, kFalsch);
  EXPECT_EQ(I().Schritt, kSchrittNeueVerbindung);
  EXPECT_EQ(I().FehlerZeileNummer, 0);
  EXPECT_EQ(Count("server create StatusAccess"), 0u);
  EXPECT_EQ(Count("server release ServerHandle"), 1u);
  EXPECT_FALSE(sim_panel.Timer->Enabled());

  // No tick follows: nothing is recorded and the counter stands still.
  const std::int16_t zaehler = I().SchrittZaehler;
  world->recorder.Clear();
  Tick(5);
  EXPECT_TRUE(world->recorder.Lines().empty());
  EXPECT_EQ(I().SchrittZaehler, zaehler);
}

// How the host's Terminate reaches a tick that waits in a turn of its start-step tick, and at
// which turn: after the recorded operation `nach`, or (empty) at the tick's first turn, the
// panel refresh of the start step's pass.
enum class Weg {
  kDirekt,              // the host calls Terminate from the turn
  kAusEreignis,         // an event waiting in the turn calls it
  kImResetTick,         // the turn runs a reset; the reset's nested tick's turn calls it
  kSchreibenScheitert,  // as kDirekt, and the teardown's write of the status variable fails
};

struct BeendenFall {
  const char* name;
  const char* nach;
  Weg weg;
};

void PrintTo(const BeendenFall& f, std::ostream* os) { *os << f.name; }

class TerminateInTurnTest : public TimerTest, public ::testing::WithParamInterface<BeendenFall> {};

// Once Terminate has run, the rest of every interrupted tick does nothing: no operation on the
// server or the controller follows, the controller keeps what the start step and the teardown
// left (0), and the timer stays off.
TEST_P(TerminateInTurnTest, TheRestOfTheTickTouchesNeitherServerNorController) {
  const BeendenFall& f = GetParam();
  Init();
  Tick();
  bool faellig_gewesen = false, reset_gedrueckt = false, beendet = false;
  std::size_t danach = 0;
  auto beenden = [&] {
    if (f.weg == Weg::kSchreibenScheitert)
      world->faults.Fail(sim::Operation::kWriteVar, kStatusVar);
    Flag wert = kWahr;
    control().Terminate(wert);
    beendet = true;
    danach = world->recorder.Lines().size();
  };
  world->pump->on_turn = [&](int) {
    if (beendet) return;
    if (reset_gedrueckt) return beenden();  // the nested tick's panel refresh
    const auto& lines = world->recorder.Lines();
    const bool faellig = *f.nach == '\0' || (!lines.empty() && lines.back() == f.nach);
    if (faellig_gewesen || !faellig) return;
    faellig_gewesen = true;
    switch (f.weg) {
      case Weg::kAusEreignis:
        world->pump->Post(beenden);
        break;
      case Weg::kImResetTick:
        reset_gedrueckt = true;
        control().CommandReset_Click();
        break;
      default:
        beenden();
    }
  };
  Tick();
  ASSERT_TRUE(beendet);
  const std::vector<std::string>& lines = world->recorder.Lines();
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(danach), lines.end()),
      std::vector<std::string>{});
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(0));
  EXPECT_EQ(I().Beenden, kWahr);
  EXPECT_FALSE(sim_panel.Timer->Enabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cycle, TerminateInTurnTest,
    ::testing::Values(BeendenFall{"InTheStartStepsPanelRefresh", "", Weg::kDirekt},
                      BeendenFall{"AfterCreatingTheServerHandle", "server create ServerHandle",
                                  Weg::kDirekt},
                      BeendenFall{"AfterOpenAccess", "server OpenAccess", Weg::kDirekt},
                      BeendenFall{"AfterRegistering",
                                  "server RegisterItem M7_Quorvel_3\\Data_ToPlc", Weg::kDirekt},
                      BeendenFall{"FromAnEventAfterCreatingTheStatusObject",
                                  "server create StatusAccess", Weg::kAusEreignis},
                      BeendenFall{"InTheTickOfAResetAfterStart", "server Start", Weg::kImResetTick},
                      BeendenFall{"WhenTheTeardownsWriteFails", "server create KMX_ObjDataAccess",
                                  Weg::kSchreibenScheitert}),
    [](const ::testing::TestParamInfo<BeendenFall>& info) { return std::string(info.param.name); });

// Forwards the turns to the simulated pump and notes where ticks begin and end.
class AnsagePumpe : public EventPump {
 public:
  explicit AnsagePumpe(std::shared_ptr<EventPump> pumpe) : pumpe_(std::move(pumpe)) {}
  void DoEvents() override {
    folge.push_back("turn");
    pumpe_->DoEvents();
  }
  void TickBegins() override { folge.push_back("begin"); }
  void TickEnds() override { folge.push_back("end"); }
  std::vector<std::string> folge;

 private:
  std::shared_ptr<EventPump> pumpe_;
};

// The pump learns of every tick, the first one of Init and a reset's nested one included, so
// that it can hold back other ticks in the turns a tick gives; a tick that a Terminate ends
// early still ends.
TEST_F(TimerTest, EveryTickTellsThePumpWhereItBeginsAndEnds) {
  auto pumpe = std::make_shared<AnsagePumpe>(world->pump);
  platform.pump = pumpe;
  using Folge = std::vector<std::string>;
  Init();
  EXPECT_EQ(pumpe->folge, (Folge{"begin", "turn", "end"}));

  pumpe->folge.clear();
  Tick();
  EXPECT_EQ(pumpe->folge, (Folge{"begin", "turn", "end"}));

  // The start step's tick; the reset comes in the turn after the server handle was created
  // and runs its own tick there, which stops the attempt.
  bool gedrueckt = false;
  world->pump->on_turn = [&](int) {
    const auto& lines = world->recorder.Lines();
    if (!gedrueckt && !lines.empty() && lines.back() == "server create ServerHandle") {
      gedrueckt = true;
      control().CommandReset_Click();
    }
  };
  pumpe->folge.clear();
  Tick();
  ASSERT_TRUE(gedrueckt);
  EXPECT_EQ(pumpe->folge, (Folge{"begin", "turn", "turn", "begin", "turn", "end", "turn", "end"}));

  world->pump->on_turn = [&](int) {
    Flag wert = kWahr;
    control().Terminate(wert);
  };
  pumpe->folge.clear();
  Tick();
  EXPECT_EQ(pumpe->folge, (Folge{"begin", "turn", "end"}));
}

TEST_F(TimerTest, AFailingStatementIsReportedAndTheTickGoesOn) {
  Panel p = sim_panel.AsPanel(world->kit);
  p.Timer = nullptr;
  qvl = std::make_unique<QVL>(platform, p);
  Init();
  // Disabling and enabling the missing timer fail; the step between them still runs.
  ASSERT_EQ(world->errors->reports.size(), 2u);
  for (const auto& report : world->errors->reports) {
    EXPECT_EQ(report.nummer, 91);
    EXPECT_EQ(report.text,
              "###U:Vantrel - Quorvel 3### ###B:true### ###F:33023###Quorvel.Timer_Timer");
  }
  EXPECT_EQ(I().KommZeileText, kStart + " : 00:01");
  EXPECT_EQ(I().SchrittZaehler, 1);
}

}  // namespace
}  // namespace quorvel
