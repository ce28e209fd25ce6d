#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/qvl.h"
#include "station.h"

namespace quorvel {
namespace {

using testing::StationTest;

const std::string kItem = "M7_Quorvel_3\\Data_ToPlc";
const std::string kStatusVar = "Ch1.M7_T_qvl<.mM7_qvl_zustand>";

// The server's operations of a successful attempt, in the order they must come.
const std::vector<std::string> kAufbau = {
    "server create ServerHandle",      "server create StatusAccess", "server Start",
    "server create KMX_ObjDataAccess", "server OpenAccess",          "server RegisterItem " + kItem,
};

class ConnectionTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteIni("[General]\nTimerNewConnection=5\nTimerTestConnection=2\nTimerTimeOut=3\n");
    // Every turn of the thread shows in the record, between the operations around it.
    world->pump->on_turn = [this](int) { world->recorder.Record("turn"); };
  }

  // Init runs the first tick; the third runs the start step and the first attempt.
  void ErsterVersuch() {
    Init();
    Tick(2);
  }

  // The server operations and turns of the attempt: from its first server operation up to
  // the status evaluation that follows it in the same tick.
  std::vector<std::string> Versuch() const {
    std::vector<std::string> out;
    bool drin = false;
    for (const std::string& z : world->recorder.Lines()) {
      if (z.rfind("server ", 0) == 0) drin = true;
      if (!drin) continue;
      if (z.rfind("var-", 0) == 0) break;
      if (z.rfind("server ", 0) == 0 || z == "turn") out.push_back(z);
    }
    return out;
  }

  const InstanzDaten& I() { return control().Instanz(); }
  Wert Steuerung() const { return world->controller->Get(kStatusVar); }
};

TEST_F(ConnectionTest, StartStepLogsItselfEnablesResetAndForcesTheStatusWrite) {
  Init();
  Tick();
  EXPECT_FALSE(sim_panel.CommandReset->Enabled());
  // Code 0 while starting, and the controller's empty variable counts as 0: no write yet.
  EXPECT_TRUE(Recorded("var-write").empty());
  world->recorder.Clear();
  Tick();
  EXPECT_TRUE(sim_panel.CommandReset->Enabled());
  // The pass of the start step writes 0 again although the controller holds it; the
  // attempt's pass then writes the code of a fresh connection.
  EXPECT_EQ(Recorded("var-write"),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:0",
                                      "var-write " + kStatusVar + " i16:2"}));
  EXPECT_EQ(control().StationAlt().Status, 2);
  std::vector<std::string> s_zeilen;
  for (const std::string& z : LogLines()) {
    if (z.rfind("S; ", 0) == 0) s_zeilen.push_back(z.substr(z.rfind("; ") + 2));
  }
  EXPECT_EQ(s_zeilen, (std::vector<std::string>{"Quorvel.SchrittStart"}));
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(ConnectionTest, AttemptCreatesInOrderWithATurnAfterEveryOperation) {
  ErsterVersuch();
  std::vector<std::string> erwartet;
  for (const std::string& op : kAufbau) {
    erwartet.push_back(op);
    erwartet.push_back("turn");
  }
  EXPECT_EQ(Versuch(), erwartet);
  EXPECT_EQ(I().Verbunden, kWahr);
  EXPECT_EQ(I().Zustand, kZustandVerbunden);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_TRUE(I().ServerObjekt);
  EXPECT_TRUE(I().ServerStatusObjekt);
  ASSERT_TRUE(control().KMX_ObjDataAccess());
  // Connected, status not yet asked.
  EXPECT_EQ(Steuerung(), Wert::Integer(2));
  EXPECT_TRUE(world->errors->reports.empty());

  // The new data-access object's notifications reach the control.
  EXPECT_EQ(world->server->Notify(kItem), 1);
}

struct Bruchstelle {
  const char* name;
  sim::Operation fault;
  std::size_t gelungen;  // operations of the order that succeed before it
  bool handle, status, zugriff;
};
void PrintTo(const Bruchstelle& f, std::ostream* os) { *os << f.name; }

class ConnectionFailureTest : public ConnectionTest,
                              public ::testing::WithParamInterface<Bruchstelle> {};

// A failing operation ends the attempt quietly: the objects created so far stay held, no
// later operation is tried, nothing is reported; the trap's own turn follows the failure.
TEST_P(ConnectionFailureTest, EndsTheAttemptAndKeepsWhatWasCreated) {
  const Bruchstelle& b = GetParam();
  world->faults.Fail(b.fault);
  ErsterVersuch();

  std::vector<std::string> erwartet;
  for (std::size_t i = 0; i < b.gelungen; ++i) {
    erwartet.push_back(kAufbau[i]);
    erwartet.push_back("turn");
  }
  erwartet.push_back(kAufbau[b.gelungen] + " failed");
  erwartet.push_back("turn");  // the trap's
  erwartet.push_back("turn");  // the operation's own
  EXPECT_EQ(Versuch(), erwartet);

  EXPECT_EQ(I().Verbunden, kFalsch);
  EXPECT_EQ(I().Zustand, kZustandAufbauFehler);
  EXPECT_EQ(I().Schritt, kSchrittNeueVerbindung);
  EXPECT_EQ(I().FehlerZeileNummer, 4);
  EXPECT_EQ(static_cast<bool>(I().ServerObjekt), b.handle);
  EXPECT_EQ(static_cast<bool>(I().ServerStatusObjekt), b.status);
  EXPECT_EQ(static_cast<bool>(control().KMX_ObjDataAccess()), b.zugriff);
  EXPECT_EQ(Steuerung(), Wert::Integer(4));
  EXPECT_TRUE(world->errors->reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Points, ConnectionFailureTest,
    ::testing::Values(
        Bruchstelle{"CreateHandle", sim::Operation::kCreateHandle, 0, false, false, false},
        Bruchstelle{"CreateStatus", sim::Operation::kCreateStatus, 1, true, false, false},
        Bruchstelle{"Start", sim::Operation::kStart, 2, true, true, false},
        Bruchstelle{"CreateAccess", sim::Operation::kCreateAccess, 3, true, true, false},
        Bruchstelle{"OpenAccess", sim::Operation::kOpen, 4, true, true, true},
        Bruchstelle{"RegisterItem", sim::Operation::kRegister, 5, true, true, true}),
    [](const ::testing::TestParamInfo<Bruchstelle>& info) { return info.param.name; });

TEST_F(ConnectionTest, TheNextAttemptReplacesWhatAFailedOneLeft) {
  world->faults.Fail(sim::Operation::kStart);
  ErsterVersuch();
  std::weak_ptr<ServerHandle> handle1 = I().ServerObjekt;
  std::weak_ptr<StatusAccess> status1 = I().ServerStatusObjekt;
  ASSERT_FALSE(handle1.expired());

  // A handle that cannot be created leaves the old one in its place.
  world->faults.Heal(sim::Operation::kStart);
  world->faults.Fail(sim::Operation::kCreateHandle);
  Tick(I().TimerNewConnection);
  EXPECT_EQ(I().Zustand, kZustandAufbauFehler);
  EXPECT_EQ(I().ServerObjekt, handle1.lock());
  EXPECT_EQ(I().ServerStatusObjekt, status1.lock());

  world->faults.Heal(sim::Operation::kCreateHandle);
  Tick(I().TimerNewConnection);
  EXPECT_EQ(I().Verbunden, kWahr);
  EXPECT_EQ(I().Zustand, kZustandVerbunden);
  EXPECT_TRUE(handle1.expired());
  EXPECT_TRUE(status1.expired());
  EXPECT_TRUE(world->errors->reports.empty());
}

// The operator's reset during a turn of the attempt releases what the attempt built and
// clears Verbunden: the attempt stops there, and the interrupted tick counts it as failed.
struct ResetFall {
  const char* name;
  std::size_t nach;  // operations of the order done when the reset comes
};
void PrintTo(const ResetFall& f, std::ostream* os) { *os << f.name; }

class ConnectionResetTest : public ConnectionTest,
                            public ::testing::WithParamInterface<ResetFall> {};

TEST_P(ConnectionResetTest, StopsTheAttemptAtTheNextCheck) {
  const std::size_t nach = GetParam().nach;
  bool gedrueckt = false;
  world->pump->on_turn = [&](int) {
    world->recorder.Record("turn");
    if (!gedrueckt && Recorded("server ").size() == nach) {
      gedrueckt = true;
      control().CommandReset_Click();
    }
  };
  ErsterVersuch();
  ASSERT_TRUE(gedrueckt);

  std::vector<std::string> versuch;
  for (const std::string& z : Recorded("server ")) {
    if (z.rfind("server release", 0) != 0 && z.rfind("server UnregisterItem", 0) != 0) {
      versuch.push_back(z);
    }
  }
  EXPECT_EQ(versuch, std::vector<std::string>(kAufbau.begin(), kAufbau.begin() + nach));
  EXPECT_EQ(I().Verbunden, kFalsch);
  EXPECT_EQ(I().Zustand, kZustandAufbauFehler);
  EXPECT_EQ(I().Schritt, kSchrittNeueVerbindung);
  EXPECT_EQ(I().SchrittZaehler, 0);
  EXPECT_EQ(I().FehlerZeileNummer, 4);
  EXPECT_FALSE(I().ServerObjekt);
  EXPECT_FALSE(I().ServerStatusObjekt);
  EXPECT_FALSE(control().KMX_ObjDataAccess());
  EXPECT_FALSE(sim_panel.CommandReset->Enabled());
  EXPECT_EQ(Steuerung(), Wert::Integer(4));
  EXPECT_TRUE(world->errors->reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    During, ConnectionResetTest,
    ::testing::Values(ResetFall{"AfterHandle", 1}, ResetFall{"AfterStatusObject", 2},
                      ResetFall{"AfterStart", 3}, ResetFall{"AfterAccess", 4},
                      ResetFall{"AfterOpen", 5}, ResetFall{"AfterRegistration", 6}),
    [](const ::testing::TestParamInfo<ResetFall>& info) { return info.param.name; });

// A control that was never initialised has no channel; a reset starts its cycle all the same,
// and the attempt succeeds without a registration.
TEST_F(ConnectionTest, WithoutChannelsNothingIsRegistered) {
  control().CommandReset_Click();
  Tick(2);
  EXPECT_EQ(I().AnzahlKanaele, 0);
  EXPECT_EQ(Recorded("server "), std::vector<std::string>(kAufbau.begin(), kAufbau.begin() + 5));
  EXPECT_EQ(I().Verbunden, kWahr);
  EXPECT_EQ(I().Zustand, kZustandVerbunden);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
}

TEST_F(ConnectionTest, TheControllerFollowsTheServerStatus) {
  ErsterVersuch();
  world->server->SetErrorStatus(I().InstanzName, Wert::Integer(7));
  world->recorder.Clear();
  Tick();
  EXPECT_EQ(I().Schritt, kSchrittTest);
  EXPECT_EQ(Steuerung(), Wert::Integer(57));
  // The test wait, and the data step's return, keep the code: no further write.
  Tick(I().TimerTestConnection);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_EQ(Recorded("var-write").size(), 1u);
  // A query that fails shows as code 4.
  world->faults.Fail(sim::Operation::kErrorStatus);
  Tick();
  EXPECT_EQ(I().Zustand, kZustandAufbauFehler);
  EXPECT_EQ(Steuerung(), Wert::Integer(4));
  EXPECT_TRUE(world->errors->reports.empty());
}

}  // namespace
}  // namespace quorvel
