/*
 * Checks creation, teardown and late calls of the control against a simulated station. A test
 * usually connects, clears the recorder, injects a fault where needed and then terminates or
 * destroys the control. The outcome is read from the recorded operations, whose order matters,
 * from the instance's fields and from the error reports.
 */
#include "model/qvl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "station.h"

namespace quorvel {
namespace {

using testing::StationTest;

class QvlTest : public StationTest {
 protected:
  // Runs the station until the connection stands (start step and first attempt).
  void Connect() {
    WriteIni("[General]\nTimerNewConnection=0\n");
    Init();
    // Init itself runs the first tick, and the third one runs both the start step and the first
    // attempt, so this goes one tick past the attempt.
    Tick(3);
    ASSERT_EQ(control().Instanz().Verbunden, kWahr);
  }
  const std::string kStatusVar = "Ch1.M7_T_qvl<.mM7_qvl_zustand>";
};

TEST_F(QvlTest, CreationSetsTheIdentifierAndLeavesTheTimerOff) {
  QVL& q = control();
  EXPECT_EQ(q.Instanz().Kennung, "Quorvel");
  EXPECT_EQ(q.Instanz().Schritt, 0);
  EXPECT_TRUE(q.Instanz().InstanzName.empty());
  EXPECT_FALSE(sim_panel.Timer->Enabled());
  EXPECT_EQ(q.AbsoluteHoehe(), 0);
  Flag f = kWahr;
  // Start and Refresh have empty bodies: Schritt stays 0 and nothing is recorded.
  q.Start(kWahr);
  q.Refresh(f);
  EXPECT_EQ(q.Instanz().Schritt, 0);
  EXPECT_TRUE(world->recorder.Lines().empty());
}

TEST_F(QvlTest, TerminateWithoutConnectionWritesZeroAndReleasesNothing) {
  Flag f = kWahr;
  control().Terminate(f);
  // Without Init no variable name is set, hence the two adjacent blanks. Verbunden is not kWahr,
  // so VerbindungFreigeben returns before touching the server.
  EXPECT_EQ(world->recorder.Lines(), (std::vector<std::string>{"var-write  i16:0"}));
  EXPECT_EQ(control().Instanz().Verbunden, kFalsch);
  EXPECT_EQ(control().Instanz().Beenden, kWahr);
}

TEST_F(QvlTest, TeardownUnregistersThenReleasesInOrderAndOnlyOnce) {
  Connect();
  world->recorder.Clear();
  Flag f = kWahr;
  control().Terminate(f);
  // Abbau has no guard against a repeat, so the status write comes again; the releases do not,
  // because the first call left Verbunden at kFalsch.
  control().Terminate(f);
  EXPECT_EQ(world->recorder.Lines(), (std::vector<std::string>{
                                         "var-write " + kStatusVar + " i16:0",
                                         "server UnregisterItem M7_Quorvel_3\\Data_ToPlc",
                                         "server release ServerHandle",
                                         "server release KMX_ObjDataAccess",
                                         "server release StatusAccess",
                                         "var-write " + kStatusVar + " i16:0",
                                     }));
  EXPECT_EQ(control().Instanz().Verbunden, kFalsch);
  EXPECT_FALSE(control().KMX_ObjDataAccess());
  EXPECT_FALSE(sim_panel.Timer->Enabled());
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(QvlTest, DestructionAfterTerminateWritesZeroAgain) {
  Connect();
  Flag f = kWahr;
  control().Terminate(f);
  world->recorder.Clear();
  // The destructor runs Abbau a second time. Verbunden is already kFalsch, which leaves the status
  // write as the only recorded step.
  qvl.reset();
  EXPECT_EQ(world->recorder.Lines(),
            (std::vector<std::string>{"var-write " + kStatusVar + " i16:0"}));
}

TEST_F(QvlTest, AFailingUnregisterIsSkippedAndEveryObjectIsStillReleased) {
  Connect();
  world->faults.Fail(sim::Operation::kUnregister);
  world->recorder.Clear();
  Flag f = kWahr;
  control().Terminate(f);
  // Each release step is its own trapped statement, so the failed unregistration does not hold
  // back the handle, the data access or the status object: three releases.
  EXPECT_EQ(Recorded("server release").size(), 3u);
  EXPECT_EQ(Recorded("server UnregisterItem"),
            (std::vector<std::string>{"server UnregisterItem M7_Quorvel_3\\Data_ToPlc failed"}));
  EXPECT_TRUE(world->errors->reports.empty());
}

// Forwards to the simulated server; its data-access objects fail when their subscription is
// ended.
class UnsubscribeFails : public CommServer {
 public:
  explicit UnsubscribeFails(std::shared_ptr<CommServer> server) : server_(std::move(server)) {}
  std::shared_ptr<ServerHandle> CreateServerHandle() override {
    return server_->CreateServerHandle();
  }
  std::shared_ptr<StatusAccess> CreateStatusAccess() override {
    return server_->CreateStatusAccess();
  }
  std::shared_ptr<DataAccess> CreateDataAccess() override {
    // Every data access handed out is wrapped, so the control only ever sees the failing variant.
    return std::make_shared<Zugriff>(server_->CreateDataAccess());
  }

 private:
  class Zugriff : public DataAccess {
   public:
    explicit Zugriff(std::shared_ptr<DataAccess> d) : d_(std::move(d)) {}
    void OpenAccess() override { d_->OpenAccess(); }
    void RegisterItem(const std::string& item) override { d_->RegisterItem(item); }
    void UnregisterItem(const std::string& item) override { d_->UnregisterItem(item); }
    Wert ReadItem(const std::string& item, std::int16_t time_out) override {
      return d_->ReadItem(item, time_out);
    }
    void WriteValueWithTimeout(const std::string& item, std::int16_t time_out,
                               const Wert& value) override {
      d_->WriteValueWithTimeout(item, time_out, value);
    }
    void SetNotifyHandler(NotifyHandler handler) override {
      // An empty handler is how SetzeDatenzugriff ends a subscription, and only that raises. A
      // real handler is passed on, so connecting still works.
      if (!handler) Raise(kFehlerMethodeFehlt);
      d_->SetNotifyHandler(std::move(handler));
    }

   private:
    // Let go together with the wrapper, which lets the simulated object's release show up in the
    // record.
    std::shared_ptr<DataAccess> d_;
  };
  std::shared_ptr<CommServer> server_;
};

TEST_F(QvlTest, TeardownReleasesTheDataAccessEvenWhenEndingItsEventsFails) {
  // The control takes its platform by value, so the server has to be swapped before the control is
  // constructed.
  platform.server = std::make_shared<UnsubscribeFails>(platform.server);
  Connect();
  world->recorder.Clear();
  Flag f = kWahr;
  control().Terminate(f);
  // SetzeDatenzugriff empties the member before it calls SetNotifyHandler(nullptr). When that call
  // raises, unwinding drops the local pointer to the old object, and the trap moves on to the
  // status object.
  EXPECT_FALSE(control().KMX_ObjDataAccess());
  EXPECT_FALSE(control().Instanz().ServerObjekt);
  EXPECT_FALSE(control().Instanz().ServerStatusObjekt);
  EXPECT_EQ(
      Recorded("server release"),
      (std::vector<std::string>{"server release ServerHandle", "server release KMX_ObjDataAccess",
                                "server release StatusAccess"}));
}

TEST_F(QvlTest, AFailedStatusWriteEndsTheTeardownWithAReport) {
  Connect();
  world->faults.Fail(sim::Operation::kWriteVar);
  world->recorder.Clear();
  const std::size_t vorher = world->errors->reports.size();
  Flag f = kWahr;
  control().Terminate(f);
  EXPECT_TRUE(Recorded("server").empty());
  // The write is the last statement of Abbau's first trap; its failure makes Abbau return before
  // VerbindungFreigeben, so Verbunden stays kWahr and the objects stay held.
  EXPECT_EQ(control().Instanz().Verbunden, kWahr);
  ASSERT_EQ(world->errors->reports.size(), vorher + 1);
  const std::string& text = world->errors->reports.back().text;
  // The procedure tag follows the last "###" of the report text; adding 3 skips the marker itself.
  EXPECT_EQ(text.substr(text.rfind("###") + 3), "Quorvel.Terminate");
  // Destruction later runs the whole teardown again once the write works.
  world->faults.Heal(sim::Operation::kWriteVar);
  // Verbunden is still kWahr here, so the destructor's Abbau gets past the write and releases all
  // three objects.
  qvl.reset();
  EXPECT_EQ(Recorded("server release").size(), 3u);
}

TEST_F(QvlTest, LateCallsByDispatchId) {
  Init();
  std::vector<Wert> keine;
  EXPECT_EQ(control().Invoke(kDispIdAbsoluteHoehe, keine), Wert::Long(1140));
  std::vector<Wert> falsch = {Wert::Text("x")};
  // An unknown id raises inside Invoke's trap: the caller gets an empty Wert and the error arrives
  // as a report, not as an exception.
  EXPECT_EQ(control().Invoke(0x12345, falsch), Wert());
  ASSERT_FALSE(world->errors->reports.empty());
  EXPECT_EQ(world->errors->reports.back().nummer, 438);
  // Terminate ignores the flag's value, but Invoke raises if the argument is absent.
  std::vector<Wert> ende = {Wert::Flag(true)};
  control().Invoke(kDispIdTerminate, ende);
  EXPECT_EQ(control().Instanz().Beenden, kWahr);
}

// A host that calls late hands Init its arguments in one list; they are only read.
TEST_F(QvlTest, LateInitConfiguresTheStationFromItsArguments) {
  // Invoke accepts exactly four arguments for Init, in this order: number, machine, designation,
  // flag.
  const std::vector<Wert> args = {Wert::Integer(3), Wert::Integer(1), Wert::Text("M7"),
                                  Wert::Flag(true)};
  control().Invoke(kDispIdInit, args);
  EXPECT_EQ(control().Station().Nummer, 3);
  EXPECT_EQ(control().Station().AktuelleMaschine, 1);
  EXPECT_EQ(control().Station().MaschinenBezeichnung, "M7");
  EXPECT_EQ(control().Station().InitErfolgt, kWahr);
  EXPECT_EQ(args[2], Wert::Text("M7"));

  // The first argument that does not convert is the one reported; Init does not run.
  const std::size_t vorher = world->errors->reports.size();
  // 70000 exceeds the 16-bit maximum of 32767, so converting the first argument raises error 6 and
  // "x" is never looked at.
  control().Invoke(kDispIdInit,
                   {Wert::Long(70000), Wert::Text("x"), Wert::Text("M8"), Wert::Flag(true)});
  ASSERT_EQ(world->errors->reports.size(), vorher + 1);
  EXPECT_EQ(world->errors->reports.back().nummer, 6);
  // Still the number from the first call, since the conversion failed before Init was reached.
  EXPECT_EQ(control().Station().Nummer, 3);
}

}  // namespace
}  // namespace quorvel
