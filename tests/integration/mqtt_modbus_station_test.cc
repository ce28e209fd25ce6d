// A whole station with both of its peers real: the server on a mosquitto through the MQTT
// adapter, the controller a pymodbus PLC through the Modbus access. An order system is played
// by mosquitto_pub and mosquitto_sub, the PLC's program by a bare libmodbus client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/namen.h"
#include "exchange/variables.h"
#include "layout.h"
#include "modbus_access.h"
#include "model/qvl.h"
#include "mqtt_server.h"
#include "plc_process.h"
#include "station.h"
#include "test_broker.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using modbus::testing::Int32Registers;
using modbus::testing::PlcKind;
using modbus::testing::PlcProcess;
using modbus::testing::RawClient;
using mqtt::testing::TestBroker;
using Clock = std::chrono::steady_clock;

const StationsNamen kNamen = NamenDerStation("M7", 3);
const std::string kToPlc = "qt/item/" + kNamen.Kanal.ItemToPlc;
const std::string kFromPlc = "qt/item/" + kNamen.Kanal.ItemFromPlc;
const std::string kStatus = "qt/status/" + kNamen.InstanzName;

// The default layout from register 1000: the status (int16), the counters (int32) and the
// arrays of 40 int32, high word first.
constexpr int kBase = 1000;
constexpr int kZustand = kBase, kDatavsauf = kBase + 4, kDatazs = kBase + 10, kDatavs = kBase + 100;

// 40 elements: the given leading ones, zeros after them.
std::vector<std::int32_t> Record(const std::vector<std::int32_t>& head) {
  std::vector<std::int32_t> v = head;
  v.resize(40, 0);
  return v;
}

// A record as the order system's JSON carries it, typed `type`.
std::string Json(const char* type, const std::vector<std::int32_t>& v) {
  std::string text = std::string("{\"type\":\"") + type + "\",\"values\":[";
  for (std::size_t j = 0; j < v.size(); ++j) text += (j > 0 ? "," : "") + std::to_string(v[j]);
  return text + "]}";
}

// The registers of int32 values, high word first.
std::vector<std::uint16_t> Registers(const std::vector<std::int32_t>& v) {
  std::vector<std::uint16_t> out;
  for (std::int32_t x : v) {
    for (std::uint16_t word : Int32Registers(x)) out.push_back(word);
  }
  return out;
}

// The world's pump and the MQTT adapter's: every turn the set-up gives runs both.
class BothPumps : public EventPump {
 public:
  BothPumps(std::shared_ptr<EventPump> world, std::shared_ptr<EventPump> mqtt)
      : world_(std::move(world)), mqtt_(std::move(mqtt)) {}
  void DoEvents() override {
    world_->DoEvents();
    mqtt_->DoEvents();
  }

 private:
  std::shared_ptr<EventPump> world_, mqtt_;
};

// The variable access as the host has it, its writes of the record for the PLC counted.
class CountingAccess : public VariableAccess {
 public:
  explicit CountingAccess(std::shared_ptr<VariableAccess> inner) : inner_(std::move(inner)) {}
  Wert ReadVariable(const std::string& name) override { return inner_->ReadVariable(name); }
  Wert WriteVariable(const std::string& name, const Wert& value) override {
    if (name == kNamen.Kanal.VarDatazs) ++record_writes;
    return inner_->WriteVariable(name, value);
  }
  int record_writes = 0;

 private:
  std::shared_ptr<VariableAccess> inner_;
};

class MqttModbusStationTest : public testing::StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    WriteIni(
        "[General]\nLogfileLevel=2\nTimerTimeOut=1\nTimerNewConnection=2\nTimerTestConnection=1\n");

    broker = std::make_unique<TestBroker>();
    mqtt::Settings settings = broker->ClientSettings();
    settings.client_id = "mqtt-modbus-station-test";
    server = std::make_shared<mqtt::MqttServer>(settings);
    platform.server = server;
    platform.pump = std::make_shared<BothPumps>(world->pump, server->Pump());

    plc = std::make_unique<PlcProcess>(modbus::testing::PlcOptions{.kind = PlcKind::kPymodbus});
    const auto symbols = dir / "symbols.ini";
    std::ofstream(symbols) << modbus::DefaultSymbolFile(
        {{kNamen.VarZustand, kNamen.Kanal.VarDatazsauf, kNamen.Kanal.VarDatavsauf,
          kNamen.Kanal.VarDatazs, kNamen.Kanal.VarDatavs}},
        kBase);
    const VariableAccessFactory modbus_access =
        modbus::MakeVariableAccessFactory({plc->endpoint(), symbols, modbus::Timeouts{}, 20ms});
    SetVariableAccessFactory([this, modbus_access] {
      access = std::make_shared<CountingAccess>(modbus_access());
      return std::shared_ptr<VariableAccess>(access);
    });
    // As the host does: when the PLC's link comes up, the station is handed its current
    // record again through its notification, and its counter comparison decides.
    links = modbus::LinkPump([this](const std::string&) {
      if (qvl) qvl->KMX_ObjDataAccess_Notify(kNamen.Kanal.ItemToPlc);
    });
    platform.pump = std::make_shared<BothPumps>(platform.pump, links);
    raw = std::make_unique<RawClient>(plc->endpoint());
    // The access is made, and its first scan ended, before the station starts.
    Variablen();
    const auto link = modbus::Links().back();
    ASSERT_TRUE(link->AwaitScan(Clock::now() + 5s));
  }
  void TearDown() override {
    StationTest::TearDown();  // the control and its server objects first
    SetVariableAccessFactory(nullptr);
    platform.server.reset();
    server.reset();
    broker.reset();
    raw.reset();
    plc.reset();
  }

  const InstanzDaten& I() { return control().Instanz(); }

  // Runs the broker's messages in (no tick) until `done` holds, at most `limit` of real time.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    for (;;) {
      server->Pump()->DoEvents();
      links->DoEvents();
      world->pump->RunPending();
      if (done()) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  // Seconds of the cycle, a little real time apart, until `done` holds.
  bool SecondsUntil(const std::function<bool()>& done, int limit = 10) {
    for (int i = 0; i < limit; ++i) {
      Tick();
      server->Pump()->DoEvents();
      links->DoEvents();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // What the order system keeps on the broker for the station, all retained (its record from
  // the PLC typed i32, so that the PLC's 32-bit values fit it); then the station starts. True
  // once the status is good: the station in its data step, its code 3 in the PLC's status
  // register.
  bool StartWithAGoodStatus() {
    broker->Publish(kStatus, "1");
    broker->Publish(kToPlc, Json("i16", Record({})));
    broker->Publish(kFromPlc, Json("i32", Record({})));
    Init();
    return SecondsUntil([&] {
      return I().Zustand == 1 && I().Schritt == 30 &&
             raw->Read(kZustand, 1) == std::vector<std::uint16_t>{3};
    });
  }

  std::unique_ptr<TestBroker> broker;
  std::shared_ptr<mqtt::MqttServer> server;
  std::unique_ptr<PlcProcess> plc;
  std::unique_ptr<RawClient> raw;
  std::shared_ptr<CountingAccess> access;
  std::shared_ptr<EventPump> links;
};

TEST_F(MqttModbusStationTest, RecordsTravelBetweenTheBrokerAndThePlcsRegisters) {
  ASSERT_TRUE(StartWithAGoodStatus());

  // A record the order system publishes reaches the PLC's array through the notification
  // alone (no tick runs), each element an int32.
  const std::vector<std::int32_t> order = Record({0, 5, -31, 32767, -32768, 1234});
  broker->Publish(kToPlc, Json("i16", order));
  EXPECT_TRUE(Until([&] { return raw->Read(kDatazs, 80) == Registers(order); }))
      << ::testing::PrintToString(raw->Read(kDatazs, 12));

  // The PLC's program fills its array and counts: the array reaches the broker, where an
  // independent subscriber receives it as the exact JSON of a 32-bit array.
  const std::vector<std::int32_t> result = Record({0, 77, -70000, 5, 2147483647});
  raw->Write(kDatavs, Registers(result));
  raw->Write(kDatavsauf, Int32Registers(77));
  ASSERT_TRUE(SecondsUntil([&] { return I().AuftragVsAlt(1) == 77.0; }));
  EXPECT_EQ(broker->Retained(kFromPlc), Json("i32", result));

  // Through all of it the status stayed good, and so did its code in the PLC.
  EXPECT_EQ(I().Zustand, 1);
  EXPECT_EQ(raw->Read(kZustand, 1), (std::vector<std::uint16_t>{3}));
  std::vector<std::string> reports;
  for (const auto& r : world->errors->reports) reports.push_back(r.beschreibung);
  EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports);
}

// The PLC stops for ten seconds while the order system goes on. The link is seen down at
// once, the calls fail at once meanwhile, and the order published during the outage reaches
// the PLC's registers once after it is back (blank, as a restarted PLC), without a reset.
TEST_F(MqttModbusStationTest, AnOrderPublishedWhileThePlcIsDownReachesItOnceItIsBack) {
  ASSERT_TRUE(StartWithAGoodStatus());
  const std::shared_ptr<modbus::PlcLink> link = modbus::Links().back();

  raw.reset();
  plc->Stop();
  const auto stopped = Clock::now();
  ASSERT_TRUE(Until([&] { return !link->State().up; }, 2000ms));

  // An order during the outage: the station cannot hand it over.
  const std::vector<std::int32_t> order = Record({0, 5, 42, -7});
  broker->Publish(kToPlc, Json("i16", order));
  ASSERT_TRUE(Until([&] { return access->record_writes > 0; }));
  while (Clock::now() - stopped < 10s) {
    Tick();
    Until([] { return false; }, 200ms);
  }
  EXPECT_FALSE(link->State().up);
  EXPECT_EQ(I().Zustand, 1);
  const int writes_before = access->record_writes;

  // Back, with its registers all 0: the station is handed its record again, finds the PLC's
  // counter (0) differing from the order's (5) and writes the record once.
  plc->Restart();
  raw = std::make_unique<RawClient>(plc->endpoint());
  ASSERT_TRUE(Until([&] { return raw->Read(kDatazs, 80) == Registers(order); }, 5000ms))
      << ::testing::PrintToString(raw->Read(kDatazs, 12));
  EXPECT_EQ(access->record_writes, writes_before + 1);
  // The PLC's program takes the order over; the following seconds write it no more.
  raw->Write(kBase + 2, Int32Registers(5));
  SecondsUntil([] { return false; }, 5);
  EXPECT_EQ(access->record_writes, writes_before + 1);
  EXPECT_EQ(raw->Read(kZustand, 1), (std::vector<std::uint16_t>{3}));
}

}  // namespace
}  // namespace quorvel
