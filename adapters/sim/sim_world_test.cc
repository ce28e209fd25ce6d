/*
 * Drives the in-memory world through its public calls and checks three kinds of evidence: the
 * recorder's lines, the values read back and what handlers heard. Most tests share a fixture that
 * gives each one a world of its own, so line positions and counts start from nothing. Server
 * offers and the language change wait in the pump, so a test first expects silence, then runs the
 * pump and looks at what arrived. Kept references to variables and items are compared with
 * look-ups by name. The last test builds a panel alone, without a world.
 */
#include "sim_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/fehler.h"
#include "base/ole_time.h"
#include "exchange/variables.h"
#include "settings/m_global.h"

namespace quorvel::sim {
namespace {

class SimWorldTest : public ::testing::Test {
 protected:
  // A fresh process before the world registers itself as the process's outside world.
  struct FreshProcess {
    FreshProcess() { MGlobal::ResetForTesting(); }
    ~FreshProcess() { MGlobal::ResetForTesting(); }
  };
  // Members are built in the order declared and destroyed in reverse, so the reset runs before the
  // world registers itself and again after the world is gone. Declared after `world`, it would run
  // too late at the start and too early at the end.
  FreshProcess fresh;
  SimWorld world{"/tmp"};
};

// The recorder must show calls in the order made, so the objects are released in another order
// than they were created: handle, access, status. A recorder that sorted or grouped by object
// would fail the comparison.
TEST_F(SimWorldTest, ServerObjectsRecordCreationUseAndReleaseInOrder) {
  {
    auto handle = world.server->CreateServerHandle();
    auto status = world.server->CreateStatusAccess();
    status->Start();
    auto access = world.server->CreateDataAccess();
    access->OpenAccess();
    access->RegisterItem("A\\Data_ToPlc");
    std::string name = "A";
    std::int16_t t = 3;
    // Sets a status for "A" only. "B" below falls back to the default Integer 1, and the setting
    // itself leaves no line in the expected list.
    world.server->SetErrorStatus("A", Wert::Integer(52));
    EXPECT_EQ(status->ErrorStatus(name, t), Wert::Integer(52));
    std::string other = "B";
    EXPECT_EQ(status->ErrorStatus(other, t), Wert::Integer(1));
    access->UnregisterItem("A\\Data_ToPlc");
    handle.reset();
    access.reset();
    status.reset();
  }
  EXPECT_EQ(world.recorder.Lines(),
            (std::vector<std::string>{
                "server create ServerHandle", "server create StatusAccess", "server Start",
                "server create KMX_ObjDataAccess", "server OpenAccess",
                "server RegisterItem A\\Data_ToPlc", "server ErrorStatus A", "server ErrorStatus B",
                "server UnregisterItem A\\Data_ToPlc", "server release ServerHandle",
                "server release KMX_ObjDataAccess", "server release StatusAccess"}));
}

TEST_F(SimWorldTest, FaultSwitchesHoldForOneNameOrAllAndOnceOnlyWhenAsked) {
  auto access = world.server->CreateDataAccess();
  world.faults.Fail(sim::Operation::kReadItem, "X");
  EXPECT_THROW(access->ReadItem("X", 3), Fehler);
  EXPECT_THROW(access->ReadItem("X", 3), Fehler);
  EXPECT_NO_THROW(access->ReadItem("Y", 3));
  // Healing without a name also ends the switch that was set for "X" alone; the next read of "X"
  // depends on that.
  world.faults.Heal(sim::Operation::kReadItem);
  EXPECT_NO_THROW(access->ReadItem("X", 3));

  // An empty name matches any variable, and `once` is used up by the first matching call: the
  // write of 1 fails, the write of 2 goes through and is the value found.
  world.faults.Fail(sim::Operation::kWriteVar, "", true);
  EXPECT_THROW(world.controller->WriteVariable("V", Wert::Integer(1)), Fehler);
  EXPECT_NO_THROW(world.controller->WriteVariable("V", Wert::Integer(2)));
  EXPECT_EQ(world.controller->Get("V"), Wert::Integer(2));

  try {
    world.faults.Fail(sim::Operation::kOpen);
    access->OpenAccess();
    // Reached only if OpenAccess does not raise; without it a call that wrongly succeeded would
    // skip the catch block and its checks unnoticed.
    FAIL();
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer(), 1);
    EXPECT_EQ(f.Beschreibung(), "open failed");
    EXPECT_EQ(f.Quelle(), "quorvel-sim");
  }
  EXPECT_EQ(world.recorder.Lines().back(), "server OpenAccess failed");
  // Position 5 follows from one line per call, failed or not: creation is 0, the four reads are 1
  // to 4, the failed write is 5. A further recorded call placed above this one shifts the number.
  EXPECT_EQ(world.recorder.Lines()[5], "var-write V i16:1 failed");
}

TEST(FaultOperationTest, EveryOperationHasItsOwnNameAndOnlyItsNameFindsIt) {
  std::set<std::string> names;
  // Walks the enumerators by number from 0, which needs them to be consecutive and kErrorService
  // to stay the last one. An operation added behind it would not be visited.
  for (int i = 0; i <= static_cast<int>(Operation::kErrorService); ++i) {
    const auto op = static_cast<Operation>(i);
    const std::string name = OperationName(op);
    SCOPED_TRACE(name);
    // `insert` reports false in `second` when the name is already in the set, so two operations
    // sharing a name are caught here.
    EXPECT_TRUE(names.insert(name).second) << "named twice";
    EXPECT_EQ(OperationNamed(name), op);
  }
  // The words scripts write, at both ends of the list.
  EXPECT_EQ(OperationNamed("create-handle"), Operation::kCreateHandle);
  EXPECT_EQ(OperationNamed("read-var"), Operation::kReadVar);
  EXPECT_EQ(OperationNamed("error-service"), Operation::kErrorService);
  // Near misses: an empty name, an underscore for the hyphen, other capitals, a trailing blank and
  // an extra letter. The match has to be exact, with no trimming or case folding.
  for (const char* bad : {"", "?", "read_var", "Read-Var", "read-var ", "reads-var"}) {
    EXPECT_EQ(OperationNamed(bad), std::nullopt) << '"' << bad << '"';
  }
}

TEST_F(SimWorldTest, NotifyIsQueuedToThePumpAndDroppedForAReleasedObject) {
  auto access = world.server->CreateDataAccess();
  std::vector<std::string> seen;
  access->SetNotifyHandler([&](std::string item) { seen.push_back(item); });
  access->RegisterItem("M7_Quorvel_3\\Data_ToPlc");
  // The registration matches in spite of the different case, and the handler later gets the
  // spelling that was notified, not the one registered.
  EXPECT_EQ(world.server->Notify("m7_quorvel_3\\data_toplc"), 1);
  EXPECT_EQ(world.server->Notify("Other"), 0);
  EXPECT_TRUE(seen.empty()) << "never delivered from inside the server's call";
  world.pump->DoEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"m7_quorvel_3\\data_toplc"}));

  // Queues an offer while the object still lives and releases it before the turn. The queued event
  // must therefore cope with an object that is gone; `seen` stays at its one entry.
  world.server->NotifyAll("All");
  access.reset();
  world.pump->DoEvents();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SimWorldTest, NotifyReachesTheRegisteredObjectsInTheOrderOfTheirCreation) {
  std::vector<std::shared_ptr<DataAccess>> accesses;
  std::vector<std::string> seen;
  for (int n = 0; n < 5; ++n) {
    accesses.push_back(world.server->CreateDataAccess());
    accesses.back()->SetNotifyHandler(
        [&seen, n](std::string item) { seen.push_back(std::to_string(n) + " " + item); });
  }
  // Registered out of their order, one twice and in another case, one removed again.
  accesses[3]->RegisterItem("Rec");
  accesses[0]->RegisterItem("REC");
  accesses[4]->RegisterItem("rec");
  accesses[4]->RegisterItem("Rec");
  accesses[1]->RegisterItem("Rec");
  accesses[1]->UnregisterItem("rEC");
  accesses[2]->RegisterItem("Other");
  accesses[4].reset();
  // Of the five objects only 0 and 3 count: 1 unregistered, 2 holds another item and 4 is
  // released. Registration ran 3 before 0, yet delivery is by creation, so 0 comes first.
  EXPECT_EQ(world.server->Notify("rec"), 2);
  world.pump->DoEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"0 rec", "3 rec"}));

  // A new object is found after the older ones, whenever it registers.
  seen.clear();
  auto fresh = world.server->CreateDataAccess();
  fresh->SetNotifyHandler([&](std::string item) { seen.push_back("new " + item); });
  fresh->RegisterItem("Rec");
  // Object 1 registers again after the new one did and still hears before it, since its place in
  // the list comes from its creation and not from the moment of registering.
  accesses[1]->RegisterItem("Rec");
  EXPECT_EQ(world.server->Notify("REC"), 4);
  EXPECT_EQ(world.server->Notify("other"), 1);
  world.pump->DoEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"0 REC", "1 REC", "3 REC", "new REC", "2 other"}));

  // An item the server holds is announced by the name notified, as one it does not hold; an
  // object released before its turn hears nothing.
  seen.clear();
  // From here the server holds "REC" but not "rec", so the two calls below cover a held and an
  // unheld spelling of the same registration.
  world.server->SetItem("REC", Wert::Long(1));
  EXPECT_EQ(world.server->Notify("REC"), 4);
  EXPECT_EQ(world.server->Notify("rec"), 4);
  // Notify counts what it queues, not what is delivered: 4 + 4 events are waiting, and releasing
  // this object silences one of each, which leaves the six entries expected.
  fresh.reset();
  world.pump->DoEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"0 REC", "1 REC", "3 REC", "0 rec", "1 rec", "3 rec"}));
}

// An item notified by its place reaches the same objects, in the same order, as by its name:
// those registered in any case, each once, not those released or registered for another item.
TEST_F(SimWorldTest, NotifyByAnItemsPlaceReachesWhomNotifyByItsNameReaches) {
  std::vector<std::shared_ptr<DataAccess>> accesses;
  std::vector<std::string> seen;
  for (int n = 0; n < 4; ++n) {
    accesses.push_back(world.server->CreateDataAccess());
    accesses.back()->SetNotifyHandler(
        [&seen, n](std::string item) { seen.push_back(std::to_string(n) + " " + item); });
  }
  accesses[2]->RegisterItem("m1_quorvel_1\\data_toplc");
  accesses[0]->RegisterItem("M1_Quorvel_1\\Data_ToPlc");
  // A second registration by the same object in another case must not bring a second offer: the
  // count below is 2, for objects 0 and 2.
  accesses[0]->RegisterItem("M1_QUORVEL_1\\DATA_TOPLC");
  accesses[1]->RegisterItem("M1_Quorvel_2\\Data_ToPlc");
  accesses[3]->RegisterItem("M1_Quorvel_1\\Data_ToPlc");
  accesses[3].reset();
  SimServer::Place& place = world.server->PlaceOf("M1_Quorvel_1\\Data_ToPlc");
  world.server->SetItem(place, Wert::Long(7));
  EXPECT_EQ(world.server->Notify(place), 2);
  world.pump->DoEvents();
  // Copied before `seen` is cleared, so that the run by name can be compared with the run by
  // place.
  const std::vector<std::string> by_place = seen;
  seen.clear();
  EXPECT_EQ(world.server->Notify("M1_Quorvel_1\\Data_ToPlc"), 2);
  world.pump->DoEvents();
  EXPECT_EQ(by_place, seen);
  EXPECT_EQ(by_place,
            (std::vector<std::string>{"0 M1_Quorvel_1\\Data_ToPlc", "2 M1_Quorvel_1\\Data_ToPlc"}));
  // No one registered: no one hears it.
  EXPECT_EQ(world.server->Notify(world.server->PlaceOf("M1_Quorvel_3\\Data_ToPlc")), 0);
  seen.clear();
  world.pump->DoEvents();
  EXPECT_TRUE(seen.empty());
}

TEST_F(SimWorldTest, ATurnRunsOnlyTheEventsWaitingAtItsStart) {
  std::vector<int> run;
  // Turn numbers go in negated to tell them from the events in one list: {-1, 1} shows that the
  // callback ran before the first event.
  world.pump->on_turn = [&](int turn) { run.push_back(-turn); };
  world.pump->Post([&] {
    run.push_back(1);
    world.pump->Post([&] { run.push_back(2); });
  });
  world.pump->DoEvents();
  EXPECT_EQ(run, (std::vector<int>{-1, 1}));
  world.pump->DoEvents();
  EXPECT_EQ(run, (std::vector<int>{-1, 1, -2, 2}));
  EXPECT_EQ(world.pump->Turns(), 2);
}

TEST_F(SimWorldTest, OnceTheRunIsEndingARoundEndsAfterTheEventUnderWayAndTheRestWaitInOrder) {
  std::vector<int> run;
  bool ending = false;
  world.pump->ending = [&] { return ending; };
  // The round starts with events 1, 2 and 3. The first posts 4 and raises the flag, so 2 and 3 go
  // back ahead of 4 and the later turns run 2, then 3 and 4.
  world.pump->Post([&] {
    run.push_back(1);
    world.pump->Post([&] { run.push_back(4); });
    ending = true;
  });
  world.pump->Post([&] { run.push_back(2); });
  world.pump->Post([&] { run.push_back(3); });
  world.pump->DoEvents();
  EXPECT_EQ(run, (std::vector<int>{1}));
  // While it stays so each turn runs one event: the queue still drains.
  world.pump->DoEvents();
  EXPECT_EQ(run, (std::vector<int>{1, 2}));
  ending = false;
  world.pump->DoEvents();
  EXPECT_EQ(run, (std::vector<int>{1, 2, 3, 4})) << "the events left run before those posted since";
  EXPECT_TRUE(world.pump->Empty());

  // Events left in a queue that was empty wake a host that drains it on its own clock.
  int woken = 0;
  // Set only now, so the posts above are not counted. The queue is empty here, hence 5 wakes the
  // host and 6, which finds 5 waiting, does not.
  world.pump->on_post = [&] { ++woken; };
  ending = true;
  world.pump->Post([&] { run.push_back(5); });
  world.pump->Post([&] { run.push_back(6); });
  EXPECT_EQ(woken, 1);
  world.pump->DoEvents();
  EXPECT_EQ(run.back(), 5);
  // No event was posted during this turn; the second call comes from event 6 being put back into a
  // queue that the round had emptied. Without it a host that sleeps until woken would leave 6
  // waiting.
  EXPECT_EQ(woken, 2);
  EXPECT_FALSE(world.pump->Empty());
}

TEST_F(SimWorldTest, ARecorderThatKeepsNoLinesStillEchoesEach) {
  std::vector<std::string> heard;
  world.recorder.echo = [&](const std::string& line) { heard.push_back(line); };
  world.recorder.keep_lines = false;
  world.recorder.Record("a");
  EXPECT_TRUE(world.recorder.Lines().empty());
  // Keeping lines again does not bring back "a"; only lines recorded from now on are kept, while
  // the echo heard both.
  world.recorder.keep_lines = true;
  world.recorder.Record("b");
  EXPECT_EQ(world.recorder.Lines(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SimWorldTest, OnPostTellsOfEachEventThatComesToAnEmptyQueue) {
  int woken = 0;
  world.pump->on_post = [&] {
    ++woken;
    EXPECT_TRUE(world.pump->Empty()) << "told before the event is queued";
  };
  world.pump->Post([&] { world.pump->Post([] {}); });
  world.pump->Post([] {});
  EXPECT_EQ(woken, 1) << "the second event came to a queue that waited already";
  world.pump->DoEvents();  // runs both; the first posts a third to the emptied queue
  // The round takes its events out of the queue before it runs them. Were the second event still
  // queued while the first ran, the third post would find the queue occupied and the count would
  // stay at 1.
  EXPECT_EQ(woken, 2);
  world.pump->DoEvents();
  EXPECT_TRUE(world.pump->Empty());
  EXPECT_EQ(woken, 2);
}

TEST_F(SimWorldTest, LanguageKitTablesAndLanguageChange) {
  SimLanguageKit& kit = *world.kit;
  EXPECT_EQ(kit.CurrentLanguage(), Wert::Long(0));
  kit.AddText("en", "@k", "Start");
  // The second language is added without becoming current: the number stays 1 and "@k" still reads
  // "Start".
  kit.AddText("de", "@k", "Anfang");
  EXPECT_EQ(kit.CurrentLanguage(), Wert::Long(1));
  EXPECT_EQ(kit.GetText("@k"), "Start");
  EXPECT_EQ(kit.GetText("@unknown"), "@unknown");
  std::vector<std::int32_t> change;
  kit.on_change = [&](std::int32_t v) { change.push_back(v); };
  // The change is queued, so `on_change` hears nothing until the pump runs. It then gets 2, the
  // position of "de" in the order the languages were first named.
  kit.SetLanguage("de", *world.pump);
  EXPECT_TRUE(change.empty());
  world.pump->RunPending();
  EXPECT_EQ(change, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(kit.HeadingText("@k"), "Anfang");
  world.faults.Fail(sim::Operation::kLookup, "@k");
  EXPECT_THROW(kit.GetText("@k"), Fehler);
  // Two texts, one heading and the failed look-up make 4: a call counts even when the fault switch
  // makes it raise.
  EXPECT_EQ(kit.Lookups(), 4);
}

TEST_F(SimWorldTest, ErrorServiceAndControllerAreTheProcesssOwn) {
  MGlobal::MeldeFehler(13, "Type mismatch", "OX_Quorvel", "P");
  MGlobal::MeldeFehler(6, "Overflow", "OX_Quorvel", "Q");
  // ASSERT ends the test here when the count is wrong, as the next lines index both reports.
  ASSERT_EQ(world.errors->reports.size(), 2u);
  EXPECT_TRUE(world.errors->reports[0].neu);
  EXPECT_FALSE(world.errors->reports[1].neu);
  EXPECT_EQ(world.recorder.Lines()[0],
            "report 13 \"Type mismatch\" \"OX_Quorvel\" \"###U:### ###B:false### ###F:0###P\" "
            "true");
  // Written through the process-wide access and read from the world's own controller, which shows
  // that the two are the same object's values.
  Variablen().WriteVariable("V", Wert::Long(5));
  EXPECT_EQ(world.controller->Get("V"), Wert::Long(5));
}

TEST_F(SimWorldTest, ClockStartsAtTheDemoMomentAndStepsWholeSeconds) {
  EXPECT_EQ(LogDatumText(world.clock->Now()) + " " + ZeitText(world.clock->Now()),
            "05:03:2024 07:04:09");
  // A second is 1/86400 of a day, which a double cannot hold exactly. A whole day of single steps,
  // across midnight, would let an accumulated rounding error show as a wrong second in the text.
  for (int i = 0; i < 86400; ++i) world.clock->AdvanceSeconds(1);
  EXPECT_EQ(LogDatumText(world.clock->Now()) + " " + ZeitText(world.clock->Now()),
            "06:03:2024 07:04:09");
}

TEST_F(SimWorldTest, LauncherRunsForTheGivenWaitsAndRefusesMissingPrograms) {
  // Two waits report the viewer still running, the third reports it ended. The waits themselves
  // leave no line in the recorder.
  world.launcher->waits = 2;
  const auto h = world.launcher->Start({"viewer", "/tmp/a b.log"});
  EXPECT_FALSE(world.launcher->Wait(h, 100));
  EXPECT_FALSE(world.launcher->Wait(h, 100));
  EXPECT_TRUE(world.launcher->Wait(h, 100));
  world.launcher->missing.insert("viewer");
  // A program listed as missing yields -1 instead of a handle, and the attempt is still recorded,
  // marked as failed.
  EXPECT_EQ(world.launcher->Start({"viewer", "x"}), -1);
  EXPECT_EQ(world.recorder.Lines(),
            (std::vector<std::string>{"launch viewer /tmp/a b.log", "launch viewer x failed"}));
}

// What the server and the controller give back is what was written, element type, bounds and
// every element, for every kind of value.
TEST_F(SimWorldTest, ValuesReadBackAsTheyWereWrittenWhateverTheirForm) {
  // Only the first and last of the 40 elements are set, to the limits of 16 bits; the rest must
  // come back as the zeros they began as.
  Wert ganz = Wert::Feld(Wert::ElementTyp::Integer, 40);
  ganz.SetzeElement(0, Wert::Integer(-32768));
  ganz.SetzeElement(39, Wert::Integer(32767));
  Wert lang = Wert::Feld(Wert::ElementTyp::Long, 3);
  // Written as a difference because 2147483648 does not fit a 32-bit int, so the lowest value has
  // no plain int literal.
  lang.SetzeElement(1, Wert::Long(-2147483647 - 1));
  // 65543 is 65536 + 7: cut to 16 bits it would come back as 7.
  lang.SetzeElement(2, Wert::Long(65543));
  Wert zahlen = Wert::Feld(Wert::ElementTyp::Double, 2);
  zahlen.SetzeElement(0, Wert::Double(-0.5));
  zahlen.SetzeElement(1, Wert::Double(1e300));
  Wert texte = Wert::Feld(Wert::ElementTyp::Text, 2);
  texte.SetzeElement(1, Wert::Text("a b"));
  Wert gemischt = Wert::Feld(Wert::ElementTyp::Variant, 3);
  // The same number 5 as Integer and as Long: each element of a variant array has to keep its own
  // type, and the third is itself an array.
  gemischt.SetzeElement(0, Wert::Integer(5));
  gemischt.SetzeElement(1, Wert::Long(5));
  gemischt.SetzeElement(2, ganz);
  const struct {
    const char* name;
    Wert wert;
  } faelle[] = {
      {"Integer array, its bounds", ganz},
      {"Long array", lang},
      {"Double array", zahlen},
      {"text array", texte},
      {"variant array holding an array", gemischt},
      {"empty Long array", Wert::Feld(Wert::ElementTyp::Long, 0)},
      {"Integer", Wert::Integer(-3)},
      {"Long", Wert::Long(7)},
      {"Double", Wert::Double(2.25)},
      {"text", Wert::Text("x")},
      {"flag", Wert::Flag(true)},
      {"empty", Wert()},
  };
  auto zugriff = world.server->CreateDataAccess();
  // The names stay the same for every case, so each value replaces one of another kind or size;
  // anything left over from the earlier value would break the comparison.
  for (const auto& f : faelle) {
    world.controller->WriteVariable("V", f.wert);
    EXPECT_EQ(world.controller->Get("V"), f.wert) << f.name;
    EXPECT_EQ(world.controller->ReadVariable("V"), f.wert) << f.name;
    EXPECT_EQ(FormatWert(world.controller->Get("V")), FormatWert(f.wert)) << f.name;
    world.server->SetItem("I", f.wert);
    EXPECT_EQ(world.server->Item("I"), f.wert) << f.name;
    zugriff->WriteValueWithTimeout("J", 1, f.wert);
    EXPECT_EQ(zugriff->ReadItem("J", 1), f.wert) << f.name;
  }
  // A Long array of the same numbers is no Integer array.
  Wert als_long = Wert::Feld(Wert::ElementTyp::Long, 40);
  als_long.SetzeElement(0, Wert::Long(-32768));
  als_long.SetzeElement(39, Wert::Long(32767));
  world.server->SetItem("I", ganz);
  // Replaces an Integer array directly with a Long array of equal numbers. If the store took the
  // two for the same value and skipped the write, the old element type would remain.
  world.server->SetItem("I", als_long);
  EXPECT_EQ(world.server->Item("I"), als_long);
  EXPECT_EQ(world.server->Item("I").element_typ(), Wert::ElementTyp::Long);
}

// Changes counts the writes that changed a value, not every write: a reader that looks every
// second reads again only after one.
TEST_F(SimWorldTest, ChangesCountTheWritesThatChangedAValue) {
  EXPECT_EQ(world.controller->Changes("V"), 0u);
  EXPECT_EQ(world.server->ItemChanges("I"), 0u);
  Wert satz = Wert::Feld(Wert::ElementTyp::Long, 40);
  // An array of zeros is not the empty value an unset variable reads as, so this first write
  // counts as a change.
  world.controller->Set("V", satz);
  world.server->SetItem("I", satz);
  EXPECT_EQ(world.controller->Changes("V"), 1u);
  EXPECT_EQ(world.server->ItemChanges("I"), 1u);
  world.controller->WriteVariable("V", satz);
  world.server->CreateDataAccess()->WriteValueWithTimeout("I", 1, satz);
  EXPECT_EQ(world.controller->Changes("V"), 1u) << "the same value again";
  EXPECT_EQ(world.server->ItemChanges("I"), 1u) << "the same value again";
  // Only the last element differs, so a comparison that stopped short of the end would miss the
  // change.
  satz.SetzeElement(39, Wert::Long(1));
  world.controller->WriteVariable("V", satz);
  world.server->CreateDataAccess()->WriteValueWithTimeout("I", 1, satz);
  EXPECT_EQ(world.controller->Changes("V"), 2u);
  EXPECT_EQ(world.server->ItemChanges("I"), 2u);
  // The same numbers as another element type are another value.
  Wert integer = Wert::Feld(Wert::ElementTyp::Integer, 40);
  integer.SetzeElement(39, Wert::Integer(1));
  world.controller->Set("V", integer);
  EXPECT_EQ(world.controller->Changes("V"), 3u);
  EXPECT_EQ(world.controller->Changes("W"), 0u) << "another name";
}

// Objects released in any order leave the others in the order they were created, whose
// offers still reach them so.
TEST_F(SimWorldTest, ReleasedAccessesLeaveTheOthersInTheirOrder) {
  std::vector<std::shared_ptr<DataAccess>> z;
  for (int i = 0; i < 6; ++i) z.push_back(world.server->CreateDataAccess());
  z[4].reset();
  z[1].reset();
  EXPECT_EQ(world.server->Accesses().size(), 4u);
  std::vector<int> gehoert;
  // Lists just the objects still held, since 1 and 4 are null by now. Object 0 gets a handler and
  // is then released, so it must not be heard.
  for (int i : {0, 2, 3, 5})
    z[i]->SetNotifyHandler([&gehoert, i](const std::string&) { gehoert.push_back(i); });
  z[0].reset();
  EXPECT_EQ(world.server->Accesses().size(), 3u);
  EXPECT_EQ(world.server->NotifyAll("X"), 3);
  world.pump->DoEvents();
  EXPECT_EQ(gehoert, (std::vector<int>{2, 3, 5}));
  z.clear();
  EXPECT_TRUE(world.server->Accesses().empty());
}

// A caller that keeps a variable's or an item's place reads and writes the same value as by
// its name, with the same count of changes, and the place holds however many names come
// after it.
TEST_F(SimWorldTest, APlaceKeptIsTheNamedValueAndHoldsAsNamesAreAdded) {
  SimController::Place& v = world.controller->PlaceOf("V");
  SimServer::Place& i = world.server->PlaceOf("I");
  EXPECT_EQ(v.first, "V");
  EXPECT_EQ(i.first, "I");
  EXPECT_TRUE(world.controller->Get("V").IstLeer()) << "a place made reads as unknown";
  EXPECT_EQ(SimController::Changes(v), 0u);
  EXPECT_EQ(SimServer::ItemChanges(i), 0u);
  Wert satz = Wert::Feld(Wert::ElementTyp::Long, 40);
  satz.SetzeElement(1, Wert::Long(7));
  world.controller->Set(v, satz);
  world.server->SetItem(i, satz);
  world.server->SetItem(i, satz);  // the same value again
  EXPECT_EQ(world.controller->Changes("V"), 1u);
  EXPECT_EQ(world.server->ItemChanges("I"), 1u);
  EXPECT_EQ(world.controller->Get("V"), satz);
  EXPECT_EQ(world.server->Item("I"), satz);
  // Many more names: the tables grow, the places stay.
  for (int n = 0; n < 5000; ++n) {
    world.controller->Set("V" + std::to_string(n), Wert::Long(n));
    world.server->SetItem("I" + std::to_string(n), Wert::Long(n));
  }
  EXPECT_EQ(&world.controller->PlaceOf("V"), &v);
  EXPECT_EQ(&world.server->PlaceOf("I"), &i);
  // Every name is still found with its own value after the growths; a name never set, or one
  // in another case, is unknown.
  int lost = 0;
  for (int n = 0; n < 5000; ++n) {
    const std::string name = "V" + std::to_string(n);
    if (world.controller->Get(name) != Wert::Long(n) || world.controller->Changes(name) != 1u ||
        world.controller->PlaceOf(name).first != name) {
      ++lost;
    }
    const std::string item = "I" + std::to_string(n);
    if (world.server->Item(item) != Wert::Long(n) || world.server->ItemChanges(item) != 1u ||
        world.server->PlaceOf(item).first != item) {
      ++lost;
    }
  }
  EXPECT_EQ(lost, 0);
  // The loop ended at 4999, so this is the first number not set. Names here are told apart by
  // case, unlike the registrations that Notify looks through.
  EXPECT_TRUE(world.controller->Get("V5000").IstLeer());
  EXPECT_TRUE(world.controller->Get("v1").IstLeer());
  EXPECT_EQ(world.controller->Changes("v1"), 0u);
  EXPECT_TRUE(world.server->Item("I5000").IstLeer());
  EXPECT_EQ(world.server->ItemChanges("i1"), 0u);
  world.controller->WriteVariable("V", Wert::Long(3));
  world.server->CreateDataAccess()->WriteValueWithTimeout("I", 1, Wert::Long(4));
  EXPECT_EQ(v.second.value, Wert::Long(3)) << "a write by name reaches the place";
  EXPECT_EQ(i.second.value, Wert::Long(4));
  // One change for the array, none for its repetition, one for the write by name: the kept
  // reference sees the same count as the name does.
  EXPECT_EQ(SimController::Changes(v), 2u);
  EXPECT_EQ(SimServer::ItemChanges(i), 2u);
}

// The panel's controls are made together, but each is a control of its own, and each held
// alone outlives the panel.
TEST(SimPanelTest, EachControlIsItsOwnAndOutlivesThePanel) {
  std::shared_ptr<SimLabel> komm;
  std::shared_ptr<SimButton> reset;
  {
    SimPanel panel;
    EXPECT_FALSE(panel.CommandReset->Enabled());
    EXPECT_TRUE(panel.CommandLogFile->Enabled());
    EXPECT_EQ(panel.CommandReset->Caption(), "Reset");
    EXPECT_EQ(panel.CommandLogFile->Caption(), "Log file");
    EXPECT_EQ(panel.CommandLevel->Caption(), "Command2");
    EXPECT_EQ(panel.Timer->Interval(), 1000);
    EXPECT_FALSE(panel.Timer->Enabled());
    // Each label gets a different text and two stay untouched, so two members pointing at the same
    // control would show up in the checks that follow.
    panel.KommText->SetTextOff("komm");
    panel.FehlerText->SetTextOff("fehler");
    panel.Überschrift->SetText("kopf");
    EXPECT_EQ(panel.KommText->TextOff(), "komm");
    EXPECT_EQ(panel.FehlerText->TextOff(), "fehler");
    EXPECT_EQ(panel.Überschrift->TextOff(), "kopf");
    EXPECT_EQ(panel.KommBeschriftung->TextOff(), "");
    EXPECT_EQ(panel.FehlerBeschriftung->TextOff(), "");
    panel.ShapeKomm->SetFillColor(kGruen);
    EXPECT_EQ(panel.ShapeKomm->FillColor(), kGruen);
    // Copying one pointer has to keep the shared allocation alive after the panel is gone; the
    // reads and the write below the block rely on it.
    komm = panel.KommText;
    reset = panel.CommandReset;
  }
  EXPECT_EQ(komm->TextOff(), "komm");
  komm->SetTextOff("later");
  EXPECT_EQ(komm->TextOff(), "later");
  EXPECT_FALSE(reset->Enabled());
}

}  // namespace
}  // namespace quorvel::sim
