/*
 * Drives the item notification through a whole simulated station: an announcement, delivered by
 * the event pump or called directly on the control, must end in the controller's record variable,
 * in trace lines alone, or in one error report. The cases bring the station to a link state first
 * and then remember the log length or the report count, so that only what the notification adds is
 * compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_fixture.h"

namespace quorvel {
namespace {

using testing::StationTest;
using namespace testing::m7;

// Element 1 carries the counter and elements 2 to 39 hold zaehler * 100 + j, so Satz(2) ends in
// 239 where Satz(1) ends in 139; element 0 is left as Feld made it.
Wert Satz(int zaehler) {
  Wert w = Wert::Feld(kInt, 40);
  for (int j = 2; j < 40; ++j) w.SetzeElement(j, Wert::Long(zaehler * 100 + j));
  w.SetzeElement(1, Wert::Long(zaehler));
  return w;
}

class NotifyTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    world->server->SetItem(kFromPlc, Wert::Feld(kInt, 40));
    world->server->SetItem(kToPlc, Satz(1));
    world->controller->Set(kDatavs, Wert::Feld(kInt, 40));
    world->controller->Set(kDatazs, Wert::Feld(kInt, 40));
    world->controller->Set(kDatazsauf, Wert::Integer(1));
    world->controller->Set(kDatavsauf, Wert::Integer(0));
  }
  // Starts the station at `level` and runs it until its first data tick has handed over all.
  void Verbinden(int level) {
    WriteIni("[General]\nTimerNewConnection=0\nLogfileLevel=" + std::to_string(level) + "\n");
    Init();
    // Ten ticks at most; AlleSenden must be off too, or the next transfer would begin with a
    // validation pass.
    for (int i = 0; i < 10 && !(control().Instanz().Zustand == kZustandVerbunden &&
                                control().Instanz().AlleSenden == kFalsch);
         ++i) {
      Tick();
    }
    ASSERT_EQ(control().Instanz().Zustand, kZustandVerbunden);
    ASSERT_EQ(control().Instanz().AlleSenden, kFalsch);
    ASSERT_TRUE(control().KMX_ObjDataAccess());
    world->recorder.Clear();
  }
  // The texts of the log's trace lines from line `ab` on.
  Strings Spuren(std::size_t ab = 0) const {
    Strings out;
    const Strings zeilen = LogLines();
    for (std::size_t i = ab; i < zeilen.size(); ++i) {
      // rfind at position 0 tests for the prefix; the text is what follows the last "; ", so a
      // text containing that separator would be cut.
      if (zeilen[i].rfind("T; ", 0) == 0)
        out.push_back(zeilen[i].substr(zeilen[i].rfind("; ") + 2));
    }
    return out;
  }
};

TEST_F(NotifyTest, AnnouncedRecordReachesTheController) {
  Verbinden(2);
  const std::size_t ab = LogLines().size();
  world->server->SetItem(kToPlc, Satz(2));
  ASSERT_EQ(world->server->Notify(kToPlc), 1);
  // Notify only queues the announcement; the handler runs here, from the pump.
  world->pump->RunPending();
  EXPECT_EQ(world->controller->Get(kDatazs), Satz(2));
  // Level 2 shows the notification but not the transfer's trace.
  EXPECT_EQ(Spuren(ab), Strings{"KMX_ObjDataAccess_Notify"});
  EXPECT_EQ(control().Instanz().Zustand, kZustandVerbunden);
}

// With a good link the trace gets as far as C, which shows the announced item, "#" and the
// channel's item; as they differ, no variable is touched.
TEST_F(NotifyTest, UnknownItemLeavesOnlyTraceLines) {
  Verbinden(3);
  const std::size_t ab = LogLines().size();
  control().KMX_ObjDataAccess_Notify("M7_Quorvel_3\\Other");
  EXPECT_EQ(Spuren(ab),
            (Strings{"KMX_ObjDataAccess_Notify", "DatenKMXtoPLC A:1", "DatenKMXtoPLC B:1",
                     "DatenKMXtoPLC C:M7_Quorvel_3\\Other#" + kToPlc}));
  EXPECT_TRUE(Recorded("var-").empty());
}

TEST_F(NotifyTest, NotificationWithoutAGoodLinkOnlyTraces) {
  WriteIni("[General]\nLogfileLevel=3\n");
  Init();
  // Read rather than fixed: the test only needs a state other than connected, and trace B must
  // show that number.
  const std::int16_t zustand = control().Instanz().Zustand;
  ASSERT_NE(zustand, kZustandVerbunden);
  const std::size_t ab = LogLines().size();
  world->recorder.Clear();
  control().KMX_ObjDataAccess_Notify("All");
  EXPECT_EQ(Spuren(ab), (Strings{"KMX_ObjDataAccess_Notify", "DatenKMXtoPLC A:1",
                                 "DatenKMXtoPLC B:" + std::to_string(zustand)}));
  EXPECT_TRUE(Recorded("var-").empty());
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(NotifyTest, TransferFailuresCarryTheHandlersTag) {
  Verbinden(2);
  world->server->SetItem(kToPlc, Satz(3));
  world->faults.Fail(sim::Operation::kWriteVar, kDatazs, true);
  const std::size_t vorher = world->errors->reports.size();
  control().KMX_ObjDataAccess_Notify("ALL");
  ASSERT_EQ(world->errors->reports.size(), vorher + 1);
  const std::string& text = world->errors->reports.back().text;
  EXPECT_EQ(text.substr(text.rfind("###") + 3),
            "Quorvel.KMX_ObjDataAccess_Notify.DatenKMXtoPLC DataKMXtoPLC  Data " + kToPlc + " 39");
}

}  // namespace
}  // namespace quorvel
