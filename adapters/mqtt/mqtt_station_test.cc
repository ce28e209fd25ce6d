// Whole stations on a real mosquitto: the simulated controller and the MQTT server, with the
// manual clock driving the cycle and the adapter's inbox pumped on the test's thread, and an
// order system played by mosquitto_pub and mosquitto_sub.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
constexpr milliseconds kLeeway{1500};

// An order record of 40 Integer elements as the order system writes it: the given leading
// elements, zeros after them.
std::string Record(const std::vector<int>& leading, const char* type = "i16") {
  std::string text = std::string("{\"type\":\"") + type + "\",\"values\":[";
  for (int j = 0; j < 40; ++j) {
    if (j > 0) text += ",";
    text += std::to_string(j < static_cast<int>(leading.size()) ? leading[j] : 0);
  }
  return text + "]}";
}

// The world's pump and the adapter's: every turn the set-up gives runs both.
class BothPumps : public EventPump {
 public:
  BothPumps(std::shared_ptr<EventPump> world_pump, std::shared_ptr<EventPump> mqtt)
      : world_pump_(std::move(world_pump)), mqtt_(std::move(mqtt)) {}
  void DoEvents() override {
    world_pump_->DoEvents();
    mqtt_->DoEvents();
  }

 private:
  std::shared_ptr<EventPump> world_pump_, mqtt_;
};

class MqttStationTest : public quorvel::testing::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteIni(
        "[General]\nLogfileLevel=2\nTimerTimeOut=1\nTimerNewConnection=2\n"
        "TimerTestConnection=1\n");
    world->kit->AddText("en", "@Vantrel.Status.20", "Status query failed");
    const Wert null_fd = ParseWert("i16[40]:");
    world->controller->Set(kDatavs, null_fd);
    world->controller->Set(kDatazs, null_fd);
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
  void OnBroker(TestBroker::Kind broker_kind = TestBroker::Kind::Open,
                const std::function<void(Settings&)>& change = {}) {
    broker = std::make_unique<TestBroker>(broker_kind);
    Settings s = broker->ClientSettings();
    s.host_id = "station-host";
    s.client_id = kClient;
    if (change) change(s);
    server = std::make_shared<MqttServer>(s);
    platform.server = server;
    platform.pump = std::make_shared<BothPumps>(world->pump, server->Pump());
  }

  // What the order system keeps on the broker for the station: its status and a record for
  // each direction, all retained.
  void OrderSystem(const std::string& status = "1") {
    broker->Publish(kStatus, status);
    broker->Publish(kToPlc, Record({}));
    broker->Publish(kFromPlc, Record({}));
  }

  // A connected station in its data step, everything handed over once.
  void ConnectedStation() {
    OnBroker();
    OrderSystem();
    Init();
    Tick(3);
    ASSERT_EQ(I().Zustand, 1);
    ASSERT_EQ(I().Schritt, 30);
  }

  const InstanzDaten& I() { return control().Instanz(); }
  Wert Var(const std::string& name) { return world->controller->Get(name); }
  std::int16_t StatusCode() { return Var(kStatusVar).AlsInteger(); }

  // A second of the cycle, with the adapter's inbox drained like the world's.
  void Second() {
    Tick();
    server->Pump()->DoEvents();
  }
  // Lets the broker's messages come in (the inbox drained, no tick) until `condition` holds.
  bool Until(const std::function<bool()>& condition, milliseconds deadline = milliseconds(3000)) {
    const auto end_at = Uhr::now() + deadline;
    for (;;) {
      server->Pump()->DoEvents();
      world->pump->RunPending();
      if (condition()) return true;
      if (Uhr::now() > end_at) return false;
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  // Runs seconds of the cycle, a little real time apart, until `condition` holds.
  bool SecondsUntil(const std::function<bool()>& condition,
                    milliseconds deadline = milliseconds(6000)) {
    const auto end_at = Uhr::now() + deadline;
    while (Uhr::now() < end_at) {
      Second();
      if (condition()) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  // A second of the cycle that must not hold the thread longer than the time-out allows.
  milliseconds TimedSecond() {
    const auto start = Uhr::now();
    Second();
    return std::chrono::duration_cast<milliseconds>(Uhr::now() - start);
  }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<MqttServer> server;
};

TEST_F(MqttStationTest, ARecordPublishedByTheOrderSystemReachesTheControllerThroughNotify) {
  ConnectedStation();
  // The controller's counter is 16 bits: element 0 is the record's counter.
  broker->Publish(kToPlc, Record({7, 0, 31, 4}));
  // No tick runs: only the notification can bring it.
  ASSERT_TRUE(Until([&] { return Var(kDatazs) == ParseWert("i16[40]:7,0,31,4"); }))
      << FormatWert(Var(kDatazs));
  std::size_t notify = 0;
  for (const std::string& line : LogLines())
    notify += line.find("KMX_ObjDataAccess_Notify") != std::string::npos;
  EXPECT_GE(notify, 1u);
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(MqttStationTest, AControllerRecordReachesTheBrokerAsExactJson) {
  ConnectedStation();
  world->controller->Set(kDatavs, ParseWert("i16[40]:0,9,1,-2,300"));
  world->controller->Set(kDatavsauf, ParseWert("i16:9"));
  Second();
  EXPECT_EQ(broker->Retained(kFromPlc), Record({0, 9, 1, -2, 300}));
  EXPECT_EQ(I().AuftragVsAlt(1), 9.0);
  EXPECT_EQ(I().Zustand, 1);
}

// The result goes out in the type of the order system's Data_FromPlc template, whatever the
// controller's array holds (here 32-bit values, as the host's simulated controller has).
TEST_F(MqttStationTest, AResultGoesOutInTheTypeOfTheTemplate) {
  for (const char* type : {"i16", "f64", "i32"}) {
    qvl.reset();
    server.reset();
    OnBroker();
    OrderSystem();
    broker->Publish(kFromPlc, Record({}, type));
    world->controller->Set(kDatavsauf, ParseWert("i16:0"));
    Init();
    Tick(3);
    ASSERT_EQ(I().Zustand, 1) << type;
    world->controller->Set(kDatavs, ParseWert("i32[40]:0,9,1,-2,300"));
    world->controller->Set(kDatavsauf, ParseWert("i16:9"));
    Second();
    const std::string want =
        std::string(type) == "f64"
            ? R"({"type":"f64","values":[0.0,9.0,1.0,-2.0,300.0)"
            : std::string("{\"type\":\"") + type + "\",\"values\":[0,9,1,-2,300";
    EXPECT_EQ(broker->Retained(kFromPlc).substr(0, want.size()), want) << type;
  }
}

TEST_F(MqttStationTest, TheOrderSystemsStatusShowsAsTheControllersStatusCode) {
  ConnectedStation();
  const std::pair<const char*, std::int16_t> cases[] = {{"1", 3}, {"0", 50}, {"2", 52}, {"1", 3}};
  for (const auto& [status, code] : cases) {
    broker->Publish(kStatus, status);
    EXPECT_TRUE(SecondsUntil([&] { return StatusCode() == code; })) << "status " << status;
    EXPECT_EQ(I().FehlerStatus, std::stoi(status)) << status;
    if (code != 3) {
      EXPECT_EQ(I().FehlerZeileNummer, code) << status;
    }
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

// 50 + status is what the controller receives: a status beyond that is a failed query (4),
// never a good code left standing in the controller.
TEST_F(MqttStationTest, AStatusTheControllerCannotBeToldIsAFailedQuery) {
  ConnectedStation();
  const std::pair<const char*, std::int16_t> cases[] = {
      {"32767", 4}, {"1", 3}, {"32717", 32767}, {"70000", 4}};
  for (const auto& [status, code] : cases) {
    broker->Publish(kStatus, status);
    EXPECT_TRUE(SecondsUntil([&] { return StatusCode() == code; }))
        << "status " << status << ": " << StatusCode();
    if (code == 4) {
      EXPECT_EQ(I().Zustand, 3) << status;
      EXPECT_EQ(I().FehlerZeileNummer, 20) << status;
    }
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

// Part of the order system publishes faster than the controller takes records over: every
// record that a newer one replaces before the controller has taken it over is reported, both
// those no read took (published faster than the station reads) and one written to the
// controller but overwritten there before the controller's counter showed it.
TEST_F(MqttStationTest, EveryRecordReplacedBeforeTheControllerTookItOverIsReported) {
  std::vector<std::string> reports;
  OnBroker(TestBroker::Kind::Open, [&](Settings& s) {
    s.controller_counter = [this](const std::string& item) -> std::optional<Wert> {
      if (item != "M7_Quorvel_3\\Data_ToPlc") return std::nullopt;
      return Var(kDatazsauf);
    };
    s.superseded = [&](const std::string&, const std::string& text) { reports.push_back(text); };
  });
  OrderSystem();
  Init();
  Tick(3);
  ASSERT_EQ(I().Zustand, 1);

  // Fast: five records back to back, before the station's thread gets a turn.
  for (int counter = 41; counter <= 45; ++counter) broker->Publish(kToPlc, Record({counter}));
  ASSERT_TRUE(Until([&] { return Var(kDatazs) == ParseWert("i16[40]:45"); }));
  ASSERT_EQ(reports.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(reports[i].find("the record with counter " + std::to_string(41 + i) + ",0 on"),
              std::string::npos)
        << reports[i];
  }
  world->controller->Set(kDatazsauf, ParseWert("i16:45"));

  // Slow: a record written to the controller, which has not taken it over when the next comes.
  broker->Publish(kToPlc, Record({51}));
  ASSERT_TRUE(Until([&] { return Var(kDatazs) == ParseWert("i16[40]:51"); }));
  broker->Publish(kToPlc, Record({52}));
  ASSERT_TRUE(Until([&] { return Var(kDatazs) == ParseWert("i16[40]:52"); }));
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[4],
            "the record with counter 51,0 on M7_Quorvel_3\\Data_ToPlc was replaced before the "
            "controller took it over; it gets the record with counter 52,0");
  // Taken over before the next one: nothing to report.
  world->controller->Set(kDatazsauf, ParseWert("i16:52"));
  broker->Publish(kToPlc, Record({53}));
  ASSERT_TRUE(Until([&] { return Var(kDatazs) == ParseWert("i16[40]:53"); }));
  EXPECT_EQ(reports.size(), 5u);
  EXPECT_EQ(server->SupersededTotal(), 5u);
}

// A controller read in scans answers with a counter up to a scan old: a record it took over
// just before the next one reached it may still read as not taken over. Its fate is told
// only by a read that began after the next record reached the controller, once the
// controller no longer holds it.
TEST_F(MqttStationTest, OnAControllerReadInScansARecordIsJudgedOnlyByAReadAfterTheNextOne) {
  std::uint64_t reads = 0;
  std::vector<std::string> reports, undecided;
  int settle_asked = 0;
  OnBroker(TestBroker::Kind::Open, [&](Settings& s) {
    const auto var = [this](const std::string& name) {
      return [this, name](const std::string& item) -> std::optional<Wert> {
        if (item != "M7_Quorvel_3\\Data_ToPlc") return std::nullopt;
        return Var(name);
      };
    };
    s.controller_counter = var(kDatazsauf);
    s.controller_record = var(kDatazs);
    s.controller_reads = [&](const std::string&) -> std::optional<std::uint64_t> { return reads; };
    s.settle_later = [&] { ++settle_asked; };
    s.superseded = [&](const std::string&, const std::string& text) { reports.push_back(text); };
    s.undecided = [&](const std::string&, const std::string& text) { undecided.push_back(text); };
  });
  OrderSystem();
  Init();
  Tick(3);
  ASSERT_EQ(I().Zustand, 1);

  // At the next record's read the counter shows the record before; afterwards `after`.
  enum class After { kThisOne, kTheOneBefore, kTheNextOne };
  struct Row {
    const char* name;
    After after;
    bool next_held_back;  // the next record's write has not reached the controller at first
  };
  const Row rows[] = {
      {"taken over, the counter read before it showed", After::kThisOne, false},
      {"never taken over", After::kTheOneBefore, false},
      {"never taken over, the next record's write late", After::kTheOneBefore, true},
      {"the next one shown before a read could tell", After::kTheNextOne, false},
  };
  int before = 0;  // the record the controller took over last
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int record = before + 100, next = before + 101;
    const auto counter = [](int n) { return ParseWert("i16:" + std::to_string(n)); };
    broker->Publish(kToPlc, Record({record}));
    ASSERT_TRUE(Until([&] { return Var(kDatazs).Element(0).AlsInteger() == record; }));
    world->controller->Set(kDatazsauf, counter(before));
    reads += 2;
    EXPECT_FALSE(server->Settle());  // the record before, taken over: nothing to tell
    const std::size_t reported = reports.size(), open = undecided.size();

    broker->Publish(kToPlc, Record({next}));
    ASSERT_TRUE(Until([&] { return Var(kDatazs).Element(0).AlsInteger() == next; }));
    // The counter still shows the record before: not yet a verdict.
    EXPECT_TRUE(server->Settle());
    reads += 2;
    if (row.next_held_back) {
      const Wert arrived = Var(kDatazs);
      world->controller->Set(kDatazs, ParseWert("i16[40]:" + std::to_string(record)));
      EXPECT_TRUE(server->Settle()) << "the controller still holds the record";
      world->controller->Set(kDatazs, arrived);
    }
    const int shown = row.after == After::kThisOne        ? record
                      : row.after == After::kTheOneBefore ? before
                                                          : next;
    world->controller->Set(kDatazsauf, counter(shown));
    EXPECT_FALSE(server->Settle());
    const std::string about =
        "the record with counter " + std::to_string(record) + ",0 on M7_Quorvel_3\\Data_ToPlc ";
    if (row.after == After::kTheOneBefore) {
      ASSERT_EQ(reports.size(), reported + 1);
      EXPECT_EQ(reports.back(), about +
                                    "was replaced before the controller took it over; it gets "
                                    "the record with counter " +
                                    std::to_string(next) + ",0");
    } else {
      EXPECT_EQ(reports.size(), reported);
    }
    if (row.after == After::kTheNextOne) {
      ASSERT_EQ(undecided.size(), open + 1);
      EXPECT_EQ(undecided.back().rfind(about + "may have been replaced", 0), 0u)
          << undecided.back();
    } else {
      EXPECT_EQ(undecided.size(), open);
    }
    world->controller->Set(kDatazsauf, counter(next));
    before = next;
  }
  EXPECT_GT(settle_asked, 0);
  EXPECT_EQ(server->SupersededTotal(), 2u);
}

TEST_F(MqttStationTest, TheStationIsLiveOnTheBrokerFromItsFirstStatusQueryToItsEnd) {
  ConnectedStation();
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "1 station-host");
  Flag yes = kWahr;
  control().Terminate(yes);
  qvl.reset();
  EXPECT_EQ(broker->Retained("qt/station/M7_Quorvel_3/online"), "0 station-host");
  EXPECT_EQ(broker->Retained("qt/host/station-host/online"), "0 station-host");
  EXPECT_TRUE(broker->Log().find("Client " + std::string(kClient) + " disconnected.") !=
              std::string::npos)
      << "not a clean end:\n"
      << broker->Log();
}

// The broker dies and comes back on its port without what it held; the order system
// publishes again while the component's session still waits to reconnect.
TEST_F(MqttStationTest, AfterTheBrokerWasKilledAndRestartedDataFlowsAgainWithoutAReset) {
  OnBroker(TestBroker::Kind::Open, [](Settings& s) { s.backoff_min = milliseconds(2000); });
  OrderSystem();
  Init();
  Tick(3);
  ASSERT_EQ(I().Zustand, 1);

  broker->Kill();
  ASSERT_TRUE(Until([&] { return !server->Connected(); }));
  Second();
  EXPECT_EQ(I().Zustand, 3);
  EXPECT_EQ(I().FehlerZeileNummer, 20);
  EXPECT_EQ(StatusCode(), 4);
  EXPECT_EQ(I().Verbunden, kWahr);

  // A controller record while the broker is gone: not handed over, so not marked as such.
  world->controller->Set(kDatavs, ParseWert("i16[40]:0,11,5"));
  world->controller->Set(kDatavsauf, ParseWert("i16:11"));
  for (int i = 0; i < 3; ++i) Second();
  EXPECT_EQ(I().AuftragVsAlt(1), 0.0);
  EXPECT_NE(I().Zustand, 1);

  broker->Start();
  broker->Publish(kStatus, "1");
  broker->Publish(kFromPlc, Record({}));
  broker->Publish(kToPlc, Record({0, 12, 6}));
  EXPECT_FALSE(server->Connected()) << "the record should be published before the session is back";

  EXPECT_TRUE(SecondsUntil(
      [&] { return Var(kDatazs) == ParseWert("i16[40]:0,12,6") && I().AuftragVsAlt(1) == 11.0; }));
  EXPECT_EQ(broker->Retained(kFromPlc), Record({0, 11, 5}));
  EXPECT_EQ(I().Zustand, 1);
  EXPECT_EQ(StatusCode(), 3);
  EXPECT_EQ(I().Verbunden, kWahr);  // the same connection objects throughout
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(MqttStationTest, AStoppedBrokerFailsTheTransfersWithinTheTimeOutAndTheyResumeAfter) {
  ConnectedStation();
  broker->Pause();
  world->controller->Set(kDatavs, ParseWert("i16[40]:0,21,2"));
  world->controller->Set(kDatavsauf, ParseWert("i16:21"));
  // The write waits its time-out of 1 s for the acknowledgement, no longer.
  milliseconds took = TimedSecond();
  EXPECT_LT(took, milliseconds(1000) + kLeeway);
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_EQ(I().Zustand, 5);
  EXPECT_EQ(StatusCode(), 5);
  EXPECT_EQ(I().AuftragVsAlt(1), 0.0);
  // The test wait, then the status query, which fails at once on a broker that left the
  // write unanswered.
  for (int i = 0; i < 4; ++i) {
    took = TimedSecond();
    EXPECT_LT(took, milliseconds(1000) + kLeeway) << "second " << i;
  }
  EXPECT_EQ(I().Zustand, 3);
  EXPECT_EQ(I().FehlerZeileNummer, 20);
  EXPECT_EQ(StatusCode(), 4);

  broker->Resume();
  EXPECT_TRUE(SecondsUntil([&] { return I().Zustand == 1 && I().AuftragVsAlt(1) == 21.0; }));
  EXPECT_EQ(broker->Retained(kFromPlc), Record({0, 21, 2}));
  EXPECT_TRUE(world->errors->reports.empty());
}

TEST_F(MqttStationTest, ABrokerRefusingThePasswordFailsTheAttemptQuietlyTheRightOneConnects) {
  const std::pair<const char*, std::int16_t> cases[] = {{"not-the-password", 3},
                                                        {TestBroker::kPassword, 1}};
  for (const auto& [password, state] : cases) {
    qvl.reset();
    server.reset();
    const std::string p = password;
    OnBroker(TestBroker::Kind::Password, [&](Settings& s) { s.password = p; });
    OrderSystem();
    Init();
    Tick(2);  // the start step's tick makes the first attempt
    EXPECT_EQ(I().Zustand, state) << password;
    EXPECT_EQ(I().Verbunden, state == 1 ? kWahr : kFalsch) << password;
    if (state == 3) {
      EXPECT_EQ(I().FehlerZeileNummer, 4);
      EXPECT_EQ(StatusCode(), 4);
    }
    EXPECT_TRUE(world->errors->reports.empty()) << password;
  }
}

TEST_F(MqttStationTest, AStationConnectsOverTlsWithTheTestCa) {
  OnBroker(TestBroker::Kind::Tls);
  OrderSystem();
  Init();
  Tick(3);
  EXPECT_EQ(I().Zustand, 1);
  EXPECT_EQ(StatusCode(), 3);
  broker->Publish(kToPlc, Record({5}));
  EXPECT_TRUE(Until([&] { return Var(kDatazs) == ParseWert("i16[40]:5"); }));
}

// The error line names the transfer; the host learns the cause from the adapter.
TEST_F(MqttStationTest, AMalformedRecordFailsTheReadOnTheErrorLineAndTheHostLearnsWhy) {
  std::vector<std::pair<std::string, std::string>> failures;
  OnBroker(TestBroker::Kind::Open, [&](Settings& s) {
    s.call_failed = [&](const std::string& instance, const std::string& text) {
      failures.emplace_back(instance, text);
    };
  });
  OrderSystem();
  Init();
  Tick(3);
  ASSERT_EQ(I().Zustand, 1);
  const std::string error_line =
      "$$$@VantRel.Status.5$$$ DataKMXtoPLC  Data M7_Quorvel_3\\Data_ToPlc 39";
  struct Row {
    const char* name;
    std::string payload;
    const char* cause;  // empty: none from the adapter (the component's own size check)
  };
  const Row rows[] = {
      {"no JSON", "{\"type\":\"i16\",\"values\":[0,",
       "the payload is no JSON (syntax error at byte 27: unexpected end of input"},
      {"texts", R"({"type":"i16","values":["0","1"]})",
       "element 0 of the values is no number: \"0\""},
      {"out of range", Record({0, 40000}),
       "element 1 of the values is out of range for i16: 40000"},
      {"a long text element", R"({"type":"i16","values":[")" + std::string(5000, 'x') + R"("]})",
       "element 0 of the values is no number: \"xxxx"},
      {"too short", R"({"type":"i16","values":[0,1]})", ""},
  };
  int counter = 30;
  for (const Row& row : rows) {
    failures.clear();
    broker->Publish(kToPlc, row.payload);
    EXPECT_TRUE(Until([&] { return I().Zustand == 5; })) << row.name;
    EXPECT_EQ(I().FehlerZeileNummer, 5) << row.name;
    EXPECT_EQ(I().FehlerZeileText, error_line + (*row.cause == 0 ? " wrong dimension" : ""))
        << row.name;
    if (*row.cause != 0) {
      ASSERT_EQ(failures.size(), 1u) << row.name;
      EXPECT_EQ(failures[0].first, "M7_Quorvel_3");
      const std::string& text = failures[0].second;
      EXPECT_EQ(text.rfind("qt/item/M7_Quorvel_3\\Data_ToPlc on broker 127.0.0.1:", 0), 0u) << text;
      EXPECT_NE(text.find(row.cause), std::string::npos) << row.name << ": " << text;
      EXPECT_LE(text.size(), 300u) << row.name;
    } else {
      EXPECT_TRUE(failures.empty()) << row.name;
    }
    // A good record again: the station recovers at its next data step.
    broker->Publish(kToPlc, Record({0, ++counter}));
    EXPECT_TRUE(SecondsUntil([&] { return I().Zustand == 1; })) << row.name;
    EXPECT_EQ(Var(kDatazs), ParseWert("i16[40]:0," + std::to_string(counter))) << row.name;
  }
  EXPECT_TRUE(world->errors->reports.empty());
}

// Five stations whose order system has not published their Data_FromPlc template, beside a
// healthy one, all on one host and one session, with a time-out of 10 s: the broker's answer
// to each subscription shows what it holds, so a missing template fails its read at once and
// no station's tick waits for it.
TEST_F(MqttStationTest, StationsLackingTheirTemplateDelayNoTickAndTheHealthyOneRunsOnTime) {
  WriteIni(
      "[General]\nLogfileLevel=0\nTimerTimeOut=10\nTimerNewConnection=2\n"
      "TimerTestConnection=1\n");
  OnBroker();
  OrderSystem();
  struct Sick {
    sim::SimPanel panel;
    std::unique_ptr<QVL> qvl;
  };
  std::vector<std::unique_ptr<Sick>> sick;
  for (std::int16_t n = 4; n <= 8; ++n) {
    broker->Publish("qt/status/M7_Quorvel_" + std::to_string(n), "1");
    auto s = std::make_unique<Sick>();
    s->qvl = std::make_unique<QVL>(platform, s->panel.AsPanel(world->kit));
    s->qvl->Init(n, 1, "M7", kWahr);
    sick.push_back(std::move(s));
  }
  Init();
  milliseconds slowest{0};
  const auto round = [&] {
    world->clock->AdvanceSeconds(1);
    for (auto& s : sick) {
      const auto start = Uhr::now();
      if (s->panel.Timer->Enabled()) s->qvl->Timer_Timer();
      slowest = std::max(slowest, std::chrono::duration_cast<milliseconds>(Uhr::now() - start));
    }
    const auto start = Uhr::now();
    if (sim_panel.Timer->Enabled()) qvl->Timer_Timer();
    slowest = std::max(slowest, std::chrono::duration_cast<milliseconds>(Uhr::now() - start));
    world->pump->RunPending();
    server->Pump()->DoEvents();
  };
  for (int i = 0; i < 6; ++i) round();
  EXPECT_EQ(I().Zustand, 1);
  for (auto& s : sick) {
    EXPECT_EQ(s->qvl->Instanz().Zustand, 5);
    EXPECT_EQ(s->qvl->Instanz().FehlerZeileNummer, 5);
  }
  // The healthy station hands a controller record over in the round it appears.
  world->controller->Set(kDatavs, ParseWert("i16[40]:0,31,4"));
  world->controller->Set(kDatavsauf, ParseWert("i16:31"));
  round();
  EXPECT_EQ(I().AuftragVsAlt(1), 31.0);
  EXPECT_EQ(broker->Retained(kFromPlc), Record({0, 31, 4}));
  EXPECT_LT(slowest, milliseconds(100));
  for (auto& s : sick) {
    Flag yes = kWahr;
    s->qvl->Terminate(yes);
  }
}

}  // namespace
}  // namespace quorvel::mqtt
