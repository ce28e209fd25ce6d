// Whole stations on the simulated world: records in both directions, a bad server status and
// a transfer fault, seen from outside (recorder lines, panel, log).
#include "station.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "control/namen.h"
#include "model/qvl.h"

namespace quorvel {
namespace {

using sim::FormatWert;
using sim::ParseWert;
using testing::StationTest;

const std::string kItemToPlc = "M7_Quorvel_3\\Data_ToPlc";
const std::string kItemFromPlc = "M7_Quorvel_3\\Data_FromPlc";
const std::string kStatusVar = "Ch1.M7_T_qvl<.mM7_qvl_zustand>";
const std::string kDatazs = "Ch1.M7_T_qvl<.mM7_qvl_datazs>";
const std::string kDatazsauf = "Ch1.M7_T_qvl<.mM7_qvl_datazsauf>";
const std::string kDatavs = "Ch1.M7_T_qvl<.mM7_qvl_datavs>";
const std::string kDatavsauf = "Ch1.M7_T_qvl<.mM7_qvl_datavsauf>";

bool EndsWith(const std::string& s, const std::string& ende) {
  return s.size() >= ende.size() && s.compare(s.size() - ende.size(), ende.size(), ende) == 0;
}

// A station M7, number 3, at log level 2, whose controller and server hold the images of
// the expected size.
class StationWorldTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteIni("[General]\nLogfileLevel=2\n");
    world->kit->AddText("en", "@Vantrel.Status.52", "Server fault");
    world->kit->AddText("en", "@VantRel.Status.5", "Transfer fault");
    world->server->SetItem(kItemFromPlc, ParseWert("i16[40]:"));
    world->server->SetItem(kItemToPlc, ParseWert("i16[40]:"));
    world->controller->Set(kDatavs, ParseWert("i16[40]:"));
    world->controller->Set(kDatazs, ParseWert("i16[40]:"));
    world->controller->Set(kDatazsauf, ParseWert("i16:0"));
    world->controller->Set(kDatavsauf, ParseWert("i16:0"));
  }
  const InstanzDaten& I() { return control().Instanz(); }
  std::vector<std::string> LogEndingWith(const std::string& ende) const {
    std::vector<std::string> out;
    for (const std::string& line : LogLines()) {
      if (EndsWith(line, ende)) out.push_back(line);
    }
    return out;
  }
};

// The same station, running until its data step has handed everything over once.
class StationIntegrationTest : public StationWorldTest {
 protected:
  void SetUp() override {
    StationWorldTest::SetUp();
    Init();
    Tick(3);
    ASSERT_EQ(control().Instanz().Zustand, kZustandVerbunden);
    ASSERT_EQ(control().Instanz().AlleSenden, kFalsch);
    world->recorder.Clear();
  }
};

TEST_F(StationWorldTest, ANotificationInTheTurnOfTheConnectingTickHandsTheRecordOver) {
  const Wert satz = ParseWert("i16[40]:3,0,7");
  world->server->SetItem(kItemToPlc, satz);
  Init();
  Tick();
  // The refresh after the connecting pass gives the turn; the server announces the item.
  bool angekuendigt = false;
  world->pump->on_turn = [&](int) {
    const auto& lines = world->recorder.Lines();
    if (!angekuendigt && !lines.empty() && lines.back() == "var-write " + kStatusVar + " i16:2") {
      angekuendigt = world->server->Notify(kItemToPlc) == 1;
    }
  };
  Tick();
  ASSERT_TRUE(angekuendigt);
  // Before the first data step: the validation pass runs and the record goes over whatever
  // the counters say; the full hand-over is still due at the data step.
  EXPECT_EQ(Recorded("server ReadItem"),
            (std::vector<std::string>{"server ReadItem " + kItemFromPlc,
                                      "server ReadItem " + kItemToPlc}));
  EXPECT_EQ(Recorded("var-write " + kDatazs),
            (std::vector<std::string>{"var-write " + kDatazs + " " + FormatWert(satz)}));
  EXPECT_EQ(LogEndingWith("; KMX_ObjDataAccess_Notify").size(), 1u);
  EXPECT_EQ(I().AlleSenden, kWahr);
  EXPECT_EQ(I().Schritt, kSchrittDaten);

  world->pump->on_turn = nullptr;
  Tick();
  EXPECT_EQ(Recorded("var-write " + kDatazs).size(), 2u);
  EXPECT_EQ(I().AlleSenden, kFalsch);
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(StationIntegrationTest, ARecordFromTheServerReachesTheController) {
  const Wert satz = ParseWert("i16[40]:5,0,11,12,13");
  world->server->SetItem(kItemToPlc, satz);
  ASSERT_EQ(world->server->Notify(kItemToPlc), 1);
  world->pump->RunPending();

  EXPECT_EQ(world->recorder.Lines(),
            (std::vector<std::string>{"server ReadItem " + kItemToPlc, "var-read " + kDatazsauf,
                                      "var-write " + kDatazs + " " + FormatWert(satz)}));
  EXPECT_EQ(world->controller->Get(kDatazs), satz);
  EXPECT_EQ(LogEndingWith("; KMX_ObjDataAccess_Notify").size(), 1u);
  EXPECT_EQ(LogEndingWith("DataKMXtoPLC read " + kItemToPlc).size(), 1u);

  // The controller takes the record over; the same record announced again is not written.
  world->controller->Set(kDatazsauf, ParseWert("i16:5"));
  world->recorder.Clear();
  world->server->Notify(kItemToPlc);
  world->pump->RunPending();
  EXPECT_TRUE(Recorded("var-write").empty());
  EXPECT_EQ(Recorded("var-read " + kDatazsauf).size(), 1u);

  // The next tick shows the transfer on the panel.
  Tick();
  EXPECT_TRUE(EndsWith(sim_panel.KommText->TextOff(), "DataKMXtoPLC read " + kItemToPlc))
      << sim_panel.KommText->TextOff();
  EXPECT_TRUE(world->errors->reports.empty());
}

// Designations with a path in them, quotes, blanks, letters beyond ASCII, a backslash: the
// station connects, moves a record both ways under the names built from them, and logs into
// a file of its log folder.
TEST_F(StationWorldTest, HostileDesignationsWorkEndToEndAndLogInTheirFolder) {
  struct Fall {
    const char* name;
    std::string mb;
    std::string log;
  };
  const std::vector<Fall> faelle = {
      {"dot dot alone", "..", "Quorvel-.._3.log"},
      {"a path upwards", "../../etc/passwd", "Quorvel-.._.._etc_passwd_3.log"},
      {"quotes and blanks", "\"M 7\" 'x'", "Quorvel-\"M 7\" 'x'_3.log"},
      {"letters beyond ASCII", "Prüfstand Ω 試験", "Quorvel-Prüfstand Ω 試験_3.log"},
      {"a backslash", "M7\\Data", "Quorvel-M7\\Data_3.log"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    qvl.reset();
    const StationsNamen n = NamenDerStation(f.mb, 3);
    world->server->SetItem(n.Kanal.ItemFromPlc, ParseWert("i16[40]:"));
    world->server->SetItem(n.Kanal.ItemToPlc, ParseWert("i16[40]:"));
    world->controller->Set(n.Kanal.VarDatavs, ParseWert("i16[40]:"));
    world->controller->Set(n.Kanal.VarDatazs, ParseWert("i16[40]:"));
    world->controller->Set(n.Kanal.VarDatazsauf, ParseWert("i16:0"));
    world->controller->Set(n.Kanal.VarDatavsauf, ParseWert("i16:0"));
    Init(3, 1, f.mb);
    Tick(3);
    ASSERT_EQ(I().Zustand, kZustandVerbunden);

    const Wert satz = ParseWert("i16[40]:5,0,11");
    world->server->SetItem(n.Kanal.ItemToPlc, satz);
    ASSERT_EQ(world->server->Notify(n.Kanal.ItemToPlc), 1);
    world->pump->RunPending();
    EXPECT_EQ(world->controller->Get(n.Kanal.VarDatazs), satz);

    const Wert ergebnis = ParseWert("i16[40]:6,0,21");
    world->controller->Set(n.Kanal.VarDatavs, ergebnis);
    world->controller->Set(n.Kanal.VarDatavsauf, ParseWert("i16:6"));
    Tick(2);
    EXPECT_EQ(world->server->Item(n.Kanal.ItemFromPlc), ergebnis);

    EXPECT_EQ(I().LogfileName, (dir / f.log).string());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / f.log));
    EXPECT_FALSE(LogLines().empty());
    EXPECT_TRUE(world->errors->reports.empty());
  }
  // Nothing but the settings file and the logs in the folder, nothing beside it.
  std::size_t dateien = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    ++dateien;
  }
  EXPECT_EQ(dateien, faelle.size() + 1);
}

TEST_F(StationIntegrationTest, ARecordFromTheControllerReachesTheServer) {
  const Wert satz = ParseWert("i16[40]:9,0,21,22");
  world->controller->Set(kDatavs, satz);
  world->controller->Set(kDatavsauf, ParseWert("i16:9"));
  Tick();
  EXPECT_EQ(Recorded("item-write"),
            (std::vector<std::string>{"item-write " + kItemFromPlc + " " + FormatWert(satz)}));
  EXPECT_EQ(world->server->Item(kItemFromPlc), satz);
  EXPECT_EQ(Recorded("var-read " + kDatavs).size(), 1u);
  EXPECT_EQ(I().AuftragVsAlt(1), 9.0);

  // Unchanged counter: the next ticks only read it.
  world->recorder.Clear();
  Tick(2);
  EXPECT_TRUE(Recorded("item-write").empty());
  EXPECT_EQ(Recorded("var-read " + kDatavsauf).size(), 2u);
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(StationIntegrationTest, ABadServerStatusShowsOnPanelControllerAndLog) {
  world->server->SetErrorStatus("M7_Quorvel_3", ParseWert("i16:2"));
  Tick();
  EXPECT_EQ(I().Zustand, kZustandStatusSchlecht);
  EXPECT_EQ(I().Schritt, kSchrittTest);
  EXPECT_EQ(Recorded("var-write " + kStatusVar),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:52"}));
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kDunkelrot);
  EXPECT_TRUE(EndsWith(sim_panel.FehlerText->TextOff(), "#52: Server fault"))
      << sim_panel.FehlerText->TextOff();
  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kRot);
  EXPECT_EQ(LogEndingWith("; #52: Server fault"),
            (std::vector<std::string>{"E; 05:03:2024; 07:04:13; #52: Server fault"}));
  EXPECT_TRUE(Recorded("item-write").empty());
  EXPECT_TRUE(Recorded("var-write " + kDatazs).empty());

  // The server recovers: after the test wait the data step hands everything over again.
  world->server->SetErrorStatus("M7_Quorvel_3", ParseWert("i16:1"));
  world->recorder.Clear();
  Tick(11);
  EXPECT_EQ(I().Zustand, kZustandVerbunden);
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  EXPECT_EQ(Recorded("var-write " + kStatusVar),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:3"}));
  EXPECT_EQ(Recorded("var-write " + kDatazs).size(), 1u);
  EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), kGruen);
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(StationIntegrationTest, AFailedServerWriteSendsTheStationIntoItsTestStep) {
  const Wert satz = ParseWert("i16[40]:4,0,8");
  world->controller->Set(kDatavs, satz);
  world->controller->Set(kDatavsauf, ParseWert("i16:4"));
  world->faults.Fail(sim::Operation::kWriteItem);
  Tick();
  EXPECT_EQ(Recorded("item-write"), (std::vector<std::string>{"item-write " + kItemFromPlc + " " +
                                                              FormatWert(satz) + " failed"}));
  EXPECT_EQ(I().Zustand, kZustandDatenFehler);
  EXPECT_EQ(I().Schritt, kSchrittTest);
  EXPECT_EQ(I().FehlerZeileNummer, 5);
  EXPECT_EQ(I().FehlerZeileText,
            "$$$@VantRel.Status.5$$$ DataPLCtoKMX write Data " + kItemFromPlc + " 39");
  EXPECT_EQ(Recorded("var-write " + kStatusVar),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:5"}));
  EXPECT_EQ(
      LogEndingWith("; #5: Transfer fault DataPLCtoKMX write Data " + kItemFromPlc + " 39").size(),
      1u);
  EXPECT_EQ(I().AuftragVsAlt(1), 0.0);
  EXPECT_TRUE(world->errors->reports.empty());

  // Healed, the record goes out at the first data step after the test wait.
  world->faults.Heal(sim::Operation::kWriteItem);
  world->recorder.Clear();
  Tick(10);
  EXPECT_TRUE(Recorded("item-write").empty());
  EXPECT_EQ(I().Schritt, kSchrittDaten);
  Tick();
  EXPECT_EQ(Recorded("item-write"),
            (std::vector<std::string>{"item-write " + kItemFromPlc + " " + FormatWert(satz)}));
  EXPECT_EQ(I().AuftragVsAlt(1), 4.0);
  EXPECT_EQ(world->controller->Get(kStatusVar), Wert::Integer(3));
}

}  // namespace
}  // namespace quorvel
