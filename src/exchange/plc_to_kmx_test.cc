/*
 * Runs single passes of the controller-to-server transfer against a simulated controller and
 * server. The checks follow three things through each outcome: the server item, the remembered
 * counter AuftragVsAlt and the link state. A failure while reading or copying is reported and
 * leaves the link connected, while a failed write reports nothing and sets the error line and the
 * fault state instead. Whenever a record is held back its counter is not remembered, so a later
 * pass finds the difference again and hands the record over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/transfer.h"
#include "transfer_fixture.h"

namespace quorvel {
namespace {

using testing::TransferTest;
using namespace testing::m7;

// The caller's tag with the transfer's name appended. A report adds a blank and the detail text,
// which stays empty until a counter has been found changed.
const std::string kBericht = "Quorvel.Timer_Timer.DatenPLCtoKMX";

// The server image as the validation pass leaves it, and the controller's record.
class PlcToKmxTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // The image starts with the old item's values, 500 to 539, and the controller holds 300 to
    // 339, so a record that went over cannot be mistaken for the old one.
    kanal().DatenFromPlc = Zahlen(kInt, 40, 500);
  }
  Wert ServerItem() const { return world->server->Item(kFromPlc); }
  const Wert kAlt = Zahlen(kInt, 40, 500);  // the server item before any transfer
  const Wert kNeu = Zahlen(kInt, 40, 300);  // the controller's array, copied
};

TEST_F(PlcToKmxTest, StateOtherThanOneReadsNothing) {
  instanz.Zustand = kZustandDatenFehler;
  // Counter 5 differs from the remembered 0, so the state alone has to stop the pass, before even
  // the counter is read.
  world->controller->Set(kDatavsauf, Wert::Integer(5));
  PlcToKmx();
  EXPECT_TRUE(world->recorder.Lines().empty());
  EXPECT_EQ(ServerItem(), kAlt);
  EXPECT_EQ(instanz.AuftragVsAlt(1), 0);
}

TEST_F(PlcToKmxTest, CounterChangesDecideTheTransfer) {
  struct Fall {
    const char* name;
    double alt;
    Wert zaehler;
    bool uebergeben;
  };
  // The rule is inequality, not order: 9 to 5 is handed over just as 0 to 5 is. 65543 is 65536 +
  // 7, so a counter cut to 16 bits would be remembered as 7 and fail the check below.
  const std::vector<Fall> faelle = {
      {"first call: counter 0 is not handed over", 0, Wert::Integer(0), false},
      {"first call: any other counter is", 0, Wert::Integer(5), true},
      {"unchanged counter", 5, Wert::Integer(5), false},
      {"counter going down", 9, Wert::Integer(5), true},
      {"32-bit counter", 0, Wert::Long(65543), true},
      {"no counter variable counts as 0", 0, Wert(), false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    world->recorder.Clear();
    // An earlier case may have left the new record in the item, which would hide a missing
    // transfer or fake an unwanted one.
    world->server->SetItem(kFromPlc, kAlt);
    instanz.AuftragVsAlt(1) = f.alt;
    world->controller->Set(kDatavsauf, f.zaehler);
    PlcToKmx();
    if (f.uebergeben) {
      EXPECT_EQ(ServerItem(), kNeu);
      EXPECT_EQ(instanz.AuftragVsAlt(1), f.zaehler.AlsDouble());
      EXPECT_EQ(instanz.KommZeileText, "07:04:09 DataPLCtoKMX Data");
    } else {
      // Only the counter is read.
      EXPECT_EQ(Recorded("var-"), Strings{"var-read " + kDatavsauf});
      EXPECT_EQ(ServerItem(), kAlt);
      EXPECT_EQ(instanz.AuftragVsAlt(1), f.alt);
    }
    EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
  }
  // The log is not cleared between cases, so it holds one line for each of the three cases that
  // hand over.
  EXPECT_EQ(Zeilen("K"), (Strings(3, "DataPLCtoKMX Data")));
  EXPECT_TRUE(Zeilen("T").empty());
  EXPECT_TRUE(world->errors->reports.empty());
}

// The image runs from 0 to 45 and the controller's array from 0 to 39, so copying elements 40 to
// 45 fails six times and they keep 540 to 545. These failures do not hold the record back: it is
// written and counter 5 is remembered.
TEST_F(PlcToKmxTest, ImageElementsBeyondTheControllerArrayAreReportedAndKept) {
  const Wert bild = Zahlen(kInt, 46, 500);
  kanal().DatenFromPlc = bild;
  world->controller->Set(kDatavsauf, Wert::Integer(5));
  PlcToKmx();
  Wert erwartet = bild;
  for (int j = 0; j < 40; ++j) erwartet.SetzeElement(j, Wert::Long(300 + j));
  EXPECT_EQ(ServerItem(), erwartet);
  EXPECT_EQ(Prozeduren(), Strings(6, kBericht + " DataPLCtoKMX Data"));
  EXPECT_EQ(Nummern(), std::vector<double>(6, 9));
  EXPECT_EQ(instanz.AuftragVsAlt(1), 5);
}

TEST_F(PlcToKmxTest, AFailedWriteKeepsTheCounterAndSendsTheMachineToItsTestStep) {
  instanz.AnzahlKanaele = 2;
  // A copy of channel 1 shares its variables, so looking at channel 2 would show up as a second
  // read of the same counter.
  kanaele(2) = kanal();
  kanaele(2).Name = "Zwei";
  world->controller->Set(kDatavsauf, Wert::Integer(5));
  // Starting from 3 rather than 0 tells a counter that was kept from one that was reset.
  instanz.AuftragVsAlt(1) = 3;
  world->faults.Fail(sim::Operation::kWriteItem, kFromPlc);
  PlcToKmx();
  EXPECT_EQ(instanz.FehlerZeileText,
            "$$$@VantRel.Status.5$$$ DataPLCtoKMX write Data " + kFromPlc + " 39");
  EXPECT_EQ(instanz.FehlerZeileNummer, 5);
  EXPECT_EQ(instanz.Zustand, kZustandDatenFehler);
  EXPECT_EQ(instanz.Schritt, kSchrittTest);
  EXPECT_EQ(instanz.SchrittZaehler, 0);
  EXPECT_EQ(instanz.AuftragVsAlt(1), 3);
  EXPECT_EQ(instanz.AuftragVsAlt(2), 0);
  // The trap is switched to fault handling just before the write, so this failure goes to the
  // error line and not to the reports.
  EXPECT_TRUE(world->errors->reports.empty());
  // The second channel is not looked at once the link is marked failed.
  EXPECT_EQ(Recorded("var-read " + kDatavsauf).size(), 1u);

  // Back in the data step, the record is handed over.
  world->faults.Heal(sim::Operation::kWriteItem, kFromPlc);
  // The step machine does not run here, so the test restores the state by hand. The remembered 3
  // still differs from 5, which is enough to send the record again.
  instanz.Zustand = kZustandVerbunden;
  instanz.AnzahlKanaele = 1;
  PlcToKmx();
  EXPECT_EQ(ServerItem(), kNeu);
  EXPECT_EQ(instanz.AuftragVsAlt(1), 5);
}

TEST_F(PlcToKmxTest, WithoutDataAccessTheWriteFailsUnderFaultHandling) {
  world->controller->Set(kDatavsauf, Wert::Integer(5));
  // The null access is first used inside the write's trap, so it takes the same path as a refused
  // write.
  zugriff.reset();
  PlcToKmx();
  EXPECT_EQ(instanz.FehlerZeileText,
            "$$$@VantRel.Status.5$$$ DataPLCtoKMX write Data " + kFromPlc + " 39");
  EXPECT_EQ(instanz.Zustand, kZustandDatenFehler);
  EXPECT_EQ(instanz.AuftragVsAlt(1), 0);
  EXPECT_TRUE(world->errors->reports.empty());
}

// A record that could not be read or copied whole stays back: reported, the server item
// untouched, the counter not recorded, and handed over at the next pass once it reads well.
struct ZurueckFall {
  const char* name;
  std::function<void(sim::SimWorld&)> einrichten;
  std::function<void(sim::SimWorld&)> heilen;
  // One report for a failed read of the array, or one for each element that could not be copied.
  std::size_t berichte;
};

void PrintTo(const ZurueckFall& f, std::ostream* os) { *os << f.name; }

class PlcToKmxHeldBackTest : public PlcToKmxTest,
                             public ::testing::WithParamInterface<ZurueckFall> {};

TEST_P(PlcToKmxHeldBackTest, IsReportedNotWrittenAndHandedOverNextTime) {
  const ZurueckFall& f = GetParam();
  world->controller->Set(kDatavsauf, Wert::Integer(5));
  f.einrichten(*world);
  PlcToKmx();
  EXPECT_EQ(world->errors->reports.size(), f.berichte);
  // The detail text is set before the array is read and changes only ahead of a write, so all
  // reports of a held-back record read alike.
  for (const std::string& p : Prozeduren()) EXPECT_EQ(p, kBericht + " DataPLCtoKMX Data");
  EXPECT_EQ(ServerItem(), kAlt);
  EXPECT_EQ(instanz.AuftragVsAlt(1), 0);
  EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
  EXPECT_TRUE(instanz.FehlerZeileText.empty());

  f.heilen(*world);
  PlcToKmx();
  EXPECT_EQ(ServerItem(), kNeu);
  EXPECT_EQ(instanz.AuftragVsAlt(1), 5);
}

// Replaces a faulty array with the values of kNeu; the counter stays at 5, so the second pass
// succeeds on the data alone.
void GutesFeld(sim::SimWorld& w) {
  w.controller->Set(kDatavs, TransferTest::Zahlen(kInt, 40, 300));
}

// The last case yields 40 reports because the loop follows the image's bounds, 0 to 39, and each
// copy from a plain number fails. Without an array there is no upper bound to lie beyond, so none
// of these failures is excused.
INSTANTIATE_TEST_SUITE_P(
    Mends, PlcToKmxHeldBackTest,
    ::testing::Values(
        ZurueckFall{"ControllerArrayReadFails",
                    [](sim::SimWorld& w) { w.faults.Fail(sim::Operation::kReadVar, kDatavs); },
                    [](sim::SimWorld& w) { w.faults.Heal(sim::Operation::kReadVar, kDatavs); }, 1},
        ZurueckFall{"ElementOutOfIntegerRange",
                    [](sim::SimWorld& w) {
                      // A Long array can hold 70000 where the Integer image cannot; this one
                      // element keeps the whole record back.
                      Wert feld = TransferTest::Zahlen(kLong, 40, 300);
                      feld.SetzeElement(3, Wert::Long(70000));
                      w.controller->Set(kDatavs, feld);
                    },
                    GutesFeld, 1},
        ZurueckFall{"ElementNotANumber",
                    [](sim::SimWorld& w) {
                      // Variant elements let the array carry texts. The copy goes on after element
                      // 2 fails, so element 7 is reported as well.
                      Wert feld = TransferTest::Zahlen(Wert::ElementTyp::Variant, 40, 300);
                      feld.SetzeElement(2, Wert::Text("abc"));
                      feld.SetzeElement(7, Wert::Text("x7"));
                      w.controller->Set(kDatavs, feld);
                    },
                    GutesFeld, 2},
        ZurueckFall{"ControllerArrayIsNoArray",
                    [](sim::SimWorld& w) { w.controller->Set(kDatavs, Wert::Integer(3)); },
                    GutesFeld, 40}),
    [](const ::testing::TestParamInfo<ZurueckFall>& info) { return std::string(info.param.name); });

TEST_F(PlcToKmxTest, AFailedCounterReadSkipsTheChannel) {
  instanz.AuftragVsAlt(1) = 4;
  world->faults.Fail(sim::Operation::kReadVar, kDatavsauf);
  PlcToKmx();
  // Reported before any detail text is set: the tag and one blank.
  EXPECT_EQ(Prozeduren(), Strings{kBericht + " "});
  // Under an unknown counter the record is not even read, and no status line is set.
  EXPECT_TRUE(Recorded("var-read " + kDatavs).empty());
  EXPECT_EQ(ServerItem(), kAlt);
  EXPECT_EQ(instanz.AuftragVsAlt(1), 4);
  EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
  EXPECT_TRUE(Zeilen("K").empty());
}

}  // namespace
}  // namespace quorvel
