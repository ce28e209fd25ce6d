/*
 * Exercises the transfer from the server to the controller on a simulated world: a test arranges
 * server items, controller variables, faults and instance state, runs the transfer and compares
 * what it leaves behind. Evidence comes from the controller's variables, the trace log, the
 * recorded accesses, the error reports and the error line. AlleSenden decides the setup: when it
 * is set, the validation pass reads the images itself; when it is not, the test must supply
 * DatenZs, or the copy has no array to fill. Rows of a table share one world, so they reset
 * whatever they are judged by.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/transfer.h"
#include "transfer_fixture.h"

namespace quorvel {
namespace {

using testing::TransferTest;
using namespace testing::m7;

// The detail text of the transfer pass: two blanks after the word.
const std::string kTransferText = "DataKMXtoPLC  Data " + kToPlc + " 39";
// Tag of a report made once the transfer pass has switched from fault handling to reporting: the
// procedure tag followed by the detail text. The detail is the one built before the record was
// read, so counter, element and write failures all carry it.
const std::string kReportTag = "Quorvel.Timer_Timer.DatenKMXtoPLC " + kTransferText;

// The first `n` elements of `w` as an array of the same kind as the controller's image.
Wert Anfang(const Wert& w, int n) {
  // The result is a 16-bit array whatever kind `w` has, so the values copied must fit that type.
  // `w` needs at least `n` elements, because reading a missing element raises.
  Wert out = Wert::Feld(kInt, n);
  for (int j = 0; j < n; ++j) out.SetzeElement(j, w.Element(j));
  return out;
}

// ---- CheckVar and AuftragszählerGleich --------------------------------------------------

struct CheckVarFall {
  const char* name;
  Wert wert;
  // An upper bound, not a count: 39 asks for 40 elements, 0 to 39.
  std::int16_t dimension;
  Flag ergebnis;
  // Tells the two kinds of kFalsch apart: a size that was compared and found short, and a value
  // whose bound could not be read at all.
  bool gemeldet;
};

// CheckVar compares UBound() >= Dimension, so 40 elements give 39 >= 39 and pass, while 39
// elements give 38 >= 39 and fail. An empty value returns before the trap is used and is therefore
// not reported. A scalar raises inside the trap, which reports it and leaves the result at its
// initial kFalsch.
TEST_F(TransferTest, CheckVarTestsTheUpperBoundAgainstTheDimension) {
  const std::vector<CheckVarFall> faelle = {
      {"upper bound equal to the dimension", Wert::Feld(kInt, 40), 39, kWahr, false},
      {"longer array", Wert::Feld(kLong, 46), 39, kWahr, false},
      {"upper bound one short", Wert::Feld(kInt, 39), 39, kFalsch, false},
      {"empty value, no report", Wert(), 39, kFalsch, false},
      {"empty array", Wert::Feld(kInt, 0), 0, kFalsch, false},
      {"scalar: no upper bound, reported", Wert::Integer(40), 39, kFalsch, true},
  };
  for (const CheckVarFall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Reports pile up in the world, so they are cleared to make the expectations below count this
    // row alone.
    world->errors->reports.clear();
    EXPECT_EQ(Ox_Modul::CheckVar(f.wert, f.dimension, "P"), f.ergebnis);
    if (f.gemeldet) {
      EXPECT_EQ(Prozeduren(), Strings{"P.CheckVar"});
      EXPECT_EQ(Nummern(), std::vector<double>{13});
    } else {
      EXPECT_TRUE(world->errors->reports.empty());
    }
  }
}

struct ZaehlerFall {
  const char* name;
  Wert auftrag;
  Wert daten;
  Flag gleich;
  double gemeldet;  // failure number reported, 0 for none
};

// A 16-bit counter is compared with element 0 alone; any other type is compared with element 0 *
// 65536 + element 1, so 1 and 7 give 65543. Signs are not masked: -1 and 0 give -65536, and 0 and
// -1 give -1 instead of 65535. When the comparison raises, the result keeps its initial kWahr,
// which the transfer reads as "already handed over" unless AlleSenden is set.
TEST_F(TransferTest, CounterOfARecordIsOneWordFor16BitCountersElseTwo) {
  const std::vector<ZaehlerFall> faelle = {
      {"16-bit 7 against element 0 of 7, element 1 ignored", Wert::Integer(7), Satz(7, 99), kWahr,
       0},
      {"16-bit 7 against 1 and 7", Wert::Integer(7), Satz(1, 7), kFalsch, 0},
      {"32-bit 65543 against 1 and 7", Wert::Long(65543), Satz(1, 7), kWahr, 0},
      {"32-bit 7 against 1 and 7", Wert::Long(7), Satz(1, 7), kFalsch, 0},
      {"32-bit 7 against 0 and 7", Wert::Long(7), Satz(0, 7), kWahr, 0},
      {"Double counter counts as 32-bit", Wert::Double(65543), Satz(1, 7), kWahr, 0},
      {"signs kept: -1 and 0 is -65536", Wert::Long(-65536), Satz(-1, 0), kWahr, 0},
      {"signs kept: 0 and -1 is -1", Wert::Long(65535), Satz(0, -1), kFalsch, 0},
      {"empty counter is 0", Wert(), Satz(0, 0), kWahr, 0},
      {"empty counter against 0 and 5", Wert(), Satz(0, 5), kFalsch, 0},
      {"record is no array: true and reported", Wert::Long(5), Wert::Integer(5), kWahr, 13},
      {"missing element 1: true and reported", Wert::Long(5),
       Wert::Feld(kInt, std::vector<Wert>{Wert::Integer(0)}), kWahr, 9},
      {"counter is an array: true and reported", Wert::Feld(kInt, 2), Satz(0, 0), kWahr, 13},
  };
  for (const ZaehlerFall& f : faelle) {
    SCOPED_TRACE(f.name);
    world->errors->reports.clear();
    EXPECT_EQ(Ox_Modul::AuftragszählerGleich(f.auftrag, f.daten, "P"), f.gleich);
    if (f.gemeldet != 0) {
      EXPECT_EQ(Prozeduren(), Strings{"P.AuftragszählerGleich"});
      EXPECT_EQ(Nummern(), std::vector<double>{f.gemeldet});
    } else {
      EXPECT_TRUE(world->errors->reports.empty());
    }
  }
}

// ---- the whole transfer -------------------------------------------------------------------

TEST_F(TransferTest, AllWithAlleSendenValidatesThenCopiesAndWritesTheRecord) {
  // AlleSenden has two effects here: it makes the validation pass read the images, and it
  // overrides the counters. The counter of 5 equals element 0 of the record, so without the flag
  // nothing would be written.
  instanz.AlleSenden = kWahr;
  world->controller->Set(kanal().VarDatazsauf, Wert::Integer(5));  // equal counters
  KmxToPlc();

  // Line A comes once, between the two passes. B to E belong to a channel and mark how far it got:
  // entered, compared with the item, selected, counters read.
  EXPECT_EQ(Zeilen("T"), (Strings{
                             "DatenKMXtoPLC A:1",
                             "DatenKMXtoPLC B:1",
                             "DatenKMXtoPLC C:All#" + kToPlc,
                             "DatenKMXtoPLC D:1",
                             "DatenKMXtoPLC E:True#1:" + kDatazsauf + "#2:5",
                         }));
  // The log drops the leading time of day of the communication lines.
  EXPECT_EQ(Zeilen("K"), (Strings{"DataKMXtoPLC Init Data", "DataKMXtoPLC read All"}));
  EXPECT_EQ(instanz.KommZeileText, "07:04:09 DataKMXtoPLC read All");
  // The validation pass must have stored what it read in the channel, not just checked its size.
  EXPECT_EQ(kanal().DatenFromPlc, Zahlen(kInt, 40, 500));
  EXPECT_EQ(kanal().DatenVs, Zahlen(kInt, 40, 300));
  EXPECT_EQ(world->controller->Get(kDatazs), Satz(5, 0));
  EXPECT_EQ(kanal().DatenZs, Satz(5, 0));
  // The image goes to the controller in one write, however many elements were copied into it.
  EXPECT_EQ(Recorded("var-write").size(), 1u);
  EXPECT_TRUE(world->errors->reports.empty());
  EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
  EXPECT_EQ(instanz.Schritt, kSchrittDaten);
}

// A bad state stops both passes at their Gut() check. Line B is written before that check in the
// transfer pass, so it still appears once for each of the two channels, with the state 4 in it; C
// and later lines do not.
TEST_F(TransferTest, StateOtherThanOneReadsNothingAndTracesAAndBPerChannel) {
  instanz.AlleSenden = kWahr;
  instanz.Zustand = kZustandStatusSchlecht;
  instanz.AnzahlKanaele = 2;
  // The second channel needs usable contents of its own, so that the bad state is the only reason
  // for it being skipped.
  kanaele(2) = kanal();
  KmxToPlc();
  EXPECT_EQ(Zeilen("T"), (Strings{"DatenKMXtoPLC A:2", "DatenKMXtoPLC B:4", "DatenKMXtoPLC B:4"}));
  EXPECT_TRUE(Recorded("var-").empty());
  EXPECT_TRUE(kanal().DatenFromPlc.IstLeer());
  EXPECT_TRUE(kanal().DatenToPlc.IstLeer());
  EXPECT_TRUE(Zeilen("K").empty());
  EXPECT_EQ(instanz.Schritt, kSchrittDaten);
}

// Both loops run from 1 to the channel count, so 0 enters neither. Line A stands between them and
// is written regardless.
TEST_F(TransferTest, NoChannelsGivesOnlyTraceLineA) {
  instanz.AlleSenden = kWahr;
  instanz.AnzahlKanaele = 0;
  KmxToPlc();
  EXPECT_EQ(Zeilen("T"), Strings{"DatenKMXtoPLC A:0"});
  EXPECT_TRUE(world->recorder.Lines().empty());
}

// Item and channel name are compared whole, in capitals: "Alles" becomes "ALLES", which is neither
// "ALL" nor the channel's item. The name of the opposite direction, ItemFromPlc, does not select
// the channel either.
TEST_F(TransferTest, ItemSelectsTheChannelInAnyCaseAndAllSelectsEvery) {
  struct Fall {
    const char* item;
    bool gewaehlt;
  };
  const std::vector<Fall> faelle = {
      {"All", true},
      {"ALL", true},
      {"all", true},
      {"M7_Quorvel_3\\Data_ToPlc", true},
      {"m7_QUORVEL_3\\data_toplc", true},
      {"M7_Quorvel_3\\Data_FromPlc", false},
      {"Alles", false},
  };
  // AlleSenden is off, so the validation pass returns before reading DatenZs; the copy needs an
  // array that is already there.
  kanal().DatenZs = Wert::Feld(kInt, 40);
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.item);
    // The trace is read back from the log file. Removing it keeps lines of earlier rows out of the
    // count.
    std::filesystem::remove(instanz.LogfileName);
    // Put back for each row, since a record left by the row before would look like a write of this
    // one.
    world->controller->Set(kDatazs, Wert::Feld(kInt, 40));
    KmxToPlc(f.item);
    EXPECT_EQ(world->controller->Get(kDatazs) == Satz(5, 0), f.gewaehlt);
    const Strings spuren = Zeilen("T");
    // A selected channel leaves all five lines A to E; a rejected one stops after C, because the
    // pass returns before D and before it reads the record.
    if (f.gewaehlt) {
      EXPECT_EQ(spuren.size(), 5u);
    } else {
      EXPECT_EQ(spuren, (Strings{"DatenKMXtoPLC A:1", "DatenKMXtoPLC B:1",
                                 "DatenKMXtoPLC C:" + std::string(f.item) + "#" + kToPlc}));
    }
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

// Capitals must be formed for letters outside ASCII too: the final sigma and the ordinary one
// share a capital, and the dotless i becomes a plain I. Only case is levelled, not accents, so "ü"
// does not match "U".
TEST_F(TransferTest, ItemNamesMatchInAnyCaseBeyondAscii) {
  struct Fall {
    const char* name;
    const char* item_to_plc;
    const char* item;
    bool gewaehlt;
  };
  const std::vector<Fall> faelle = {
      {"umlaut", "Prüfstand_Quorvel_3\\Data_ToPlc", "PRÜFSTAND_QUORVEL_3\\DATA_TOPLC", true},
      {"upper case announced lower", "ÄÖÜ_3", "äöü_3", true},
      {"Latin Extended-A", "Łódź_Quorvel_3", "ŁÓDŹ_QUORVEL_3", true},
      {"Cyrillic", "Станция_3", "СТАНЦИЯ_3", true},
      {"Greek with accent and final sigma", "Σταθμός_3", "ΣΤΑΘΜΌΣ_3", true},
      {"dotless i", "Kılıç_3", "KILIÇ_3", true},
      {"a different letter", "Prüfstand_3", "PRUFSTAND_3", false},
  };
  kanal().DatenZs = Wert::Feld(kInt, 40);
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // The same channel is renamed for each row, so its ItemToPlcGross() has to follow the new name
    // and not keep the capitals of the last one. The server gets a record under that name as well,
    // since the transfer reads the item by it.
    kanal().ItemToPlc = f.item_to_plc;
    world->server->SetItem(kanal().ItemToPlc, Satz(5, 0));
    world->controller->Set(kDatazs, Wert::Feld(kInt, 40));
    KmxToPlc(f.item);
    EXPECT_EQ(world->controller->Get(kDatazs) == Satz(5, 0), f.gewaehlt);
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

// With AlleSenden off, Pruefen returns before its first line and its first read. That is why no
// "Init" line appears, DatenFromPlc keeps the array set here, and the record is copied into the
// DatenZs that was already in the channel.
TEST_F(TransferTest, WithoutAlleSendenTheImagesOfTheLastValidationAreUsed) {
  instanz.AlleSenden = kFalsch;
  kanal().DatenFromPlc = Wert::Feld(kInt, 40);
  // Values the record does not have, so the final comparison shows that all 40 elements were
  // replaced.
  kanal().DatenZs = Zahlen(kInt, 40, 900);
  KmxToPlc(kToPlc);
  EXPECT_TRUE(Recorded("var-read " + kDatavs).empty());
  EXPECT_EQ(kanal().DatenFromPlc, Wert::Feld(kInt, 40));
  EXPECT_EQ(Zeilen("K"), Strings{"DataKMXtoPLC read " + kToPlc});
  const Strings spuren = Zeilen("T");
  ASSERT_FALSE(spuren.empty());
  EXPECT_EQ(spuren.back(), "DatenKMXtoPLC E:False#1:" + kDatazsauf + "#2:0");
  EXPECT_EQ(world->controller->Get(kDatazs), Satz(5, 0));
}

// The record is written when the counters differ or AlleSenden is set. For a 32-bit counter, 1 and
// 7 mean 65543, so a counter of 7 differs and the record goes out. An absent counter variable
// reads as empty and compares as 0, so a record whose counter is 0 counts as already handed over.
TEST_F(TransferTest, CountersDecideWhetherTheRecordIsWritten) {
  struct Fall {
    const char* name;
    Wert zaehler;  // empty: the controller has no counter variable
    Wert satz;
    Flag alle_senden;
    bool geschrieben;
  };
  const std::vector<Fall> faelle = {
      {"16-bit counter equal to element 0", Wert::Integer(7), Satz(7, 99), kFalsch, false},
      {"16-bit counter differs", Wert::Integer(7), Satz(0, 8), kFalsch, true},
      {"32-bit counter equal to both words", Wert::Long(65543), Satz(1, 7), kFalsch, false},
      {"32-bit counter 7 against 1 and 7", Wert::Long(7), Satz(1, 7), kFalsch, true},
      {"equal counters with AlleSenden", Wert::Integer(7), Satz(7, 0), kWahr, true},
      {"no counter against a record of counter 0", Wert(), Satz(0, 0), kFalsch, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    instanz.AlleSenden = f.alle_senden;
    kanal().DatenZs = Wert::Feld(kInt, 40);
    // Both images start fresh in each row, so finding the record in the controller can only mean
    // that this run wrote it. The flag also changes between rows: with AlleSenden set, the
    // validation pass takes DatenZs from this variable.
    world->controller->Set(kDatazs, Wert::Feld(kInt, 40));
    world->controller->Set(kDatazsauf, f.zaehler);
    world->server->SetItem(kToPlc, f.satz);
    KmxToPlc();
    EXPECT_EQ(world->controller->Get(kDatazs) == f.satz, f.geschrieben);
    EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

// A read or size check that fails under fault handling: error line, Zustand 5, step 40.
struct StoerungsFall {
  const char* name;
  // Takes the data access by reference to the pointer, so that a row can reset it and let the
  // transfer run without one.
  std::function<void(sim::SimWorld&, std::shared_ptr<DataAccess>&)> einrichten;
  // Chooses the pass that meets the fault: kWahr for the reads of the validation pass, kFalsch to
  // skip them and reach the record in the transfer pass.
  Flag alle_senden;
  // What follows the status token on the error line: the channel's detail text, with " wrong
  // dimension" added when a size check failed.
  std::string detail;
  Strings berichte;  // reports that the size check itself makes
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const StoerungsFall& f, std::ostream* os) { *os << f.name; }

class TransferFaultTest : public TransferTest,
                          public ::testing::WithParamInterface<StoerungsFall> {};

// Fault handling puts the detail on the error line and sets state, step and step counter. The
// state is then no longer good, so the remaining reads, the counter comparison and the write are
// skipped. The handler itself makes no report; the reports expected in `berichte` come from
// CheckVar's own trap.
TEST_P(TransferFaultTest, EndsTheTransferWithTheErrorLineAndNoReport) {
  const StoerungsFall& f = GetParam();
  // Rows with AlleSenden off skip the validation pass, so DatenZs is supplied for them.
  kanal().DatenZs = Wert::Feld(kInt, 40);
  instanz.AlleSenden = f.alle_senden;
  f.einrichten(*world, zugriff);
  KmxToPlc();
  EXPECT_EQ(instanz.FehlerZeileText, "$$$@VantRel.Status.5$$$ " + f.detail);
  EXPECT_EQ(instanz.FehlerZeileNummer, 5);
  EXPECT_EQ(instanz.Zustand, kZustandDatenFehler);
  EXPECT_EQ(instanz.Schritt, kSchrittTest);
  EXPECT_EQ(instanz.SchrittZaehler, 0);
  EXPECT_EQ(Prozeduren(), f.berichte);
  EXPECT_TRUE(Recorded("var-write").empty());
  EXPECT_TRUE(Recorded("var-read " + kDatazsauf).empty());
  // After the failure only the trace lines A and B are written.
  const Strings spuren = Zeilen("T");
  ASSERT_FALSE(spuren.empty());
  // A fault in the validation pass shows up when the transfer pass opens with B and the new state
  // 5. A fault in reading the record comes after D, which was still written with state 1.
  EXPECT_EQ(spuren.back(), "DatenKMXtoPLC " + std::string(f.alle_senden ? "B:5" : "D:1"));
}

// Detail text of the validation pass, set before its first read. It also stands on the error line
// when reading a controller variable fails, because LeseVariable puts in its own text only for a
// wrong size.
const std::string kLesen = "DataKMXtoPLC read Data " + kFromPlc + " 39";

// An empty item and a scalar give the same error line but differ in reports: CheckVar returns
// quietly for the empty one, while the missing bound of a scalar raises and is reported under
// CheckVar's tag. A missing data access fails like a failed read, with the plain detail text.
INSTANTIATE_TEST_SUITE_P(
    Checks, TransferFaultTest,
    ::testing::Values(
        StoerungsFall{
            "ServerImageTooShort",
            [](sim::SimWorld& w, auto&) { w.server->SetItem(kFromPlc, Wert::Feld(kInt, 39)); },
            kWahr,
            kLesen + " wrong dimension",
            {}},
        StoerungsFall{"ServerImageMissing",
                      [](sim::SimWorld& w, auto&) { w.server->SetItem(kFromPlc, Wert()); },
                      kWahr,
                      kLesen + " wrong dimension",
                      {}},
        StoerungsFall{
            "ServerImageNoArray",
            [](sim::SimWorld& w, auto&) { w.server->SetItem(kFromPlc, Wert::Integer(3)); },
            kWahr,
            kLesen + " wrong dimension",
            {"Quorvel.Timer_Timer.DatenKMXtoPLC.CheckVar"}},
        StoerungsFall{
            "ServerImageReadFails",
            [](sim::SimWorld& w, auto&) { w.faults.Fail(sim::Operation::kReadItem, kFromPlc); },
            kWahr,
            kLesen,
            {}},
        StoerungsFall{"NoDataAccessInValidation",
                      [](sim::SimWorld&, auto& z) { z.reset(); },
                      kWahr,
                      kLesen,
                      {}},
        StoerungsFall{
            "ControllerArrayForServerTooShort",
            [](sim::SimWorld& w, auto&) { w.controller->Set(kDatavs, Wert::Feld(kInt, 39)); },
            kWahr,
            "DataKMXtoPLC " + kDatavs + " 39 wrong dimension",
            {}},
        StoerungsFall{
            "ControllerImageTooShort",
            [](sim::SimWorld& w, auto&) { w.controller->Set(kDatazs, Wert::Feld(kInt, 2)); },
            kWahr,
            "DataKMXtoPLC " + kDatazs + " 39 wrong dimension",
            {}},
        StoerungsFall{
            "ControllerImageReadFails",
            [](sim::SimWorld& w, auto&) { w.faults.Fail(sim::Operation::kReadVar, kDatazs); },
            kWahr,
            kLesen,
            {}},
        StoerungsFall{"RecordTooShort",
                      [](sim::SimWorld& w, auto&) {
                        // 39 elements end at index 38, one short of the channel's dimension of 39.
                        w.server->SetItem(kToPlc, TransferTest::Satz(0, 9, 39));
                      },
                      kFalsch,
                      kTransferText + " wrong dimension",
                      {}},
        StoerungsFall{
            "RecordReadFails",
            [](sim::SimWorld& w, auto&) { w.faults.Fail(sim::Operation::kReadItem, kToPlc); },
            kFalsch,
            kTransferText,
            {}},
        StoerungsFall{"NoDataAccessForRecord",
                      [](sim::SimWorld&, auto& z) { z.reset(); },
                      kFalsch,
                      kTransferText,
                      {}}),
    [](const ::testing::TestParamInfo<StoerungsFall>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique, so the rows above are named without blanks, unlike the other tables.
      return std::string(info.param.name);
    });

// The size check sets only a lower limit, so a record of 46 elements passes. Indices 40 to 45 have
// no place in the image of 40, and since each element is copied in its own trap, that gives six
// reports of failure 9 while the first 40 elements still go out.
TEST_F(TransferTest, ElementsBeyondTheImageAreReportedOneByOneAndTheImageIsWritten) {
  instanz.AlleSenden = kWahr;
  const Wert satz = Satz(0, 6, 46);
  world->server->SetItem(kToPlc, satz);
  KmxToPlc();
  EXPECT_EQ(world->controller->Get(kDatazs), Anfang(satz, 40));
  EXPECT_EQ(Prozeduren(), Strings(6, kReportTag));
  EXPECT_EQ(Nummern(), std::vector<double>(6, 9));
  EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
}

TEST_F(TransferTest, ElementsOutsideTheImageTypeAreReportedAndKeepTheirValue) {
  instanz.AlleSenden = kWahr;
  // Element j starts as j, so an element that was refused can be recognised by its old value. The
  // validation pass brings this image into DatenZs.
  world->controller->Set(kDatazs, Zahlen(kInt, 40, 0));
  // The record has to be 32-bit to hold values the 16-bit image cannot take. 70000 and 32768 are
  // too large and are refused with failure 6; -32768 is the lowest 16-bit value and goes over.
  Wert satz = Satz(0, 6, 40, kLong);
  satz.SetzeElement(5, Wert::Long(70000));
  satz.SetzeElement(6, Wert::Long(-32768));
  satz.SetzeElement(7, Wert::Long(32768));
  world->server->SetItem(kToPlc, satz);
  KmxToPlc();
  Wert erwartet = Anfang(Satz(0, 6), 40);
  erwartet.SetzeElement(5, Wert::Integer(5));
  erwartet.SetzeElement(6, Wert::Integer(-32768));
  erwartet.SetzeElement(7, Wert::Integer(7));
  EXPECT_EQ(world->controller->Get(kDatazs), erwartet);
  EXPECT_EQ(Nummern(), (std::vector<double>{6, 6}));
  EXPECT_EQ(Prozeduren(), Strings(2, kReportTag));
}

// A failed write leaves state, step and error line alone, because reporting has replaced fault
// handling by then. The transfer does not try again by itself: the next call writes because the
// controller's counter still differs from the record's.
TEST_F(TransferTest, AFailedControllerWriteIsReportedAndRepeatedWhileCountersDiffer) {
  instanz.AlleSenden = kFalsch;
  kanal().DatenZs = Wert::Feld(kInt, 40);
  // With `true` the fault strikes one write only; the second call succeeds without it being taken
  // back.
  world->faults.Fail(sim::Operation::kWriteVar, kDatazs, true);
  KmxToPlc();
  EXPECT_EQ(Prozeduren(), Strings{kReportTag});
  EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
  EXPECT_EQ(instanz.Schritt, kSchrittDaten);
  EXPECT_TRUE(instanz.FehlerZeileText.empty());
  EXPECT_EQ(world->controller->Get(kDatazs), Zahlen(kInt, 40, 0));

  KmxToPlc(kToPlc);
  EXPECT_EQ(world->controller->Get(kDatazs), Satz(5, 0));

  // Once the controller has taken the record its counter matches and nothing is written.
  world->controller->Set(kDatazsauf, Wert::Integer(5));
  // Cleared so that a further write would show. The counter now equals element 0 of the record,
  // and the variable must stay as set here.
  world->controller->Set(kDatazs, Wert::Feld(kInt, 40));
  KmxToPlc(kToPlc);
  EXPECT_EQ(world->controller->Get(kDatazs), Wert::Feld(kInt, 40));
  // Still the one report of the first call; the two later calls add none.
  EXPECT_EQ(world->errors->reports.size(), 1u);
}

// Every kind of value the server may hold, under its own name.
struct WertFall {
  const char* name;
  Wert wert;
};

// Shared by the test of the record and the test of the server image. The first pairs these rows
// with its outcomes by position and checks the names, so a row added, removed or moved here needs
// the same change in that table.
std::vector<WertFall> JedeArtVonWert() {
  const auto kDouble = Wert::ElementTyp::Double;
  const auto kText = Wert::ElementTyp::Text;
  const auto kVariant = Wert::ElementTyp::Variant;
  // Takes the array by value, so changing one element leaves the caller's array as it was.
  auto mit = [](Wert feld, std::int32_t j, const Wert& v) {
    feld.SetzeElement(j, v);
    return feld;
  };
  // Element j gets kind j % 6: 0 an Integer, 1 a Long, 2 the Double 2.25, 3 the text "3", 4 a
  // flag, 5 an empty value, then round again. Elements 0 and 1, the counter, are thus plain
  // numbers.
  Wert gemischt = Wert::Feld(kVariant, 40);
  for (int j = 0; j < 40; ++j) {
    const Wert werte[] = {Wert::Integer(static_cast<std::int16_t>(j)),
                          Wert::Long(j),
                          Wert::Double(j + 0.25),
                          Wert::Text(std::to_string(j)),
                          Wert::Flag(j % 2 == 0),
                          Wert()};
    gemischt.SetzeElement(j, werte[j % 6]);
  }
  Wert verschachtelt = Wert::Feld(kVariant, 40);
  for (int j = 0; j < 40; ++j) verschachtelt.SetzeElement(j, Wert::Feld(kInt, 40));
  return {
      {"empty", Wert()},
      {"Integer", Wert::Integer(5)},
      {"Long", Wert::Long(70000)},
      {"Double", Wert::Double(2.5)},
      {"text", Wert::Text("Data")},
      {"flag", Wert::Flag(true)},
      {"empty Integer array", Wert::Feld(kInt, 0)},
      {"Integer array", TransferTest::Satz(0, 6, 40, kInt)},
      {"Long array", TransferTest::Satz(0, 6, 40, kLong)},
      {"Double array", TransferTest::Satz(0, 6, 40, kDouble)},
      {"Double array with a huge element",
       mit(TransferTest::Satz(0, 6, 40, kDouble), 9, Wert::Double(1e300))},
      {"Double array with a NaN",
       mit(TransferTest::Satz(0, 6, 40, kDouble), 9, Wert::Double(std::nan("")))},
      {"Double array with a huge counter",
       mit(TransferTest::Satz(0, 6, 40, kDouble), 1, Wert::Double(1e300))},
      {"text array of numbers", TransferTest::Satz(0, 6, 40, kText)},
      {"text array with words", mit(TransferTest::Satz(0, 6, 40, kText), 9, Wert::Text("x"))},
      {"text counter that is no number",
       mit(TransferTest::Satz(0, 6, 40, kText), 1, Wert::Text("x"))},
      {"variant array of every scalar", gemischt},
      {"variant array of empties", Wert::Feld(kVariant, 40)},
      {"nested arrays", verschachtelt},
      {"nested array as the counter",
       mit(TransferTest::Satz(0, 6, 40, kVariant), 1, Wert::Feld(kInt, 40))},
      {"a hundred thousand elements", TransferTest::Satz(0, 6, 100000, kLong)},
  };
}

struct WertAusgang {
  const char* name;
  bool fehlerzeile;  // the transfer ends on "wrong dimension"
  std::size_t berichte;
  double nummer;     // of the first report
  // Judged by the contents: a run that writes the image back with its old values counts as false.
  bool geschrieben;  // the controller's image changed
};

// Whatever the server's record holds, the transfer ends in a copy (elements that cannot be
// converted reported one by one, keeping their value), in "wrong dimension" on the error
// line, or in reports with nothing written; never in an exception.
TEST_F(TransferTest, RecordOfEveryValueTypeIsCopiedOrFailsClearly) {
  // Nested arrays give 41 reports: one from comparing the counter and one for each of the 40
  // elements. A bad element 1 gives only the report of its copy, since a 16-bit counter is
  // compared with element 0 alone. The longest record overruns the image by 100000 - 40 elements,
  // each reported with failure 9.
  const std::vector<WertAusgang> ausgaenge = {
      {"empty", true, 0, 0, false},
      {"Integer", true, 1, 13, false},
      {"Long", true, 1, 13, false},
      {"Double", true, 1, 13, false},
      {"text", true, 1, 13, false},
      {"flag", true, 1, 13, false},
      {"empty Integer array", true, 0, 0, false},
      {"Integer array", false, 0, 0, true},
      {"Long array", false, 0, 0, true},
      {"Double array", false, 0, 0, true},
      {"Double array with a huge element", false, 1, 6, true},
      {"Double array with a NaN", false, 1, 6, true},
      {"Double array with a huge counter", false, 1, 6, true},
      {"text array of numbers", false, 0, 0, true},
      {"text array with words", false, 1, 13, true},
      {"text counter that is no number", false, 1, 13, true},
      {"variant array of every scalar", false, 0, 0, true},
      {"variant array of empties", false, 0, 0, true},
      {"nested arrays", false, 41, 13, false},
      {"nested array as the counter", false, 1, 13, true},
      {"a hundred thousand elements", false, 100000 - 40, 9, true},
  };
  const std::vector<WertFall> faelle = JedeArtVonWert();
  // Guards the loop, which indexes both tables with the same `i`.
  ASSERT_EQ(faelle.size(), ausgaenge.size());
  for (std::size_t i = 0; i < faelle.size(); ++i) {
    const WertFall& f = faelle[i];
    const WertAusgang& a = ausgaenge[i];
    ASSERT_STREQ(f.name, a.name);
    SCOPED_TRACE(f.name);
    // A row ending in "wrong dimension" leaves the state at data fault, and with that the next row
    // would read nothing.
    instanz.Zustand = kZustandVerbunden;
    instanz.Schritt = kSchrittDaten;
    instanz.FehlerZeileText.clear();
    instanz.AlleSenden = kWahr;
    world->errors->reports.clear();
    world->controller->Set(kDatazs, Zahlen(kInt, 40, 0));
    world->server->SetItem(kToPlc, f.wert);
    KmxToPlc();
    EXPECT_EQ(instanz.FehlerZeileText,
              a.fehlerzeile ? "$$$@VantRel.Status.5$$$ " + kTransferText + " wrong dimension" : "");
    EXPECT_EQ(instanz.Zustand, a.fehlerzeile ? kZustandDatenFehler : kZustandVerbunden);
    const std::vector<double> nummern = Nummern();
    EXPECT_EQ(nummern.size(), a.berichte);
    if (!nummern.empty()) {
      EXPECT_EQ(nummern.front(), a.nummer);
    }
    // The records built by Satz(0, 6) have 6 in element 1 where the starting image has 1, so a
    // copy is bound to show.
    EXPECT_EQ(!(world->controller->Get(kDatazs) == Zahlen(kInt, 40, 0)), a.geschrieben);
    // The controller's image keeps its shape: 40 16-bit integers.
    EXPECT_EQ(world->controller->Get(kDatazs).UBound(), 39);
  }
}

// The server image that the validation pass reads, of every kind: an array of 40 or more
// passes, anything else fails the pass with "wrong dimension".
TEST_F(TransferTest, ServerImageOfEveryValueTypePassesOrFailsTheValidation) {
  // Only the shape counts in this check: arrays with unusable elements, even nested arrays, pass
  // as long as their upper bound reaches 39. The expectation is worked out from the value itself,
  // so new rows in the shared list need no entry here.
  for (const WertFall& f : JedeArtVonWert()) {
    SCOPED_TRACE(f.name);
    instanz.Zustand = kZustandVerbunden;
    instanz.Schritt = kSchrittDaten;
    instanz.FehlerZeileText.clear();
    instanz.AlleSenden = kWahr;
    world->server->SetItem(kFromPlc, f.wert);
    KmxToPlc();
    const bool feld = f.wert.IstFeld() && f.wert.UBound() >= 39;
    EXPECT_EQ(instanz.FehlerZeileText,
              feld ? "" : "$$$@VantRel.Status.5$$$ " + kLesen + " wrong dimension");
  }
}

// A failed read leaves the call's counter empty, and an empty counter is compared as 0 with both
// words of the record. Counter 0 therefore matches and holds the record back, while 0 and 5 give 5
// and the record is written. The failure comes after the switch to reporting, so the link stays
// good.
TEST_F(TransferTest, AFailedCounterReadIsReportedAndComparesAsZero) {
  struct Fall {
    const char* name;
    Wert satz;
    bool geschrieben;
  };
  const std::vector<Fall> faelle = {
      {"record with counter 0 counts as handed over", Satz(0, 0), false},
      {"record with counter 5 is written", Satz(0, 5), true},
  };
  // Set once and without the third argument, so it holds for both rows.
  world->faults.Fail(sim::Operation::kReadVar, kDatazsauf);
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    world->errors->reports.clear();
    kanal().DatenZs = Wert::Feld(kInt, 40);
    world->controller->Set(kDatazs, Wert::Feld(kInt, 40));
    world->server->SetItem(kToPlc, f.satz);
    KmxToPlc();  // AlleSenden false
    EXPECT_EQ(world->controller->Get(kDatazs) == f.satz, f.geschrieben);
    ASSERT_FALSE(world->errors->reports.empty());
    EXPECT_EQ(Prozeduren().front(), kReportTag);
    EXPECT_EQ(instanz.Zustand, kZustandVerbunden);
  }
}

}  // namespace
}  // namespace quorvel
