/*
 * Checks the counters a control keeps in its Kennzahlen against what the simulated world recorded
 * on its own side. The station tests write the settings, run Init and a number of ticks, then
 * compare the counters with the recorded server and controller lines or the error reports. The
 * last test needs no station and drives KennzahlenBereich and Zaehle directly, to show which
 * object a count lands in when scopes nest.
 */
#include "base/kennzahlen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/namen.h"
#include "model/qvl.h"
#include "settings/m_global.h"
#include "station.h"

namespace quorvel {
namespace {

class KennzahlenTest : public testing::StationTest {
 protected:
  // The world's lines that start with `prefix` and did not fail.
  int Gelungen(const std::string& prefix) const {
    // " failed" is 7 characters long, so a shorter line cannot end in it and counts as done.
    // Testing the size first also keeps size() - 7 from wrapping around.
    const std::vector<std::string> zeilen = Recorded(prefix);
    return static_cast<int>(std::count_if(zeilen.begin(), zeilen.end(), [](const std::string& z) {
      return z.size() < 7 || z.compare(z.size() - 7, 7, " failed") != 0;
    }));
  }
  // Must name the same station that Init sets up, because the tests reach its items and variables
  // through these names.
  const KanalNamen kanal = NamenDerStation("M7", 3).Kanal;
};

TEST_F(KennzahlenTest, CountAttemptsTicksAndRecordsAsTheWorldSawThem) {
  WriteIni("[General]\nTimerNewConnection=0\nTimerTestConnection=1\n");
  ProvideImages();
  Init();
  Tick(3);
  // A reference, so the checks after later ticks read the current counters.
  const Kennzahlen& k = control().kennzahlen();
  EXPECT_EQ(k.Verbindungsversuche, 1);
  EXPECT_EQ(k.Takte, 4);  // Init runs the first tick
  // A new record from the server, and a new one from the controller (its counter moves).
  Wert satz = Wert::Feld(Wert::ElementTyp::Integer, 40);
  satz.SetzeElement(0, Wert::Long(7));
  world->server->SetItem(kanal.ItemToPlc, satz);
  world->server->Notify(kanal.ItemToPlc);
  world->controller->Set(kanal.VarDatavsauf, Wert::Long(9));
  Tick(3);
  EXPECT_EQ(k.Takte, 7);
  // With at least one record each way, the two equalities below cannot pass as 0 == 0.
  EXPECT_GE(k.SaetzeZurSteuerung, 1);
  EXPECT_GE(k.SaetzeZumServer, 1);
  EXPECT_EQ(k.SaetzeZurSteuerung, Gelungen("var-write " + kanal.VarDatazs + " "));
  EXPECT_EQ(k.SaetzeZumServer, Gelungen("item-write " + kanal.ItemFromPlc + " "));
  EXPECT_EQ(k.Fehlermeldungen, 0);
}

TEST_F(KennzahlenTest, ARefusedRecordCountsAsAFailureNotAsARecord) {
  WriteIni("[General]\nTimerNewConnection=0\nTimerTestConnection=1\n");
  ProvideImages();
  Init();
  Tick(3);
  const Kennzahlen& k = control().kennzahlen();
  // A copy, unlike k, so it keeps the counts from before the refusal.
  const Kennzahlen vorher = k;
  // The controller refuses the record: no record is counted, the failure is.
  world->faults.Fail(sim::Operation::kWriteVar, kanal.VarDatazs);
  Wert satz = Wert::Feld(Wert::ElementTyp::Integer, 40);
  satz.SetzeElement(0, Wert::Long(8));
  world->server->SetItem(kanal.ItemToPlc, satz);
  world->server->Notify(kanal.ItemToPlc);
  Tick(1);
  EXPECT_EQ(k.SaetzeZurSteuerung, vorher.SaetzeZurSteuerung);
  EXPECT_GT(k.Fehlermeldungen, vorher.Fehlermeldungen);
  // Compares the totals and not the increase, so reports made since Init must have been counted
  // too.
  EXPECT_EQ(k.Fehlermeldungen, static_cast<std::int64_t>(world->errors->reports.size()));
}

TEST_F(KennzahlenTest, EveryConnectionAttemptCountsOnceFailedOrNot) {
  WriteIni("[General]\nTimerNewConnection=0\n");
  // Set before Init, so that the first attempt already meets the fault.
  world->faults.Fail(sim::Operation::kCreateHandle);
  Init();
  Tick(6);
  const Kennzahlen& k = control().kennzahlen();
  // At least two, so that a repeated attempt is covered; the recorded lines below are taken with
  // their failures, not through Gelungen.
  EXPECT_GE(k.Verbindungsversuche, 2);
  EXPECT_EQ(k.Verbindungsversuche,
            static_cast<std::int64_t>(Recorded("server create ServerHandle").size()));
}

TEST_F(KennzahlenTest, AReportOutsideTheControlsCallsCountsForNone) {
  Init();
  const std::int64_t vorher = control().kennzahlen().Fehlermeldungen;
  // Called straight from the test, with no handler of the control running and so no
  // KennzahlenBereich open.
  MGlobal::MeldeFehler(13, "Type mismatch", "OX_Quorvel", "LoadIniInteger");
  EXPECT_EQ(control().kennzahlen().Fehlermeldungen, vorher);
  EXPECT_EQ(LaufendeKennzahlen(), nullptr);
}

TEST(KennzahlenBereichTest, ANestedCallCountsForItsOwnControlOnly) {
  Kennzahlen a, b;
  {
    const KennzahlenBereich aussen(a);
    Zaehle(&Kennzahlen::Fehlermeldungen);
    {
      const KennzahlenBereich innen(b);
      Zaehle(&Kennzahlen::Fehlermeldungen);
      Zaehle(&Kennzahlen::SaetzeZumServer);
    }
    // The inner scope has ended, so counting goes back to a: it ends with one error and one record
    // to the controller, b with one error and one record to the server.
    Zaehle(&Kennzahlen::SaetzeZurSteuerung);
  }
  // No scope is open here, so this count goes nowhere and both error counters stay at 1.
  Zaehle(&Kennzahlen::Fehlermeldungen);
  EXPECT_EQ(a.Fehlermeldungen, 1);
  EXPECT_EQ(a.SaetzeZurSteuerung, 1);
  EXPECT_EQ(a.SaetzeZumServer, 0);
  EXPECT_EQ(b.Fehlermeldungen, 1);
  EXPECT_EQ(b.SaetzeZumServer, 1);
  EXPECT_EQ(LaufendeKennzahlen(), nullptr);
}

}  // namespace
}  // namespace quorvel
