// Test fixtures: a real Modbus TCP PLC in a child process on a loopback port, and a bare
// libmodbus client that looks into its registers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/fehler.h"
#include "connection.h"

struct _modbus;

namespace quorvel::modbus::testing {

enum class PlcKind {
  kLibmodbus,  // the test PLC built on libmodbus's server functions
  kPymodbus,   // Debian's pymodbus, an independent implementation
};

// The description of the failure `call` raises, or "(no failure)".
inline std::string Description(const std::function<void()>& call) {
  try {
    call();
  } catch (const Fehler& f) {
    return f.Beschreibung();
  }
  return "(no failure)";
}

inline void PrintTo(PlcKind kind, std::ostream* os) {
  *os << (kind == PlcKind::kLibmodbus ? "libmodbus" : "pymodbus");
}

struct PlcOptions {
  PlcKind kind = PlcKind::kLibmodbus;
  std::string host = "127.0.0.1";  // libmodbus only; pymodbus listens on 127.0.0.1
  int port = 0;                    // 0: a free port
  bool silent = false;             // libmodbus only: accepts, never answers
  int delay_ms = 0;                // libmodbus only: each answer this long after its request
  bool one_at_a_time = false;      // libmodbus only: drops a request while one is unanswered
  // libmodbus only: a request that comes while one is unanswered is answered, in its turn,
  // with the exception "server device busy" (6).
  bool busy_while_answering = false;
  // libmodbus only: a request that comes while so many of the client are unanswered is
  // dropped unanswered (0: no limit), as a PLC with a short queue does.
  int queue = 0;
  // libmodbus only: every late_every-th request of the client is answered late_ms later than
  // the others (and those after it with it, since answers go in order): a window's answers
  // come in two bursts.
  int late_every = 0;
  int late_ms = 0;
  // libmodbus only: each answer leaves at once, a segment of its own (no Nagle's algorithm).
  bool no_delay = false;
  int registers = 10000;          // libmodbus only
  int wrong_transaction_ids = 0;  // libmodbus only: so many first answers carry a wrong id
};

// The PLC runs from construction until Stop or destruction; it is ended by its process id
// (SIGKILL) in every outcome, also when the test process dies. Construction raises
// std::runtime_error when the PLC does not come up within 10 s.
class PlcProcess {
 public:
  explicit PlcProcess(PlcOptions options);
  ~PlcProcess();
  PlcProcess(const PlcProcess&) = delete;
  PlcProcess& operator=(const PlcProcess&) = delete;

  void Stop();
  // A new process on the same port, its registers all 0 again.
  void Restart();
  bool Running() const { return pid_ > 0; }
  int port() const { return port_; }
  Endpoint endpoint() const { return {options_.host, port_}; }

 private:
  void Start();

  PlcOptions options_;
  pid_t pid_ = -1;
  int output_ = -1;  // the child's standard output, kept open so that it never gets SIGPIPE
  int port_ = 0;
};

// A bare libmodbus client, to set and inspect the PLC's registers in the tests. Raises
// std::runtime_error when a request fails.
class RawClient {
 public:
  explicit RawClient(const Endpoint& endpoint, int unit = 1);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  std::vector<std::uint16_t> Read(int address, int count);
  void Write(int address, const std::vector<std::uint16_t>& values);
  _modbus* context() { return ctx_; }

 private:
  _modbus* ctx_ = nullptr;
};

// The registers of an int32 in either word order, and the 16 bits of an int16.
std::vector<std::uint16_t> Int32Registers(std::int32_t v, bool high_first = true);
std::uint16_t Int16Register(std::int16_t v);

}  // namespace quorvel::modbus::testing
