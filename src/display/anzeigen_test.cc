/*
 * Checks the panel refresh Anzeigen against simulated widgets: a lamp, a communication label and
 * an error label. The tests set fields of the shared record `instanz`, call Anzeigen and read back
 * colours, texts, write counters, error reports and pump turns. Calling Anzeigen twice on an
 * unchanged record shows that a widget is written only when its content differs. Counters and
 * reports add up over calls, so a test that loops over cases compares differences or clears them
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ole_time.h"
#include "display/status_lines.h"
#include "settings/m_global.h"
#include "station.h"

namespace quorvel::Ox_Modul {
namespace {

// The caller's name handed to Anzeigen, which appends ".Anzeigen" to it for its error reports.
constexpr const char* kTick = "Quorvel.Timer_Timer";

class AnzeigenTest : public testing::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    PrepareInstanz();
  }
  void Fehlerzeile(const std::string& anzeige, std::int16_t nr) {
    instanz.FehlerZeileAnzeige = anzeige;
    instanz.FehlerZeileNummer = nr;
    // 30 December 1899 is day zero of OLE dates, so this value is a pure time of day and is shown
    // as "07:04:09" without a date.
    instanz.FehlerZeileZeit = OleDatum({1899, 12, 30, 7, 4, 9});
  }
  const std::vector<sim::SimErrorService::Report>& Reports() const {
    return world->errors->reports;
  }
};

TEST_F(AnzeigenTest, LampColourFollowsTheState) {
  struct Fall {
    const char* name;
    std::int16_t zustand;
    Farbe farbe;
  };
  // The outer rows pin the fallback branch: -1 lies below kZustandAufbauFehler and gives black,
  // while 32767, the largest 16-bit state, gives dark red.
  const std::vector<Fall> faelle = {
      {"below 0", -1, kSchwarz},
      {"start", kZustandStart, kSchwarz},
      {"connected", kZustandVerbunden, kGruen},
      {"waiting", kZustandWarten, kGelb},
      {"set-up failed", kZustandAufbauFehler, kDunkelrot},
      {"bad server status", kZustandStatusSchlecht, kDunkelrot},
      {"data error", kZustandDatenFehler, kDunkelrot},
      {"any higher state", 32767, kDunkelrot},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // No case expects light grey, so the first refresh must write the lamp even where the result
    // is black. The counter is read after this call, which keeps the preparation out of the
    // difference.
    sim_panel.ShapeKomm->SetFillColor(kHellgrau);
    const int vorher = sim_panel.ShapeKomm->writes;
    instanz.Zustand = f.zustand;
    Anzeigen(instanz, kTick);
    EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), f.farbe);
    // Once more with nothing changed: no further write.
    Anzeigen(instanz, kTick);
    EXPECT_EQ(sim_panel.ShapeKomm->writes - vorher, 1);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(AnzeigenTest, LabelsAreWrittenOnlyWhenTheirTextDiffers) {
  instanz.KommZeileAnzeige = "Start : 00:02";
  Anzeigen(instanz, kTick);
  Anzeigen(instanz, kTick);
  EXPECT_EQ(sim_panel.KommText->TextOff(), "Start : 00:02");
  EXPECT_EQ(sim_panel.KommText->writes, 1);
  instanz.KommZeileAnzeige = "Start : 00:01";
  Anzeigen(instanz, kTick);
  EXPECT_EQ(sim_panel.KommText->TextOff(), "Start : 00:01");
  EXPECT_EQ(sim_panel.KommText->writes, 2);
  // A lamp already black is not written either.
  EXPECT_EQ(sim_panel.ShapeKomm->writes, 0);

  Fehlerzeile("#4: Fault", 4);
  Anzeigen(instanz, kTick);
  Anzeigen(instanz, kTick);
  EXPECT_EQ(sim_panel.FehlerText->TextOff(), "07:04:09 #4: Fault");
  EXPECT_EQ(sim_panel.FehlerText->writes, 1);
}

TEST_F(AnzeigenTest, ErrorNumberZeroKeepsTheLastErrorShown) {
  Anzeigen(instanz, kTick);
  EXPECT_EQ(sim_panel.FehlerText->writes, 0);  // a fresh record has number 0
  Fehlerzeile("#50: Server stopped", 50);
  Anzeigen(instanz, kTick);
  // The text is not empty here, so only the number 0 can be what keeps the #50 line on the label
  // and its write count at 1.
  Fehlerzeile("#0: Everything fine", 0);
  Anzeigen(instanz, kTick);
  EXPECT_EQ(sim_panel.FehlerText->TextOff(), "07:04:09 #50: Server stopped");
  EXPECT_EQ(sim_panel.FehlerText->writes, 1);
}

TEST_F(AnzeigenTest, ErrorTimeStampInTheDefaultForm) {
  // A full date and time shows both; a pure time of day the time alone.
  instanz.FehlerZeileAnzeige = "#4: Fault";
  instanz.FehlerZeileNummer = 4;
  instanz.FehlerZeileZeit = OleDatum({2024, 3, 5, 7, 4, 9});
  Anzeigen(instanz, kTick);
  EXPECT_EQ(sim_panel.FehlerText->TextOff(), StandardText(instanz.FehlerZeileZeit) + " #4: Fault");
  EXPECT_NE(sim_panel.FehlerText->TextOff(), "07:04:09 #4: Fault");
  // Number and message stay the same; dropping the day alone changes the composed text, and that
  // is enough for a rewrite.
  instanz.FehlerZeileZeit = NurZeit(instanz.FehlerZeileZeit);
  Anzeigen(instanz, kTick);
  EXPECT_EQ(sim_panel.FehlerText->TextOff(), "07:04:09 #4: Fault");
}

TEST_F(AnzeigenTest, OneTurnAtTheEndAfterThePanelIsUpToDate) {
  instanz.Zustand = kZustandVerbunden;
  instanz.KommZeileAnzeige = "Connected";
  Fehlerzeile("#4: Fault", 4);
  std::vector<std::string> gesehen;
  // The posted event runs inside the turn Anzeigen gives. It would record old contents if that
  // turn came before any of the three widget updates.
  world->pump->Post([&] {
    gesehen.push_back(sim_panel.KommText->TextOff() + "|" + sim_panel.FehlerText->TextOff() + "|" +
                      std::to_string(sim_panel.ShapeKomm->FillColor()));
  });
  Anzeigen(instanz, kTick);
  EXPECT_EQ(world->pump->Turns(), 1);
  EXPECT_EQ(gesehen,
            std::vector<std::string>{"Connected|07:04:09 #4: Fault|" + std::to_string(kGruen)});
}

TEST_F(AnzeigenTest, MissingReferencesAreReportedAndTheOtherStepsStillRun) {
  struct Fall {
    const char* name;
    bool ohne_lampe, ohne_komm, ohne_fehler, ohne_welt;
    int berichte;
  };
  // Each step of Anzeigen has its own trap, so every missing reference costs exactly one report:
  // one for a single gap, four when all are gone.
  const std::vector<Fall> faelle = {
      {"no lamp", true, false, false, false, 1},
      {"no communication label", false, true, false, false, 1},
      {"no error label", false, false, true, false, 1},
      {"no outside world: no turn", false, false, false, true, 1},
      {"nothing at all", true, true, true, true, 4},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Restores the references that the previous case removed from the record.
    PrepareInstanz();
    // The widgets outlive the cases, so they go back to empty and black; a widget whose reference
    // is missing must still show exactly that afterwards.
    sim_panel.KommText->SetTextOff("");
    sim_panel.FehlerText->SetTextOff("");
    sim_panel.ShapeKomm->SetFillColor(kSchwarz);
    world->errors->reports.clear();
    const int turns = world->pump->Turns();
    if (f.ohne_lampe) instanz.ShapeKomm.reset();
    if (f.ohne_komm) instanz.KommText.reset();
    if (f.ohne_fehler) instanz.FehlerText.reset();
    if (f.ohne_welt) instanz.Welt = nullptr;
    instanz.Zustand = kZustandWarten;
    instanz.KommZeileAnzeige = "Waiting";
    Fehlerzeile("#4: Fault", 4);

    Anzeigen(instanz, kTick);

    ASSERT_EQ(Reports().size(), static_cast<std::size_t>(f.berichte));
    for (const auto& r : Reports()) {
      EXPECT_EQ(r.nummer, 91);
      EXPECT_EQ(r.text, MGlobal::Meldungstext("Quorvel.Timer_Timer.Anzeigen"));
    }
    EXPECT_EQ(sim_panel.ShapeKomm->FillColor(), f.ohne_lampe ? kSchwarz : kGelb);
    EXPECT_EQ(sim_panel.KommText->TextOff(), f.ohne_komm ? "" : "Waiting");
    EXPECT_EQ(sim_panel.FehlerText->TextOff(), f.ohne_fehler ? "" : "07:04:09 #4: Fault");
    EXPECT_EQ(world->pump->Turns() - turns, f.ohne_welt ? 0 : 1);
  }
}

TEST_F(AnzeigenTest, MissingErrorLabelIsReportedEvenForNumberZero) {
  instanz.FehlerText.reset();
  // The fault is not remembered between refreshes: two calls give two reports.
  Anzeigen(instanz, kTick);
  Anzeigen(instanz, kTick);
  EXPECT_EQ(Reports().size(), 2u);
}

}  // namespace
}  // namespace quorvel::Ox_Modul
