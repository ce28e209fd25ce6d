/*
 * Presses the level and log-file buttons and changes the language on a simulated station, then
 * checks the panel, the settings file, the error reports and the order of events. The viewer tests
 * use a simulated launcher and count the turns of the event pump, since StarteUndWarte lets events
 * run after each wait. The language tests compare the heading and the stored lines before and
 * after the change. Several tests note a starting count or clear the reports after Init, so that
 * only the handler's own effects are measured.
 */
#include "control/panel_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/qvl.h"
#include "settings/m_global.h"
#include "station.h"

namespace quorvel {
namespace {

class PanelHandlersTest : public testing::StationTest {
 protected:
  // The values of every LogfileLevel entry in the settings file.
  std::vector<std::string> IniLevels() const {
    // Collects every matching entry and not just the first, so that a doubled entry would show. A
    // missing file gives an empty list.
    std::vector<std::string> werte;
    std::ifstream in(IniFile());
    for (std::string line; std::getline(in, line);) {
      // getline removes only the "\n"; with "\r\n" line ends the "\r" would stay attached to the
      // value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("LogfileLevel=", 0) == 0) werte.push_back(line.substr(13));
    }
    return werte;
  }
  const std::vector<sim::SimErrorService::Report>& Reports() const {
    return world->errors->reports;
  }
};

TEST_F(PanelHandlersTest, LevelButtonStepsWrapsAndSavesAtEveryPress) {
  struct Fall {
    const char* name;
    std::string ini;
    std::vector<std::string> stufen;  // caption and saved level after each press
  };
  // The handler adds 1 and sets anything above 3 to 0: from 3 it gets 4 and so 0, from 7 it gets 8
  // and also 0, after which the next press gives 1.
  const std::vector<Fall> faelle = {
      {"from 0 round the ring", "", {"1", "2", "3", "0", "1"}},
      {"from 3", "LogfileLevel=3\n", {"0"}},
      {"a level of 7 from the settings file", "LogfileLevel=7\n", {"0", "1"}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Drops the control of the previous row before the new settings are written, so that its level
    // does not carry over.
    qvl.reset();
    WriteIni("[General]\n" + f.ini);
    Init();
    for (const std::string& stufe : f.stufen) {
      // The file is gone before each press: the press itself writes it.
      std::filesystem::remove(IniFile());
      qvl->CommandLevel_Click();
      EXPECT_EQ(std::to_string(qvl->Instanz().LogfileLevel), stufe);
      EXPECT_EQ(sim_panel.CommandLevel->Caption(), stufe);
      EXPECT_EQ(IniLevels(), std::vector<std::string>{stufe});
    }
  }
  // Wrapping to 0 is normal operation and must not produce a report in any row.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PanelHandlersTest, LevelAtTheTopOfItsRangeOverflowsAndStillWrapsToZero) {
  WriteIni("[General]\nLogfileLevel=32767\n");
  Init();
  ASSERT_EQ(qvl->Instanz().LogfileLevel, 32767);
  qvl->CommandLevel_Click();
  // 32767 + 1 does not fit an int16, so the first step raises and leaves the level at 32767. The
  // next step has its own trap, finds 32767 > 3 and sets 0; caption and settings file then follow
  // as usual.
  EXPECT_EQ(qvl->Instanz().LogfileLevel, 0);
  EXPECT_EQ(sim_panel.CommandLevel->Caption(), "0");
  EXPECT_EQ(IniLevels(), std::vector<std::string>{"0"});
  // Exactly one report, as only the counting step failed.
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].nummer, 6);
  EXPECT_EQ(Reports()[0].text, MGlobal::Meldungstext("Quorvel.CommandLevel_Click"));
}

TEST_F(PanelHandlersTest, LogFileButtonStartsTheViewerWithTheLogAsOneArgument) {
  platform.viewer = {"viewer", "--new-window"};
  // The folder has a blank in its name, which would split the log's path if the command were
  // joined into one string.
  std::filesystem::create_directories(dir / "log folder");
  WriteIni("[General]\nLogfilePath=" + (dir / "log folder").string() + "\n");
  Init();
  const std::string log = qvl->Instanz().LogfileName;
  // Makes sure that the blank really is in the path, as the check for a single argument would
  // otherwise prove little.
  ASSERT_NE(log.find("log folder"), std::string::npos);
  // Red first, so that the grey found later can only come from the press.
  sim_panel.CommandLogFile->SetBackColor(kRot);
  world->launcher->waits = 3;
  const int turns = world->pump->Turns();

  qvl->CommandLogFile_Click();

  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kHellgrau);
  ASSERT_EQ(world->launcher->started.size(), 1u);
  EXPECT_EQ(world->launcher->started[0], (std::vector<std::string>{"viewer", "--new-window", log}));
  // Three waits time out, the fourth sees the end: one turn after each.
  EXPECT_EQ(world->pump->Turns() - turns, 4);
}

TEST_F(PanelHandlersTest, ViewerThatCannotStartOnlyTurnsTheButtonGrey) {
  Init();
  // Clears what Init may have reported, so that the last check sees the press alone.
  world->errors->reports.clear();
  // Start yields -1 for a program that cannot be started, and StarteUndWarte returns before its
  // loop, so not a single turn is taken.
  world->launcher->missing = {"viewer"};
  sim_panel.CommandLogFile->SetBackColor(kRot);
  const int turns = world->pump->Turns();
  qvl->CommandLogFile_Click();
  EXPECT_EQ(sim_panel.CommandLogFile->BackColor(), kHellgrau);
  EXPECT_TRUE(world->launcher->started.empty());
  EXPECT_EQ(world->pump->Turns(), turns);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PanelHandlersTest, SecondPressDuringTheWaitNestsAndEndsFirst) {
  Init();
  world->launcher->waits = 2;
  std::vector<std::string> ablauf;
  // Turns already taken during Init are subtracted, so the expected list can count from 1.
  const int basis = world->pump->Turns();
  bool gedrueckt = false;
  world->pump->on_turn = [&](int turn) {
    ablauf.push_back("turn " + std::to_string(turn - basis));
    if (gedrueckt) return;
    // Set before the second press is posted; the nested press takes turns too, and without this
    // flag each of them would post another press.
    gedrueckt = true;
    world->pump->Post([&] {
      ablauf.push_back("second press");
      qvl->CommandLogFile_Click();
      ablauf.push_back("second press returns");
    });
  };

  qvl->CommandLogFile_Click();
  ablauf.push_back("first press returns");

  EXPECT_EQ(world->launcher->started.size(), 2u);
  // Each press needs three turns, as two waits time out and the third sees the end. The first
  // press takes turn 1, the second runs inside it and takes turns 2 to 4, and only then does the
  // first go on with 5 and 6.
  EXPECT_EQ(ablauf, (std::vector<std::string>{"turn 1", "second press", "turn 2", "turn 3",
                                              "turn 4", "second press returns", "turn 5", "turn 6",
                                              "first press returns"}));
}

TEST_F(PanelHandlersTest, LanguageChangeBeforeInitDoesNothing) {
  // The text is there to be found, so an untouched heading cannot be put down to a missing entry.
  world->kit->AddText("English", "@Quorvel.M7.Part3.0", "Left station");
  control().VWLanguage_LanguageChange(1);
  EXPECT_EQ(sim_panel.Überschrift->writes, 0);
  // The handler returns on InitErfolgt before it composes the key, so no lookup takes place.
  EXPECT_EQ(world->kit->Lookups(), 0);
  EXPECT_EQ(qvl->Instanz().KommZeileAnzeige, "");
  EXPECT_EQ(qvl->Instanz().FehlerZeileAnzeige, "");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(PanelHandlersTest, HeadingNamesTheInstanceAndTheStationsText) {
  // The key is built from designation and number, here M7 and 3, and the text must exist before
  // Init because the heading is read right after it.
  world->kit->AddText("English", "@Quorvel.M7.Part3.0", "Left station");
  Init(3, 1, "M7");
  EXPECT_EQ(sim_panel.Überschrift->TextOff(), "M7_Quorvel_3 - Left station");
}

TEST_F(PanelHandlersTest, LanguageChangeComposesHeadingAndLinesAgainWithoutLogging) {
  world->kit->AddText("English", "@Quorvel.M7.Part3.0", "Left station");
  world->kit->AddText("English", "@Vantrel.System.11", "Start");
  world->kit->AddText("Deutsch", "@Quorvel.M7.Part3.0", "Linke Station");
  world->kit->AddText("Deutsch", "@Vantrel.System.11", "Anfang");
  WriteIni("[General]\nLogfileLevel=3\n");
  Init(3, 1, "M7");
  // The first tick counts down in step 10 with the start key.
  ASSERT_EQ(qvl->Instanz().KommZeileIndex, "@Vantrel.System.11");
  // Label, log length and instance data are noted before the change; the instance data are copied,
  // so the handler cannot alter them.
  const std::string label_vorher = sim_panel.KommText->TextOff();
  const std::size_t zeilen = LogLines().size();
  const InstanzDaten vorher = qvl->Instanz();

  world->kit->SetLanguage("Deutsch", *world->pump);
  // Runs the waiting events, so the handler has done its work before the checks.
  world->pump->RunPending();

  EXPECT_EQ(sim_panel.Überschrift->TextOff(), "M7_Quorvel_3 - Linke Station");
  EXPECT_EQ(qvl->Instanz().KommZeileIndexText, "Anfang");
  EXPECT_EQ(qvl->Instanz().KommZeileAnzeige.find("Anfang"), 0u);
  // The stored lines go back in as they were.
  EXPECT_EQ(qvl->Instanz().KommZeileText, vorher.KommZeileText);
  EXPECT_EQ(qvl->Instanz().KommZeileZeit, vorher.KommZeileZeit);
  EXPECT_EQ(qvl->Instanz().FehlerZeileText, vorher.FehlerZeileText);
  EXPECT_EQ(qvl->Instanz().FehlerZeileNummer, vorher.FehlerZeileNummer);
  EXPECT_EQ(qvl->Instanz().FehlerZeileZeit, vorher.FehlerZeileZeit);
  // Setting both lines again must not add entries to the log.
  EXPECT_EQ(LogLines().size(), zeilen);
  // The line label follows at the next tick.
  EXPECT_EQ(sim_panel.KommText->TextOff(), label_vorher);
  Tick();
  EXPECT_EQ(sim_panel.KommText->TextOff().find("Anfang"), 0u);
}

TEST_F(PanelHandlersTest, FailingLookupsOfALanguageChangeAreReportedUnderItsTag) {
  world->kit->AddText("English", "@Quorvel.M7.Part3.0", "Left station");
  Init(3, 1, "M7");
  // The status line must hold a key here, otherwise it would need no lookup and the last expected
  // report would not come.
  ASSERT_EQ(qvl->Instanz().KommZeileIndex, "@Vantrel.System.11");
  world->errors->reports.clear();
  // Set after Init, so that the heading and lines were first composed with working lookups.
  world->faults.Fail(sim::Operation::kLookup);
  qvl->VWLanguage_LanguageChange(1);
  // The lookup raises before SetText is reached, so the old heading stays.
  EXPECT_EQ(sim_panel.Überschrift->TextOff(), "M7_Quorvel_3 - Left station");
  std::vector<std::string> texte;
  for (const auto& r : Reports()) texte.push_back(r.text);
  const std::string tag = "Quorvel.VWLanguage_LanguageChange";
  // Each step of the handler has its own trap, so a failed heading does not stop the two lines;
  // the reports come in the order heading, error line, status line.
  std::vector<std::string> erwartet = {MGlobal::Meldungstext(tag)};
  // The error line is looked up only if it contains a key, which depends on what Init left there.
  if (qvl->Instanz().FehlerZeileText.find('@') != std::string::npos) {
    erwartet.push_back(MGlobal::Meldungstext(tag + ".SetzeFehlerZeile.HoleIndexText"));
  }
  erwartet.push_back(MGlobal::Meldungstext(tag + ".SetzeKommZeile.HoleIndexText"));
  EXPECT_EQ(texte, erwartet);
  // After a failed lookup the text is empty and does not keep the earlier "Start" or its key.
  EXPECT_EQ(qvl->Instanz().KommZeileIndexText, "");
}

}  // namespace
}  // namespace quorvel
