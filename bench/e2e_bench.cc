// The end-to-end path of a record: published on a real mosquitto, it reaches a real Modbus
// server's registers through a whole station (the MQTT adapter's notification, the transfer,
// the Modbus access). Beside it the floor: the same publish-to-subscriber hop and the same
// Modbus requests made by a bare libmosquitto subscriber and a bare libmodbus client. Each
// row reports the median and the 99th percentile of the latency as counters (microseconds).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <modbus.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control/namen.h"
#include "exchange/variables.h"
#include "layout.h"
#include "loopback.h"
#include "modbus_access.h"
#include "model/qvl.h"
#include "mqtt_server.h"
#include "plc_process.h"
#include "settings/m_global.h"
#include "sim_world.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSamples = 2000;
constexpr int kBase = 1000;  // the default layout: datazsauf at +2 (int32), datazs at +10
constexpr int kDatazsauf = kBase + 2, kDatazs = kBase + 10;
const StationsNamen kNamen = NamenDerStation("M7", 3);
const std::string kPrefix = "qb";
const std::string kToPlc = kPrefix + "/item/" + kNamen.Kanal.ItemToPlc;

// A mosquitto with no-delay on a free loopback port, ended by its process id with the
// program (and with the parent-death signal if the program dies).
class Broker {
 public:
  Broker() : dir_(fs::temp_directory_path() / ("quorvel-bench-mqtt-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    port_ = mqtt::testing::FreePort();
    {
      std::ofstream c(dir_ / "mosquitto.conf");
      // As root, mosquitto would change to its own user, who cannot read our folder.
      if (const passwd* who = getpwuid(getuid())) c << "user " << who->pw_name << "\n";
      c << "persistence false\nlog_dest none\nlistener " << port_
        << " 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n";
    }
    const std::string conf = (dir_ / "mosquitto.conf").string();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(QUORVEL_MOSQUITTO, QUORVEL_MOSQUITTO, "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto end = Clock::now() + 5s;
    while (!mqtt::testing::Accepts(port_)) {
      if (Clock::now() > end) throw std::runtime_error("mosquitto did not come up");
      std::this_thread::sleep_for(5ms);
    }
  }
  ~Broker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  int port() const { return port_; }

 private:
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// One broker and one libmodbus test PLC for the whole run.
Broker& TheBroker() {
  static Broker broker;
  return broker;
}
modbus::testing::PlcProcess& ThePlc() {
  static modbus::testing::PlcProcess plc({});
  return plc;
}
// A PLC a plant network away: each answer 2 ms after its request.
constexpr int kAwayMs = 2;
modbus::testing::PlcProcess& ThePlcAway() {
  static modbus::testing::PlcProcess plc({.delay_ms = kAwayMs});
  return plc;
}

// A bare libmosquitto client with its own network thread and no-delay; counts the messages
// it receives on its subscriptions.
class BareClient {
 public:
  explicit BareClient(const std::string& id) {
    static const int initialised = mosquitto_lib_init();  // once, and kept for the run
    (void)initialised;
    m_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message*) {
      static_cast<BareClient*>(self)->received.fetch_add(1, std::memory_order_release);
    });
    mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<BareClient*>(self)->subscribed = true;
    });
    if (mosquitto_connect(m_, "127.0.0.1", TheBroker().port(), 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("bare client cannot connect");
    }
  }
  ~BareClient() {
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
    mosquitto_destroy(m_);
  }
  void Subscribe(const std::string& topic) {
    mosquitto_subscribe(m_, nullptr, topic.c_str(), 1);
    const auto end = Clock::now() + 5s;
    while (!subscribed && Clock::now() < end) std::this_thread::sleep_for(1ms);
    if (!subscribed) throw std::runtime_error("no subscription");
  }
  // Retained at QoS 1, as the order system publishes a record.
  void Publish(const std::string& topic, const std::string& payload) {
    if (mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("publish failed");
    }
  }

  std::atomic<int> received{0};
  std::atomic<bool> subscribed{false};

 private:
  mosquitto* m_ = nullptr;
};

// A record of 40 i16 elements whose counter (elements 0 and 1 for the 32-bit counter of
// the default layout) is n, so that the PLC, whose counter stays 0, takes every one.
std::string Record(int n) {
  std::string text = "{\"type\":\"i16\",\"values\":[0,";
  text += std::to_string(n % 30000 + 1);
  for (int j = 2; j < 40; ++j) {
    text += ',';
    text += std::to_string(j);
  }
  text += "]}";
  return text;
}

// The variable access as the station has it; notes when each write returned, that is when
// the PLC had acknowledged the registers.
class NotingAccess : public VariableAccess {
 public:
  explicit NotingAccess(std::shared_ptr<VariableAccess> inner) : inner_(std::move(inner)) {}
  Wert ReadVariable(const std::string& name) override {
    ++reads;
    return inner_->ReadVariable(name);
  }
  Wert WriteVariable(const std::string& name, const Wert& value) override {
    Wert w = inner_->WriteVariable(name, value);
    ++writes;
    last_write = Clock::now();
    return w;
  }
  // The value as the access holds it, not counted: with a scanning access a write shows in
  // it once the PLC has confirmed it.
  Wert Peek(const std::string& name) { return inner_->ReadVariable(name); }
  int reads = 0, writes = 0;
  Clock::time_point last_write;

 private:
  std::shared_ptr<VariableAccess> inner_;
};

class BothPumps : public EventPump {
 public:
  BothPumps(std::shared_ptr<EventPump> a, std::shared_ptr<EventPump> b)
      : a_(std::move(a)), b_(std::move(b)) {}
  void DoEvents() override {
    a_->DoEvents();
    b_->DoEvents();
  }

 private:
  std::shared_ptr<EventPump> a_, b_;
};

// Station 3 of M7 on the simulated clock and panel, its server the broker through the MQTT
// adapter, its controller the PLC through the Modbus access in the default layout.
class Station {
 public:
  explicit Station(modbus::testing::PlcProcess& plc = ThePlc())
      : dir_(fs::temp_directory_path() / ("quorvel-bench-e2e-" + std::to_string(getpid()))) {
    MGlobal::ResetForTesting();
    fs::create_directories(dir_);
    std::ofstream(dir_ / "OX_Quorvel.ini")
        << "[General]\nTimerTimeOut=1\nTimerNewConnection=2\nTimerTestConnection=1\n";
    std::ofstream(dir_ / "symbols.ini") << modbus::DefaultSymbolFile(
        {{kNamen.VarZustand, kNamen.Kanal.VarDatazsauf, kNamen.Kanal.VarDatavsauf,
          kNamen.Kanal.VarDatazs, kNamen.Kanal.VarDatavs}},
        kBase);
    world_ = std::make_unique<sim::SimWorld>(dir_);
    const VariableAccessFactory modbus_access = modbus::MakeVariableAccessFactory(
        {plc.endpoint(), dir_ / "symbols.ini", modbus::Timeouts{}});
    SetVariableAccessFactory([this, modbus_access] {
      access = std::make_shared<NotingAccess>(modbus_access());
      return std::shared_ptr<VariableAccess>(access);
    });
    // As the host does: the PLC's link made and its first scan ended before the station starts.
    Variablen();
    modbus::AwaitFirstScans(Clock::now() + 5s);

    mqtt::Settings settings;
    settings.port = TheBroker().port();
    settings.prefix = kPrefix;
    settings.client_id = "quorvel-bench-station";
    server = std::make_shared<mqtt::MqttServer>(settings);
    platform_ = world_->MakePlatform();
    platform_.server = server;
    platform_.pump = std::make_shared<BothPumps>(world_->pump, server->Pump());

    BareClient order_system("quorvel-bench-orders");
    order_system.Publish(kPrefix + "/status/" + kNamen.InstanzName, "1");
    order_system.Publish(kToPlc, Record(0));
    order_system.Publish(kPrefix + "/item/" + kNamen.Kanal.ItemFromPlc, Record(0));
    qvl_ = std::make_unique<QVL>(platform_, panel_.AsPanel(world_->kit));
    qvl_->Init(3, 1, "M7", kWahr);
    for (int i = 0; i < 20 && !(Connected() && qvl_->Instanz().AlleSenden == kFalsch); ++i) {
      world_->clock->AdvanceSeconds(1);
      if (panel_.Timer->Enabled()) qvl_->Timer_Timer();
      Pump();
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Station() {
    qvl_.reset();
    platform_.server.reset();
    server.reset();
    world_.reset();
    access.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool Connected() { return qvl_->Instanz().Zustand == 1 && qvl_->Instanz().Schritt == 30; }
  // One turn of the user-interface thread: the adapter's inbox, then the world's events.
  void Pump() {
    server->Pump()->DoEvents();
    world_->pump->RunPending();
  }

  std::shared_ptr<mqtt::MqttServer> server;
  std::shared_ptr<NotingAccess> access;

 private:
  fs::path dir_;
  std::unique_ptr<sim::SimWorld> world_;
  Platform platform_;
  sim::SimPanel panel_;
  std::unique_ptr<QVL> qvl_;
};

void Report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Publish → broker → the adapter's session → Notify on the pumping thread → the transfer
// reads the PLC's counter and writes the array → the PLC acknowledges.
void EndToEnd(benchmark::State& state, modbus::testing::PlcProcess& plc) {
  Station station(plc);
  if (!station.Connected() || !station.access) {
    state.SkipWithError("the station did not connect");
    return;
  }
  BareClient order_system("quorvel-bench-publisher");
  std::vector<double> us;
  us.reserve(kSamples);
  int n = 0;
  int reads = 0;
  for (auto _ : state) {
    const std::string record = Record(++n);
    const int writes = station.access->writes;
    const int reads_before = station.access->reads;
    const auto end = Clock::now() + 2s;
    const Wert held = station.access->Peek(kNamen.Kanal.VarDatazs);
    const auto start = Clock::now();
    order_system.Publish(kToPlc, record);
    while (station.access->writes == writes && Clock::now() < end) station.Pump();
    // The write is handed to the PLC's link; the record is there once the PLC confirmed it.
    while (station.access->Peek(kNamen.Kanal.VarDatazs) == held && Clock::now() < end) {
    }
    const auto arrived = Clock::now();
    if (station.access->writes == writes || arrived >= end) {
      state.SkipWithError("the record did not reach the PLC");
      return;
    }
    const double took = std::chrono::duration<double>(arrived - start).count();
    state.SetIterationTime(took);
    us.push_back(took * 1e6);
    reads += station.access->reads - reads_before;
  }
  Report(state, us);
  state.counters["modbus_reads_per_record"] = static_cast<double>(reads) / n;
}

void BM_EndToEnd_PublishedRecordInPlcRegisters(benchmark::State& state) {
  EndToEnd(state, ThePlc());
}

// The same on a PLC 2 ms away.
void BM_EndToEnd_PlcTwoMsAway(benchmark::State& state) { EndToEnd(state, ThePlcAway()); }

// A floor: the hop from the order system to a bare subscriber, then `requests` (bare
// libmodbus on `plc`, false when one failed), timed together for each record.
void HopThenRequests(benchmark::State& state, modbus::testing::PlcProcess& the_plc,
                     const std::string& name, const std::function<bool(modbus_t*)>& requests) {
  BareClient subscriber("quorvel-bench-subscriber" + name);
  subscriber.Subscribe(kToPlc);
  modbus::testing::RawClient plc(the_plc.endpoint());
  BareClient order_system("quorvel-bench-publisher" + name);
  // The retained record comes first on subscribing; let it pass.
  std::this_thread::sleep_for(50ms);
  std::vector<double> us;
  us.reserve(kSamples);
  int n = 0;
  for (auto _ : state) {
    const std::string record = Record(++n);
    const int received = subscriber.received.load(std::memory_order_acquire);
    const auto end = Clock::now() + 2s;
    const auto start = Clock::now();
    order_system.Publish(kToPlc, record);
    while (subscriber.received.load(std::memory_order_acquire) == received && Clock::now() < end) {
    }
    if (subscriber.received.load(std::memory_order_acquire) == received ||
        !requests(plc.context())) {
      state.SkipWithError("the hop or a Modbus request failed");
      return;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    us.push_back(took * 1e6);
  }
  Report(state, us);
}

// The floor: the same hop to a bare subscriber, then the same requests by bare libmodbus
// (the counter's two registers read, the array's 80 written).
void BM_Floor_BareSubscriberAndBareLibmodbus(benchmark::State& state) {
  std::vector<std::uint16_t> counter(2), registers(80, 7);
  HopThenRequests(state, ThePlc(), "", [&](modbus_t* plc) {
    return modbus_read_registers(plc, kDatazsauf, 2, counter.data()) == 2 &&
           modbus_write_registers(plc, kDatazs, 80, registers.data()) == 80;
  });
}

// The floor on the PLC 2 ms away: the same hop to a bare subscriber, then one scan of the
// station's variables as its link plans it (registers 1000-1124 and 1125-1179, one request
// after the other) and one write of the record's 80 registers, by bare libmodbus.
void BM_Floor_HopScanAndWrite_PlcTwoMsAway(benchmark::State& state) {
  std::vector<std::uint16_t> scan(125), registers(80, 7);
  HopThenRequests(state, ThePlcAway(), "-away", [&](modbus_t* plc) {
    return modbus_read_registers(plc, kBase, 125, scan.data()) == 125 &&
           modbus_read_registers(plc, kBase + 125, 55, scan.data()) == 55 &&
           modbus_write_registers(plc, kDatazs, 80, registers.data()) == 80;
  });
}

// A few hundred samples each: a PLC 2 ms away takes some milliseconds a record.
constexpr int kAwaySamples = 300;
BENCHMARK(BM_EndToEnd_PlcTwoMsAway)
    ->Iterations(kAwaySamples)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_HopScanAndWrite_PlcTwoMsAway)
    ->Iterations(kAwaySamples)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_EndToEnd_PublishedRecordInPlcRegisters)
    ->Iterations(kSamples)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_BareSubscriberAndBareLibmodbus)
    ->Iterations(kSamples)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
