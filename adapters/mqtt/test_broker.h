// A real mosquitto for the tests, on a free loopback port with its own configuration, and the
// independent clients (mosquitto_pub, mosquitto_sub) an order system would use.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "loopback.h"
#include "mqtt_server.h"

namespace quorvel::mqtt::testing {

struct RunResult {
  int status = -1;     // exit status; -1 when it had to be killed at its deadline
  std::string output;  // standard output
};

// Runs argv[0] with its arguments (no shell), killed at `deadline`. The child dies with the test.
RunResult Execute(const std::vector<std::string>& argv,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Owns one broker process: started in the constructor, stopped by its process id in the
// destructor whatever the test's outcome; every process it starts dies with the test process
// too (parent-death signal). Kill and Start restart it on the same port.
class TestBroker {
 public:
  enum class Kind { Open, Password, Tls };
  static constexpr const char* kUser = "station";
  static constexpr const char* kPassword = "Pw-7f3a!tst";

  explicit TestBroker(Kind kind = Kind::Open);
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  // Starts the broker and waits until it accepts connections (ADD_FAILURE after 30 s).
  void Start();
  void Kill();    // SIGKILL, then reaped
  void Pause();   // SIGSTOP: the socket stays open, nothing is answered
  void Resume();  // SIGCONT
  bool Running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& ca() const { return ca_; }

  // What the adapter needs to reach this broker (with the right password and CA), with the
  // prefix "qt" and short connect time-out.
  Settings ClientSettings() const;

  // mosquitto_pub, retained at QoS 1 unless told otherwise; "" sends a null message.
  void Publish(const std::string& topic, const std::string& payload, bool retain = true) const;
  // The retained message on `topic` as mosquitto_sub prints it (first message, waiting up to
  // `seconds`, which include the client's start and connection); empty when none came.
  std::string Retained(const std::string& topic, int seconds = 10) const;
  // The broker's own log.
  std::string Log() const;

 private:
  std::vector<std::string> ClientArgs() const;
  void WriteConfig();
  void MakeCertificates();
  int Runs() const;

  Kind kind_;
  std::filesystem::path dir_, config_, ca_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool paused_ = false;
  bool started_ = false;  // it ran once: its clients know its port
};

}  // namespace quorvel::mqtt::testing
