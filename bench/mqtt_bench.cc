// A QoS 1 write's round trip to a local mosquitto (publish, then the broker's acknowledgement)
// through the MQTT adapter's WriteValueWithTimeout, beside bare libmosquitto clients sending
// the same bytes: on the calling thread (the floor), and with the library's own network
// thread handing the acknowledgement over, as the adapter's session does. The program starts
// its own broker on a free loopback port and stops it by its process id.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/fehler.h"
#include "base/wert.h"
#include "loopback.h"
#include "mqtt_server.h"
#include "payload.h"

namespace quorvel {
namespace {

using mqtt::testing::Accepts;
using mqtt::testing::FreePort;

const char kItem[] = "M7_Quorvel_3\\Data_FromPlc";
const char kPrefix[] = "qb";

// The record a station writes: 40 values of a 32-bit controller.
Wert Record() {
  Wert record = Wert::Feld(Wert::ElementTyp::Long, 40);
  for (int j = 0; j < 40; ++j) record.SetzeElement(j, Wert::Long(100 + j));
  record.SetzeElement(0, Wert::Long(0));
  record.SetzeElement(1, Wert::Long(1001));
  return record;
}

// A mosquitto with no-delay on its sockets, in a folder of its own; it dies with this process
// (parent-death signal) and is stopped by its process id when the object goes.
class Broker {
 public:
  Broker() : port_(FreePort()) {
    dir_ =
        std::filesystem::temp_directory_path() / ("quorvel-mqtt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string config = (dir_ / "mosquitto.conf").string();
    {
      std::ofstream c(config);
      // As root, mosquitto would change to its own user, who cannot read our folder.
      if (const passwd* user_entry = getpwuid(getuid()))
        c << "user " << user_entry->pw_name << "\n";
      c << "persistence false\nlog_dest file " << (dir_ / "mosquitto.log").string() << "\n"
        << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n";
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0), dup2(null_fd, 1), dup2(null_fd, 2);
      execl(QUORVEL_MOSQUITTO, QUORVEL_MOSQUITTO, "-c", config.c_str(), nullptr);
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until && pid_ > 0) {
      if (Accepts(port_)) return;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
  }
  ~Broker() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  bool Running() const { return pid_ > 0; }
  int port() const { return port_; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int port_;
  pid_t pid_ = -1;
  std::filesystem::path dir_;
};

mqtt::Settings AdapterSettings(int port) {
  mqtt::Settings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.prefix = kPrefix;
  return s;
}

// The station's write: JSON of the record, publish retained at QoS 1, wait for the
// acknowledgement that the session's network thread receives.
void AdapterWrite(benchmark::State& state, int port) {
  try {
    mqtt::MqttServer server(AdapterSettings(port));
    const std::shared_ptr<ServerHandle> handle = server.CreateServerHandle();
    const std::shared_ptr<DataAccess> access = server.CreateDataAccess();
    access->OpenAccess();
    const Wert record = Record();
    for (auto _ : state) access->WriteValueWithTimeout(kItem, 1, record);
  } catch (const Fehler& f) {
    state.SkipWithError(f.Beschreibung().c_str());
  }
}

// A station's first read of an item the broker does not hold (a missing Data_FromPlc
// template): the subscription, the session's marker behind it, and the failure once the
// marker is back. This is what the user-interface thread waits, where it used to wait the
// read's time-out (1 s here).
void AdapterReadMissing(benchmark::State& state, int port) {
  try {
    mqtt::MqttServer server(AdapterSettings(port));
    const std::shared_ptr<ServerHandle> handle = server.CreateServerHandle();
    std::int64_t n = 0;
    for (auto _ : state) {
      const std::shared_ptr<DataAccess> access = server.CreateDataAccess();
      try {
        access->ReadItem("Missing_" + std::to_string(++n) + "\\Data_FromPlc", 1);
        state.SkipWithError("a value the broker does not hold was read");
        break;
      } catch (const Fehler&) {
      }
    }
  } catch (const Fehler& f) {
    state.SkipWithError(f.Beschreibung().c_str());
  }
}

// What a bare client waits for: its connection, then the acknowledgement of a message id.
struct Ack {
  std::mutex m;
  std::condition_variable cv;
  bool connected = false;
  int acked = 0;
};

struct Client {
  explicit Client(Ack& q) : mosq(mosquitto_new(nullptr, true, &q)) {
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* obj, int rc) {
      auto& q = *static_cast<Ack*>(obj);
      std::lock_guard<std::mutex> l(q.m);
      q.connected = rc == 0;
      q.cv.notify_all();
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* obj, int mid) {
      auto& q = *static_cast<Ack*>(obj);
      std::lock_guard<std::mutex> l(q.m);
      q.acked = mid;
      q.cv.notify_all();
    });
  }
  ~Client() { mosquitto_destroy(mosq); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  mosquitto* mosq;
};

std::string Topic() { return std::string(kPrefix) + "/item/" + kItem; }

// The floor: publish and read the acknowledgement on the calling thread, no JSON made.
void BareWrite(benchmark::State& state, int port) {
  const std::string topic = Topic(), text = mqtt::ItemText(Record());
  Ack q;
  Client c(q);
  if (mosquitto_connect(c.mosq, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS) {
    state.SkipWithError("the bare client cannot connect");
    return;
  }
  while (!q.connected) {
    if (mosquitto_loop(c.mosq, 1000, 1) != MOSQ_ERR_SUCCESS) {
      state.SkipWithError("the bare client lost its connection");
      return;
    }
  }
  for (auto _ : state) {
    int mid = 0;
    mosquitto_publish(c.mosq, &mid, topic.c_str(), static_cast<int>(text.size()), text.data(), 1,
                      true);
    while (q.acked != mid) {
      if (mosquitto_loop(c.mosq, 1000, 1) != MOSQ_ERR_SUCCESS) {
        state.SkipWithError("the bare client lost its connection");
        return;
      }
    }
  }
  mosquitto_disconnect(c.mosq);
}

// The same with libmosquitto's own network thread receiving the acknowledgement and a
// condition variable handing it to the publishing thread.
void BareWriteOwnThread(benchmark::State& state, int port) {
  const std::string topic = Topic(), text = mqtt::ItemText(Record());
  Ack q;
  Client c(q);
  if (mosquitto_connect(c.mosq, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(c.mosq) != MOSQ_ERR_SUCCESS) {
    state.SkipWithError("the bare client cannot connect");
    return;
  }
  {
    std::unique_lock<std::mutex> l(q.m);
    if (!q.cv.wait_for(l, std::chrono::seconds(3), [&] { return q.connected; })) {
      l.unlock();
      mosquitto_loop_stop(c.mosq, true);
      state.SkipWithError("the bare client was not accepted");
      return;
    }
  }
  for (auto _ : state) {
    std::unique_lock<std::mutex> l(q.m);
    int mid = 0;
    mosquitto_publish(c.mosq, &mid, topic.c_str(), static_cast<int>(text.size()), text.data(), 1,
                      true);
    if (!q.cv.wait_for(l, std::chrono::seconds(1), [&] { return q.acked == mid; })) {
      l.unlock();
      state.SkipWithError("no acknowledgement within 1 s");
      break;
    }
  }
  mosquitto_disconnect(c.mosq);
  mosquitto_loop_stop(c.mosq, false);
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mosquitto_lib_init();
  int status = 0;
  {
    const quorvel::Broker broker;
    if (!broker.Running()) {
      std::fprintf(stderr, "quorvel_mqtt_bench: mosquitto (%s) did not start\n", QUORVEL_MOSQUITTO);
      status = 1;
    } else {
      const int port = broker.port();
      // Blocking waits: wall-clock time is what a write costs the user-interface thread. Single
      // runs move with the machine's load; compare the medians of the ten repetitions.
      for (auto* b : {benchmark::RegisterBenchmark(
                          "MqttAdapterWriteValueWithTimeout",
                          [port](benchmark::State& s) { quorvel::AdapterWrite(s, port); }),
                      benchmark::RegisterBenchmark(
                          "MqttAdapterReadItemTheBrokerDoesNotHold",
                          [port](benchmark::State& s) { quorvel::AdapterReadMissing(s, port); }),
                      benchmark::RegisterBenchmark(
                          "BareLibmosquittoPublishQos1",
                          [port](benchmark::State& s) { quorvel::BareWrite(s, port); }),
                      benchmark::RegisterBenchmark(
                          "BareLibmosquittoPublishQos1OwnThread",
                          [port](benchmark::State& s) { quorvel::BareWriteOwnThread(s, port); })}) {
        b->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(10)
            ->DisplayAggregatesOnly(true);
      }
      benchmark::RunSpecifiedBenchmarks();
    }
  }
  benchmark::Shutdown();
  mosquitto_lib_cleanup();
  return status;
}
