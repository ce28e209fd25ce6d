/*
 * Runs a Modbus TCP server as a child process and offers a small libmodbus client for its
 * registers. Start forks the child and waits for the line "port P" on a pipe from its standard
 * output; Stop kills and reaps it, and Restart does both in turn. pid_ and output_ are -1 while
 * there is no child, so Stop may be called repeatedly, but Start must not run over a living child.
 */
#include "plc_process.h"

#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace quorvel::modbus::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

// The first line the child prints, or what went wrong.
bool ReadLine(int fd, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (line.find('\n') == std::string::npos) {
    // Worked out anew in each round, so interrupted calls and lines that come in pieces cannot
    // stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 means end of file: the child ended or closed its output before finishing the line. The
    // partial text stays in line for the error message.
    if (n <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  return true;
}

}  // namespace

// port_ reads the member options_, not the moved-from parameter; this relies on options_ being
// declared before port_.
PlcProcess::PlcProcess(PlcOptions options) : options_(std::move(options)), port_(options_.port) {
  Start();
}

PlcProcess::~PlcProcess() { Stop(); }

void PlcProcess::Start() {
  std::vector<std::string> args;
  if (options_.kind == PlcKind::kLibmodbus) {
    args = {QUORVEL_TEST_PLC,
            "--host",
            options_.host,
            "--port",
            std::to_string(port_),
            "--registers",
            std::to_string(options_.registers)};
    if (options_.silent) args.push_back("--silent");
    if (options_.one_at_a_time) args.push_back("--one-at-a-time");
    if (options_.busy_while_answering) args.push_back("--busy-while-answering");
    if (options_.delay_ms > 0) {
      args.push_back("--delay-ms");
      args.push_back(std::to_string(options_.delay_ms));
    }
    if (options_.queue > 0) {
      args.push_back("--queue");
      args.push_back(std::to_string(options_.queue));
    }
    if (options_.late_every > 0) {
      args.push_back("--late-every");
      args.push_back(std::to_string(options_.late_every));
      args.push_back("--late-ms");
      args.push_back(std::to_string(options_.late_ms));
    }
    if (options_.no_delay) args.push_back("--no-delay");
    if (options_.wrong_transaction_ids > 0) {
      args.push_back("--wrong-transaction-id");
      args.push_back(std::to_string(options_.wrong_transaction_ids));
    }
  } else {
    // Debian's pymodbus belongs to the system interpreter, whatever comes first on the path.
    args = {"/usr/bin/python3", QUORVEL_PYMODBUS_PLC, std::to_string(port_)};
  }
  // These pointers refer into args, which must stay unchanged until execv. Building them before
  // the fork spares the child any allocation, which could deadlock if another thread held the heap
  // lock.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // The PLC ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before prctl took effect, no signal would come; the changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held a write end, a child that died early would give no end of file, and
  // ReadLine would wait out its limit.
  close(fds[1]);
  pid_ = pid;
  output_ = fds[0];

  std::string line;
  const bool ok = ReadLine(output_, line);
  if (!ok || line.rfind("port ", 0) != 0) {
    // When the constructor throws, the destructor does not run, so child and pipe must be released
    // here.
    Stop();
    throw std::runtime_error("the PLC " + args[0] + " did not come up: \"" + line + "\"");
  }
  // "port 40123" gives 40123. Start passes port_ to the next child, so Restart keeps the number
  // even if port 0 was asked for.
  port_ = std::stoi(line.substr(5));
}

void PlcProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Once the child is reaped its listening socket is closed too, which frees the port for
    // Restart.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
}

void PlcProcess::Restart() {
  Stop();
  Start();
}

RawClient::RawClient(const Endpoint& endpoint, int unit) {
  ctx_ = modbus_new_tcp_pi(endpoint.host.c_str(), std::to_string(endpoint.port).c_str());
  if (ctx_ == nullptr) throw std::runtime_error("modbus_new_tcp_pi failed");
  modbus_set_response_timeout(ctx_, 2, 0);
  modbus_set_slave(ctx_, unit);
  if (modbus_connect(ctx_) != 0) {
    // Fetched before modbus_free, which may change errno.
    const std::string error = modbus_strerror(errno);
    modbus_free(ctx_);
    ctx_ = nullptr;
    throw std::runtime_error("raw client cannot connect to " + endpoint.Name() + ": " + error);
  }
}

RawClient::~RawClient() {
  if (ctx_ == nullptr) return;
  modbus_close(ctx_);
  modbus_free(ctx_);
}

// Splits at the protocol's limit of 125 registers: 300 are read as 125, 125 and 50. Values may
// change between the requests, so a long read is no single snapshot.
std::vector<std::uint16_t> RawClient::Read(int address, int count) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(count));
  for (int done = 0; done < count; done += MODBUS_MAX_READ_REGISTERS) {
    const int n = std::min(MODBUS_MAX_READ_REGISTERS, count - done);
    if (modbus_read_registers(ctx_, address + done, n, out.data() + done) != n) {
      throw std::runtime_error(std::string("raw read failed: ") + modbus_strerror(errno));
    }
  }
  return out;
}

// The limit is 123 here, so 300 values go out as 123, 123 and 54. If a later request fails, the
// earlier ones stay written.
void RawClient::Write(int address, const std::vector<std::uint16_t>& values) {
  const int count = static_cast<int>(values.size());
  for (int done = 0; done < count; done += MODBUS_MAX_WRITE_REGISTERS) {
    const int n = std::min(MODBUS_MAX_WRITE_REGISTERS, count - done);
    if (modbus_write_registers(ctx_, address + done, n, values.data() + done) != n) {
      throw std::runtime_error(std::string("raw write failed: ") + modbus_strerror(errno));
    }
  }
}

// Going through the unsigned type keeps the bit pattern of negative values: -2 is 0xFFFFFFFE,
// hence high 0xFFFF and low 0xFFFE.
std::vector<std::uint16_t> Int32Registers(std::int32_t v, bool high_first) {
  const auto bits = static_cast<std::uint32_t>(v);
  const auto high = static_cast<std::uint16_t>(bits >> 16);
  const auto low = static_cast<std::uint16_t>(bits & 0xFFFF);
  return high_first ? std::vector<std::uint16_t>{high, low} : std::vector<std::uint16_t>{low, high};
}

std::uint16_t Int16Register(std::int16_t v) { return static_cast<std::uint16_t>(v); }

}  // namespace quorvel::modbus::testing
