/*
 * Calls the status query and the status evaluation directly, without the step machine, against a
 * simulated server, controller and error service. The two work through the instance record: the
 * query leaves Zustand and FehlerStatus there, and the evaluation turns them into the code for the
 * controller. Tests either fill these fields by hand or let the query set them, then compare the
 * record, the controller's variable, the log and the reports. Tables cover the code rules,
 * unreadable controller values and the server's answers; single tests cover repeated passes and
 * failures.
 */
#include "cycle/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "station.h"

namespace quorvel {
namespace {

using testing::WorldTest;

// The evaluation appends its own name to this tag for reports; the query takes no tag and builds
// one from the record's Kennung.
constexpr const char* kTag = "Quorvel.Timer_Timer";

class StatusTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    PrepareInstanz();
    // Needs the world from the base set-up. The recorder is cleared afterwards so that a test
    // starts without the operations of the preparation.
    instanz.ServerStatusObjekt = world->server->CreateStatusAccess();
    world->recorder.Clear();
  }
  void TearDown() override {
    instanz.ServerStatusObjekt.reset();  // before the world it belongs to
    WorldTest::TearDown();
  }

  Flag Abfrage() { return Ox_Modul::SchrittDaten(instanz, world->kit.get()); }
  void Auswerten() { Ox_Modul::StatusAuswerten(instanz, station, alt, kTag); }
  Wert Steuerung() const { return world->controller->Get(instanz.VarZustand); }
  // Counts writes to any variable; the evaluation writes only VarZustand, so here the number is
  // that of the status writes.
  std::size_t Schreibzugriffe() const { return Recorded("var-write").size(); }
  // The error lines that reached the log, each as "#Nr: text".
  std::vector<std::string> FehlerZeilenImLog() const {
    std::vector<std::string> zeilen;
    for (const std::string& z : LogLines()) {
      // A line that begins with "E; " contains the separator at least once, so the search for the
      // last one always finds a place to cut.
      if (z.rfind("E; ", 0) == 0) zeilen.push_back(z.substr(z.rfind("; ") + 2));
    }
    return zeilen;
  }
  // The procedure tag that closes a report text.
  static std::string Prozedur(const sim::SimErrorService::Report& r) {
    // The text must contain the ### mark; the tag begins right after its last occurrence.
    return r.text.substr(r.text.rfind("###") + 3);
  }

  // Both records live through the whole test, so a second evaluation sees what the first one left:
  // the current code here, the last one written in alt.
  StationsDaten station;
  StationsDaten alt;
};

// --- the status code ---------------------------------------------------------------------

struct CodeFall {
  const char* name;
  std::int16_t zustand;
  std::int16_t fehler_status;
  std::int16_t code;
};
void PrintTo(const CodeFall& f, std::ostream* os) { *os << f.name; }

class StatusCodeTest : public StatusTest, public ::testing::WithParamInterface<CodeFall> {};

TEST_P(StatusCodeTest, DerivesTheCodeAndWritesIt) {
  const CodeFall& f = GetParam();
  instanz.Zustand = f.zustand;
  instanz.FehlerStatus = f.fehler_status;
  // No row yields -1, so the comparison with the last code differs in every row and the write
  // happens whatever the controller holds.
  alt.Status = -1;
  Auswerten();
  EXPECT_EQ(station.Status, f.code);
  EXPECT_EQ(alt.Status, f.code);
  EXPECT_EQ(Steuerung(), Wert::Integer(f.code));
  EXPECT_TRUE(world->errors->reports.empty());
}

// Rules are tried in order, and status 1 counts as good only in the connected state: a starting
// station with status 1 gives 0. At the edges of the bad statuses, 32717 + 50 = 32767 just fits 16
// bits, and -32768 + 50 = -32718.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatusCodeTest,
    ::testing::Values(CodeFall{"ConnectedAndGood", kZustandVerbunden, 1, 3},
                      CodeFall{"StartingEvenWithGoodStatus", kZustandStart, 1, 0},
                      CodeFall{"StateAboveFiveCountsAsStarting", 6, 1, 0},
                      CodeFall{"LargestState", 32767, 4, 0},
                      CodeFall{"Waiting", kZustandWarten, 1, 1},
                      CodeFall{"AttemptOrQueryFailed", kZustandAufbauFehler, 1, 4},
                      CodeFall{"BadStatusZero", kZustandStatusSchlecht, 0, 50},
                      CodeFall{"BadStatusSeven", kZustandStatusSchlecht, 7, 57},
                      CodeFall{"BadStatusNegative", kZustandStatusSchlecht, -3, 47},
                      CodeFall{"BadStatusAtTheLimit", kZustandStatusSchlecht, 32717, 32767},
                      CodeFall{"SmallestBadStatus", kZustandStatusSchlecht, -32768, -32718},
                      CodeFall{"TransferFailed", kZustandDatenFehler, 1, 5},
                      CodeFall{"ConnectedStatusNotYetAsked", kZustandVerbunden, 0, 2},
                      CodeFall{"ConnectedStatusOtherThanGood", kZustandVerbunden, 7, 2},
                      CodeFall{"StateBelowZero", -1, 1, 2}),
    [](const ::testing::TestParamInfo<CodeFall>& info) { return info.param.name; });

TEST_F(StatusTest, StatusBeyondTheLimitOverflowsAndKeepsTheCode) {
  instanz.Zustand = kZustandStatusSchlecht;
  // 32718 + 50 = 32768 is one above the 16-bit limit, so the derivation raises before
  // Station.Status is assigned.
  instanz.FehlerStatus = 32718;
  // Current code, last code and controller agree on 3. With the old code kept, neither comparison
  // finds a difference, so the absence of a write follows from the overflow alone.
  station.Status = 3;
  alt.Status = 3;
  world->controller->Set(instanz.VarZustand, Wert::Integer(3));
  Auswerten();
  EXPECT_EQ(station.Status, 3);
  EXPECT_EQ(Schreibzugriffe(), 0u);
  ASSERT_EQ(world->errors->reports.size(), 1u);
  EXPECT_EQ(world->errors->reports[0].nummer, kFehlerUeberlauf);
  EXPECT_EQ(Prozedur(world->errors->reports[0]), "Quorvel.Timer_Timer.StatusAuswerten");
}

TEST_F(StatusTest, WritesOnlyOnADifference) {
  instanz.Zustand = kZustandVerbunden;
  instanz.FehlerStatus = 1;
  // After a start step or reset the code is written even though the controller holds it.
  world->controller->Set(instanz.VarZustand, Wert::Integer(3));
  alt.Status = -1;
  Auswerten();
  EXPECT_EQ(Schreibzugriffe(), 1u);

  // Steady state: read at every pass, never written.
  Auswerten();
  Auswerten();
  // Three passes made three reads; the single write is that of the first pass, where alt was -1.
  EXPECT_EQ(Recorded("var-read").size(), 3u);
  EXPECT_EQ(Schreibzugriffe(), 1u);

  // Something else writes the variable: the code goes back at the next pass.
  world->controller->Set(instanz.VarZustand, Wert::Integer(0));
  // The code still equals the last one written, so only the comparison with the controller's 0
  // brings this write.
  Auswerten();
  EXPECT_EQ(Schreibzugriffe(), 2u);
  EXPECT_EQ(Steuerung(), Wert::Integer(3));

  // A new code is written once.
  instanz.Zustand = kZustandDatenFehler;
  Auswerten();
  Auswerten();
  // The first of the two passes writes 5 and remembers it; the second finds 5 in both comparisons.
  EXPECT_EQ(Schreibzugriffe(), 3u);
  EXPECT_EQ(Steuerung(), Wert::Integer(5));
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(StatusTest, AFailedWriteCountsAsWrittenAndIsRepeatedAtTheNextPass) {
  instanz.Zustand = kZustandVerbunden;
  instanz.FehlerStatus = 1;
  world->controller->Set(instanz.VarZustand, Wert::Integer(0));
  alt.Status = -1;
  // This fault hits one write only: the next pass gets through with no Heal in between.
  world->faults.Fail(sim::Operation::kWriteVar, "", true);
  Auswerten();
  EXPECT_EQ(alt.Status, 3);
  EXPECT_EQ(Steuerung(), Wert::Integer(0));
  ASSERT_EQ(world->errors->reports.size(), 1u);
  EXPECT_EQ(Prozedur(world->errors->reports[0]), "Quorvel.Timer_Timer.StatusAuswerten");

  // The remembered code is already 3, so it is the controller's 0 that makes this pass write
  // again.
  Auswerten();
  EXPECT_EQ(Steuerung(), Wert::Integer(3));
  EXPECT_EQ(world->errors->reports.size(), 1u);
}

struct LeseFall {
  const char* name;
  bool lesen_scheitert;
  Wert inhalt;  // what the controller holds
};
void PrintTo(const LeseFall& f, std::ostream* os) { *os << f.name; }

class StatusReadTest : public StatusTest, public ::testing::WithParamInterface<LeseFall> {};

// A read that fails, or gives no 16-bit number, is reported and counts as 0: a code other
// than 0 is then written although it equals the one written last.
TEST_P(StatusReadTest, AFailedReadCountsAsZero) {
  const LeseFall& f = GetParam();
  world->controller->Set(instanz.VarZustand, f.inhalt);
  // In the row ReadFails the controller already holds 3. A read that worked would find no
  // difference, so the write expected below shows that the evaluation compared with 0.
  if (f.lesen_scheitert) world->faults.Fail(sim::Operation::kReadVar);
  instanz.Zustand = kZustandVerbunden;
  instanz.FehlerStatus = 1;
  station.Status = 3;
  alt.Status = 3;
  Auswerten();
  EXPECT_EQ(station.Status, 3);
  EXPECT_EQ(Recorded("var-write"),
            (std::vector<std::string>{"var-write " + instanz.VarZustand + " i16:3"}));
  ASSERT_EQ(world->errors->reports.size(), 1u);
  EXPECT_EQ(Prozedur(world->errors->reports[0]), "Quorvel.Timer_Timer.StatusAuswerten");

  // Code 0 against a failed read: no difference, no write.
  world->recorder.Clear();
  // The write above left 3 on the controller, which would now be readable. The row's content is
  // put back so that the second read fails like the first.
  world->controller->Set(instanz.VarZustand, f.inhalt);
  instanz.Zustand = kZustandStart;
  station.Status = 0;
  alt.Status = 0;
  Auswerten();
  EXPECT_EQ(Schreibzugriffe(), 0u);
}

// Three rows read without a fault and fail in the conversion to 16 bits instead: a text that is no
// number, 70000, which is above 32767, and an array.
INSTANTIATE_TEST_SUITE_P(
    Reads, StatusReadTest,
    ::testing::Values(LeseFall{"ReadFails", true, Wert::Integer(3)},
                      LeseFall{"NotANumber", false, Wert::Text("x")},
                      LeseFall{"BeyondSixteenBits", false, Wert::Long(70000)},
                      LeseFall{"AnArray", false, Wert::Feld(Wert::ElementTyp::Integer, 2)}),
    [](const ::testing::TestParamInfo<LeseFall>& info) { return info.param.name; });

// --- the status query ----------------------------------------------------------------------

struct AbfrageFall {
  const char* name;
  Wert antwort;
  std::int16_t fehler_status;  // afterwards; the one before is 1
  std::int16_t zustand;
  Flag ergebnis;
  std::int16_t zeile;  // error line number, 0 for none
  std::int16_t code;   // for the controller
};
void PrintTo(const AbfrageFall& f, std::ostream* os) { *os << f.name; }

class StatusQueryTest : public StatusTest, public ::testing::WithParamInterface<AbfrageFall> {};

TEST_P(StatusQueryTest, SetsStateErrorLineAndResult) {
  const AbfrageFall& f = GetParam();
  // Starting from a good status makes a failed query visible: it assigns nothing, so the 1 stays
  // while the state changes.
  instanz.FehlerStatus = 1;
  instanz.Zustand = kZustandVerbunden;
  world->server->SetErrorStatus(instanz.InstanzName, f.antwort);
  EXPECT_EQ(Abfrage(), f.ergebnis);
  EXPECT_EQ(instanz.FehlerStatus, f.fehler_status);
  EXPECT_EQ(instanz.Zustand, f.zustand);
  if (f.zeile == 0) {
    EXPECT_TRUE(instanz.FehlerZeileText.empty());
    EXPECT_TRUE(FehlerZeilenImLog().empty());
  } else {
    const std::string nr = std::to_string(f.zeile);
    EXPECT_EQ(instanz.FehlerZeileNummer, f.zeile);
    EXPECT_EQ(instanz.FehlerZeileText, "$$$@Vantrel.Status." + nr + "$$$");
    // The log has the text without its $$$ marks. Comparing the whole list also rules out a second
    // error line.
    EXPECT_EQ(FehlerZeilenImLog(),
              (std::vector<std::string>{"#" + nr + ": @Vantrel.Status." + nr}));
  }
  alt.Status = -1;
  Auswerten();
  EXPECT_EQ(Steuerung(), Wert::Integer(f.code));
  EXPECT_TRUE(world->errors->reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StatusQueryTest,
    ::testing::Values(
        AbfrageFall{"Good", Wert::Integer(1), 1, kZustandVerbunden, kWahr, 0, 3},
        AbfrageFall{"GoodAsText", Wert::Text(" 1 "), 1, kZustandVerbunden, kWahr, 0, 3},
        AbfrageFall{"GoodAsDouble", Wert::Double(1.0), 1, kZustandVerbunden, kWahr, 0, 3},
        AbfrageFall{"Zero", Wert::Integer(0), 0, kZustandStatusSchlecht, kFalsch, 50, 50},
        AbfrageFall{"EmptyCountsAsZero", Wert(), 0, kZustandStatusSchlecht, kFalsch, 50, 50},
        AbfrageFall{"Two", Wert::Integer(2), 2, kZustandStatusSchlecht, kFalsch, 52, 52},
        AbfrageFall{"Three", Wert::Long(3), 3, kZustandStatusSchlecht, kFalsch, 53, 53},
        AbfrageFall{"Four", Wert::Integer(4), 4, kZustandStatusSchlecht, kFalsch, 54, 54},
        AbfrageFall{"SevenHasNoLine", Wert::Integer(7), 7, kZustandStatusSchlecht, kFalsch, 0, 57},
        AbfrageFall{"NegativeHasNoLine", Wert::Integer(-1), -1, kZustandStatusSchlecht, kFalsch, 0,
                    49},
        // A failed query keeps the last status (1): only the line 20.
        AbfrageFall{"BeyondSixteenBitsFails", Wert::Long(40000), 1, kZustandAufbauFehler, kFalsch,
                    20, 4},
        AbfrageFall{"NotANumberFails", Wert::Text("busy"), 1, kZustandAufbauFehler, kFalsch, 20, 4},
        AbfrageFall{"AnArrayFails", Wert::Feld(Wert::ElementTyp::Integer, 1), 1,
                    kZustandAufbauFehler, kFalsch, 20, 4}),
    [](const ::testing::TestParamInfo<AbfrageFall>& info) { return info.param.name; });

TEST_F(StatusTest, FailedFirstQueryLogsLineFiftyThenTwenty) {
  // Right after a connection the status is still 0 from the start step.
  instanz.FehlerStatus = 0;
  instanz.Zustand = kZustandVerbunden;
  world->faults.Fail(sim::Operation::kErrorStatus);
  EXPECT_EQ(Abfrage(), kFalsch);
  EXPECT_EQ(instanz.FehlerStatus, 0);
  EXPECT_EQ(instanz.Zustand, kZustandAufbauFehler);
  EXPECT_EQ(instanz.FehlerZeileNummer, 20);
  EXPECT_EQ(FehlerZeilenImLog(),
            (std::vector<std::string>{"#50: @Vantrel.Status.50", "#20: @Vantrel.Status.20"}));
  Auswerten();
  // The state decides here, not the kept status: a failed query gives 4 and not 50.
  EXPECT_EQ(Steuerung(), Wert::Integer(4));
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(StatusTest, WithoutStatusObjectTheQueryFailsQuietly) {
  // Access through the empty pointer raises inside the query's own trap, which only notes the
  // failure, so the step goes on as if the server had not answered.
  instanz.ServerStatusObjekt.reset();
  instanz.FehlerStatus = 7;
  EXPECT_EQ(Abfrage(), kFalsch);
  EXPECT_EQ(instanz.FehlerStatus, 7);
  EXPECT_EQ(instanz.Zustand, kZustandAufbauFehler);
  EXPECT_EQ(instanz.FehlerZeileNummer, 20);
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(StatusTest, TheQueryAsksForTheInstanceByNameWithItsTimeOut) {
  // A second instance with a different answer: getting 3 and not 0 shows that the query went by
  // InstanzName.
  world->server->SetErrorStatus("M7_Quorvel_4", Wert::Integer(0));
  world->server->SetErrorStatus(instanz.InstanzName, Wert::Integer(3));
  EXPECT_EQ(Abfrage(), kFalsch);
  EXPECT_EQ(instanz.FehlerStatus, 3);
  EXPECT_EQ(instanz.InstanzName, "M7_Quorvel_3");
  EXPECT_EQ(instanz.TimerTimeOut, 3);
}

// The error lines are set after the query, under the reporting trap: a line that cannot be
// set is reported with the step's tag, and the state is set all the same.
TEST_F(StatusTest, AnErrorLineThatCannotBeSetIsReportedAndTheStepGoesOn) {
  struct Fall {
    const char* name;
    bool abfrage_scheitert;
    std::int16_t zustand;
    std::size_t meldungen;
  };
  for (const Fall& f : {Fall{"BadStatus", false, kZustandStatusSchlecht, 1},
                        Fall{"FailedQuery", true, kZustandAufbauFehler, 2}}) {
    SCOPED_TRACE(f.name);
    // Reports and the fault would carry over from the case before, so both are cleared first.
    world->errors->reports.clear();
    world->faults.Heal(sim::Operation::kErrorStatus);
    if (f.abfrage_scheitert) world->faults.Fail(sim::Operation::kErrorStatus);
    world->server->SetErrorStatus(instanz.InstanzName, Wert::Integer(0));
    instanz.FehlerStatus = 0;
    instanz.Zustand = kZustandVerbunden;
    instanz.Welt = nullptr;  // no clock: the time of day for the line cannot be had
    EXPECT_EQ(Abfrage(), kFalsch);
    // Put back before the checks, because an ASSERT that fails leaves the test at once.
    instanz.Welt = &platform;
    EXPECT_EQ(instanz.Zustand, f.zustand);
    ASSERT_EQ(world->errors->reports.size(), f.meldungen);
    for (const auto& r : world->errors->reports) {
      EXPECT_EQ(r.nummer, kFehlerObjektFehlt);
      EXPECT_EQ(Prozedur(r), "Quorvel.SchrittDaten");
    }
  }
}

}  // namespace
}  // namespace quorvel
