// Whole stations on a real mosquitto: the simulated controller and the MQTT server, with the
// manual clock driving the cycle and the adapter's inbox pumped on the test's thread, and an
// order system played by mosquitto_pub and mosquitto_sub.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/qvl.h"
#include "mqtt_server.h"
#include "station.h"
#include "test_broker.h"

namespace quorvel::mqtt {
namespace {

using sim::FormatWert;
using sim::ParseWert;
using testing::TestBroker;
using Uhr = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char kClient[] = "station-test";
const std::string kToPlc = "qt/item/M7_Quorvel_3\\Data_ToPlc";
const std::string kFromPlc = "qt/item/M7_Quorvel_3\\Data_FromPlc";
const std::string kStatus = "qt/status/M7_Quorvel_3";
const std::string kStatusVar = "Ch1.M7_T_qvl<.mM7_qvl_zustand>";
const std::string kDatazs = "Ch1.M7_T_qvl<.mM7_qvl_datazs>";
const std::string kDatazsauf = "Ch1.M7_T_qvl<.mM7_qvl_datazsauf>";
const std::string kDatavs = "Ch1.M7_T_qvl<.mM7_qvl_datavs>";
const std::string kDatavsauf = "Ch1.M7_T_qvl<.mM7_qvl_datavsauf>";

// Generous: it bounds a blocking call, it measures nothing.
constexpr milliseconds kSpielraum{1500};

// An order record of 40 Integer elements as the order system writes it: the given leading
// elements, zeros after them.
std::string Satz(const std::vector<int>& vorn, const char* typ = "i16") {
  std::string text = std::string("{\"type\":\"") + typ + "\",\"values\":[";
  for (int j = 0; j < 40; ++j) {
    if (j > 0) text += ",";
    text += std::to_string(j < static_cast<int>(vorn.size()) ? vorn[j] : 0);
  }
  return text + "]}";
}

// The world's pump and the adapter's: every turn the set-up gives runs both.
class BeidePumpen : public EventPump {
 public:
  BeidePumpen(std::shared_ptr<EventPump> welt, std::shared_ptr<EventPump> mqtt)
      : welt_(std::move(welt)), mqtt_(std::move(mqtt)) {}
  void DoEvents() override {
    welt_->DoEvents();
    mqtt_->DoEvents();
  }

 private:
  std::shared_ptr<EventPump> welt_, mqtt_;
};

class MqttStationTest : public quorvel::testing::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteIni(
        "[General]\nLogfileLevel=2\nTimerTimeOut=1\nTimerNewConnection=2\n"
        "TimerTestConnection=1\n");
    world->kit->AddText("en", "@Vantrel.Status.20", "Status query failed");
    const Wert leer = ParseWert("i16[40]:");
    world->controller->Set(kDatavs, leer);
    world->controller->Set(kDatazs, leer);
    world->controller->Set(kDatazsauf, ParseWert("i16:0"));
    world->controller->Set(kDatavsauf, ParseWert("i16:0"));
  }
  void TearDown() override {
    StationTest::TearDown();  // the control and its server objects first
    platform.server.reset();
    server.reset();
    broker.reset();
  }

  // Starts a broker of that kind and puts the station's server onto it.
  void AufBroker(TestBroker::Art art = TestBroker::Art::Offen,
                 const std::function<void(Settings&)>& aendern = {}) {
    broker = std::make_unique<TestBroker>(art);
    Settings s = broker->ClientSettings();
    s.client_id = kClient;
    if (aendern) aendern(s);
    server = std::make_shared<MqttServer>(s);
    platform.server = server;
    platform.pump = std::make_shared<BeidePumpen>(world->pump, server->Pump());
  }

  // What the order system keeps on the broker for the station: its status and a record for
  // each direction, all retained.
  void Auftragssystem(const std::string& status = "1") {
    broker->Publish(kStatus, status);
    broker->Publish(kToPlc, Satz({}));
    broker->Publish(kFromPlc, Satz({}));
  }

  // A connected station in its data step, everything handed over once.
  void Verbunden() {
    AufBroker();
    Auftragssystem();
    Init();
    Tick(3);
    ASSERT_EQ(I().Zustand, 1);
    ASSERT_EQ(I().Schritt, 30);
  }

  const InstanzDaten& I() { return control().Instanz(); }
  Wert Var(const std::string& name) { return world->controller->Get(name); }
  std::int16_t StatusCode() { return Var(kStatusVar).AlsInteger(); }

  // A second of the cycle, with the adapter's inbox drained like the world's.
  void Sekunde() {
    Tick();
    server->Pump()->DoEvents();
  }
  // Lets the broker's messages come in (the inbox drained, no tick) until `bedingung` holds.
  bool Bis(const std::function<bool()>& bedingung, milliseconds frist = milliseconds(3000)) {
    const auto ende = Uhr::now() + frist;
    for (;;) {
      server->Pump()->DoEvents();
      world->pump->RunPending();
      if (bedingung()) return true;
      if (Uhr::now() > ende) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  // Runs seconds of the cycle, a little real time apart, until `bedingung` holds.
  bool SekundenBis(const std::function<bool()>& bedingung,
                   milliseconds frist = milliseconds(6000)) {
    const auto ende = Uhr::now() + frist;
    while (Uhr::now() < ende) {
      Sekunde();
      if (bedingung()) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  // A second of the cycle that must not hold the thread longer than the time-out allows.
  milliseconds GemesseneSekunde() {
    const auto start = Uhr::now();
    Sekunde();
    return std::chrono::duration_cast<milliseconds>(Uhr::now() - start);
  }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<MqttServer> server;
};

TEST_F(MqttStationTest, ARecordPublishedByTheOrderSystemReachesTheControllerThroughNotify) {
  Verbunden();
  // The controller's counter is 16 bits: element 0 is the record's counter.
  broker->Publish(kToPlc, Satz({7, 0, 31, 4}));
  // No tick runs: only the notification can bring it.
  ASSERT_TRUE(Bis([&] { return Var(kDatazs) == ParseWert("i16[40]:7,0,31,4"); }))
      << FormatWert(Var(kDatazs));
  std::size_t notify = 0;
  for (const std::string& zeile : LogLines())
    notify += zeile.find("KMX_ObjDataAccess_Notify") != std::string::npos;
  EXPECT_GE(notify, 1u);
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(MqttStationTest, AControllerRecordReachesTheBrokerAsExactJson) {
  Verbunden();
  world->controller->Set(kDatavs, ParseWert("i16[40]:0,9,1,-2,300"));
  world->controller->Set(kDatavsauf, ParseWert("i16:9"));
  Sekunde();
  EXPECT_EQ(broker->Retained(kFromPlc), Satz({0, 9, 1, -2, 300}));
  EXPECT_EQ(I().AuftragVsAlt(1), 9.0);
  EXPECT_EQ(I().Zustand, 1);
}

TEST_F(MqttStationTest, TheOrderSystemsStatusShowsAsTheControllersStatusCode) {
  Verbunden();
  const std::pair<const char*, std::int16_t> faelle[] = {{"1", 3}, {"0", 50}, {"2", 52}, {"1", 3}};
  for (const auto& [status, code] : faelle) {
    broker->Publish(kStatus, status);
    EXPECT_TRUE(SekundenBis([&] { return StatusCode() == code; })) << "status " << status;
    EXPECT_EQ(I().FehlerStatus, std::stoi(status)) << status;
    if (code != 3) {
      EXPECT_EQ(I().FehlerZeileNummer, code) << status;
    }
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(MqttStationTest, TheStationIsLiveOnTheBrokerFromItsFirstStatusQueryToItsEnd) {
  Verbunden();
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "1");
  Flag ja = kWahr;
  control().Terminate(ja);
  qvl.reset();
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "0");
  EXPECT_EQ(broker->Retained("qt/host/" + std::string(kClient) + "/online"), "0");
  EXPECT_TRUE(broker->Log().find("Client " + std::string(kClient) + " disconnected.") !=
              std::string::npos)
      << "not a clean end:\n"
      << broker->Log();
}

// The broker dies and comes back on its port without what it held; the order system
// publishes again while the component's session still waits to reconnect.
TEST_F(MqttStationTest, AfterTheBrokerWasKilledAndRestartedDataFlowsAgainWithoutAReset) {
  AufBroker(TestBroker::Art::Offen, [](Settings& s) { s.backoff_min = milliseconds(2000); });
  Auftragssystem();
  Init();
  Tick(3);
  ASSERT_EQ(I().Zustand, 1);

  broker->Kill();
  ASSERT_TRUE(Bis([&] { return !server->Connected(); }));
  Sekunde();
  EXPECT_EQ(I().Zustand, 3);
  EXPECT_EQ(I().FehlerZeileNummer, 20);
  EXPECT_EQ(StatusCode(), 4);
  EXPECT_EQ(I().Verbunden, kWahr);

  // A controller record while the broker is gone: not handed over, so not marked as such.
  world->controller->Set(kDatavs, ParseWert("i16[40]:0,11,5"));
  world->controller->Set(kDatavsauf, ParseWert("i16:11"));
  for (int i = 0; i < 3; ++i) Sekunde();
  EXPECT_EQ(I().AuftragVsAlt(1), 0.0);
  EXPECT_NE(I().Zustand, 1);

  broker->Start();
  broker->Publish(kStatus, "1");
  broker->Publish(kFromPlc, Satz({}));
  broker->Publish(kToPlc, Satz({0, 12, 6}));
  EXPECT_FALSE(server->Connected()) << "the record should be published before the session is back";

  EXPECT_TRUE(SekundenBis(
      [&] { return Var(kDatazs) == ParseWert("i16[40]:0,12,6") && I().AuftragVsAlt(1) == 11.0; }));
  EXPECT_EQ(broker->Retained(kFromPlc), Satz({0, 11, 5}));
  EXPECT_EQ(I().Zustand, 1);
  EXPECT_EQ(StatusCode(), 3);
  EXPECT_EQ(I().Verbunden, kWahr);  // the same connection objects throughout
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(MqttStationTest, AStoppedBrokerFailsTheTransfersWithinTheTimeOutAndTheyResumeAfter) {
  Verbunden();
  broker->Pause();
  world->controller->Set(kDatavs, ParseWert("i16[40]:0,21,2"));
  world->controller->Set(kDatavsauf, ParseWert("i16:21"));
  // The write waits its time-out of 1 s for the acknowledgement, no longer.
  milliseconds dauer = GemesseneSekunde();
  EXPECT_LT(dauer, milliseconds(1000) + kSpielraum);
  EXPECT_GE(dauer, milliseconds(1000));
  EXPECT_EQ(I().Zustand, 5);
  EXPECT_EQ(StatusCode(), 5);
  EXPECT_EQ(I().AuftragVsAlt(1), 0.0);
  // The test wait, then the status query, which fails at once on a broker that left the
  // write unanswered.
  for (int i = 0; i < 4; ++i) {
    dauer = GemesseneSekunde();
    EXPECT_LT(dauer, milliseconds(1000) + kSpielraum) << "second " << i;
  }
  EXPECT_EQ(I().Zustand, 3);
  EXPECT_EQ(I().FehlerZeileNummer, 20);
  EXPECT_EQ(StatusCode(), 4);

  broker->Resume();
  EXPECT_TRUE(SekundenBis([&] { return I().Zustand == 1 && I().AuftragVsAlt(1) == 21.0; }));
  EXPECT_EQ(broker->Retained(kFromPlc), Satz({0, 21, 2}));
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(MqttStationTest, ABrokerRefusingThePasswordFailsTheAttemptQuietlyTheRightOneConnects) {
  const std::pair<const char*, std::int16_t> faelle[] = {{"not-the-password", 3},
                                                         {TestBroker::kPasswort, 1}};
  for (const auto& [passwort, zustand] : faelle) {
    qvl.reset();
    server.reset();
    const std::string p = passwort;
    AufBroker(TestBroker::Art::Passwort, [&](Settings& s) { s.password = p; });
    Auftragssystem();
    Init();
    Tick(2);  // the start step's tick makes the first attempt
    EXPECT_EQ(I().Zustand, zustand) << passwort;
    EXPECT_EQ(I().Verbunden, zustand == 1 ? kWahr : kFalsch) << passwort;
    if (zustand == 3) {
      EXPECT_EQ(I().FehlerZeileNummer, 4);
      EXPECT_EQ(StatusCode(), 4);
    }
    EXPECT_TRUE(world->errors->reports.empty()) << passwort;
  }
}

TEST_F(MqttStationTest, AStationConnectsOverTlsWithTheTestCa) {
  AufBroker(TestBroker::Art::Tls);
  Auftragssystem();
  Init();
  Tick(3);
  EXPECT_EQ(I().Zustand, 1);
  EXPECT_EQ(StatusCode(), 3);
  broker->Publish(kToPlc, Satz({5}));
  EXPECT_TRUE(Bis([&] { return Var(kDatazs) == ParseWert("i16[40]:5"); }));
}

TEST_F(MqttStationTest, AMalformedRecordFailsTheReadOnTheErrorLineAndNothingElse) {
  Verbunden();
  const std::string fehlerzeile =
      "$$$@VantRel.Status.5$$$ DataKMXtoPLC  Data M7_Quorvel_3\\Data_ToPlc 39";
  const std::pair<const char*, std::string> faelle[] = {
      {"no JSON", "{\"type\":\"i16\",\"values\":[0,"},
      {"texts", R"({"type":"i16","values":["0","1"]})"},
      {"out of range", Satz({0, 40000})},
      {"too short", R"({"type":"i16","values":[0,1]})"},
  };
  int zaehler = 30;
  for (const auto& [name, payload] : faelle) {
    broker->Publish(kToPlc, payload);
    EXPECT_TRUE(Bis([&] { return I().Zustand == 5; })) << name;
    EXPECT_EQ(I().FehlerZeileNummer, 5) << name;
    EXPECT_EQ(I().FehlerZeileText,
              fehlerzeile + (std::string(name) == "too short" ? " wrong dimension" : ""))
        << name;
    // A good record again: the station recovers at its next data step.
    broker->Publish(kToPlc, Satz({0, ++zaehler}));
    EXPECT_TRUE(SekundenBis([&] { return I().Zustand == 1; })) << name;
    EXPECT_EQ(Var(kDatazs), ParseWert("i16[40]:0," + std::to_string(zaehler))) << name;
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

}  // namespace
}  // namespace quorvel::mqtt
