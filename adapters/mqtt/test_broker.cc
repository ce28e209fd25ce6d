#include "test_broker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace quorvel::mqtt::testing {
namespace {

using Uhr = std::chrono::steady_clock;

// The broker processes of this test process that have not been reaped yet.
std::set<pid_t>& Living() {
  static std::set<pid_t> living;
  return living;
}

std::string TempPrefix() { return "quorvel-mqtt-" + std::to_string(getpid()) + "-"; }

// Starts argv with standard output into `output` (or /dev/null for -1); returns the pid.
pid_t Spawn(const std::vector<std::string>& argv, int output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(output >= 0 ? output : null_fd, 1);
    dup2(null_fd, 2);  // the broker logs into its folder; the tools' chatter is of no use
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The brokers that a process of ours left running: every mosquitto whose configuration lies
// in one of our temporary folders.
std::vector<pid_t> LeftoverBrokers() {
  std::vector<pid_t> leftover;
  const std::string prefix = (std::filesystem::temp_directory_path() / TempPrefix()).string();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadFile(e.path() / "cmdline");
    if (cmd.find(QUORVEL_MOSQUITTO) == 0 && cmd.find(prefix) != std::string::npos) {
      leftover.push_back(std::stoi(name));
    }
  }
  return leftover;
}

// At the end of the test program no broker of ours may be left, reaped or not.
class NoBrokerLeft : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(Living().empty()) << Living().size() << " brokers were not stopped";
    for (pid_t pid : Living()) kill(pid, SIGKILL);
    EXPECT_TRUE(LeftoverBrokers().empty()) << "a mosquitto of this test is still running";
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoBrokerLeft);

}  // namespace

RunResult Execute(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = Spawn(argv, pipe_fds[1]);
  close(pipe_fds[1]);
  RunResult run;
  const auto until = Uhr::now() + deadline;
  for (;;) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - Uhr::now());
    if (rest.count() <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(rest.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    // Still running at its deadline (or it closed its output early): it gets a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return run;
    }
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TestBroker::TestBroker(Kind kind) : kind_(kind), port_(FreePort()) {
  static std::atomic<int> serial{0};
  std::random_device random;
  dir_ = std::filesystem::temp_directory_path() /
         (TempPrefix() + std::to_string(++serial) + "-" + std::to_string(random()));
  std::filesystem::create_directories(dir_);
  config_ = dir_ / "mosquitto.conf";
  if (kind_ == Kind::Tls) MakeCertificates();
  if (kind_ == Kind::Password) {
    const RunResult l = Execute(
        {QUORVEL_MOSQUITTO_PASSWD, "-b", "-c", (dir_ / "passwd").string(), kUser, kPassword});
    EXPECT_EQ(l.status, 0) << "mosquitto_passwd failed";
  }
  WriteConfig();
  Start();
}

TestBroker::~TestBroker() {
  Kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TestBroker::MakeCertificates() {
  const std::string d = dir_.string() + "/";
  {
    std::ofstream ext(d + "server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  }
  const std::vector<std::vector<std::string>> steps = {
      {QUORVEL_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj",
       "/CN=Quorvel test CA"},
      {QUORVEL_OPENSSL, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
      {QUORVEL_OPENSSL, "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey",
       d + "ca.key", "-CAcreateserial", "-out", d + "server.crt", "-days", "2", "-extfile",
       d + "server.ext"},
  };
  for (const auto& step : steps) {
    const RunResult l = Execute(step, std::chrono::seconds(30));
    ASSERT_EQ(l.status, 0) << "openssl " << step[1] << " failed";
  }
  ca_ = dir_ / "ca.crt";
}

void TestBroker::WriteConfig() {
  std::ofstream c(config_);
  const passwd* user_entry = getpwuid(getuid());
  // As root, mosquitto would change to its own user, who cannot read our folder.
  if (user_entry != nullptr) c << "user " << user_entry->pw_name << "\n";
  c << "persistence false\n"
    << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n"
    << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
    << "listener " << port_ << " 127.0.0.1\n"
    << "set_tcp_nodelay true\n";
  if (kind_ == Kind::Password) {
    c << "allow_anonymous false\npassword_file " << (dir_ / "passwd").string() << "\n";
  } else {
    c << "allow_anonymous true\n";
  }
  if (kind_ == Kind::Tls) {
    c << "cafile " << ca_.string() << "\ncertfile " << (dir_ / "server.crt").string()
      << "\nkeyfile " << (dir_ / "server.key").string() << "\n";
  }
}

// The times the broker's log says it runs: it says so only once its listener is open.
int TestBroker::Runs() const {
  const std::string log = Log();
  int runs = 0;
  for (std::size_t at = log.find(" running\n"); at != std::string::npos;
       at = log.find(" running\n", at + 1)) {
    ++runs;
  }
  return runs;
}

void TestBroker::Start() {
  if (pid_ > 0) return;
  // A first start whose port another process took meanwhile (FreePort's number is free only
  // when asked) tries another; a restart keeps its port, which its clients know.
  for (int attempt = 0;; ++attempt) {
    const int runs = Runs();
    pid_ = Spawn({QUORVEL_MOSQUITTO, "-c", config_.string()}, -1);
    Living().insert(pid_);
    // Up once its log says it runs and the port accepts: a connection alone might reach
    // another process's listener on our port while ours is still failing to bind it.
    const auto until = Uhr::now() + std::chrono::seconds(30);
    bool ended = false;
    while (Uhr::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        Living().erase(pid_);
        pid_ = -1;
        ended = true;
        break;
      }
      if (Runs() > runs && Accepts(port_)) {
        started_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      ADD_FAILURE() << "mosquitto does not accept connections on port " << port_;
      return;
    }
    if (started_ || attempt >= 10 || Log().find("Address already in use") == std::string::npos) {
      ADD_FAILURE() << "mosquitto ended at its start; its log:\n" << Log();
      return;
    }
    port_ = FreePort();
    WriteConfig();
  }
}

void TestBroker::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  Living().erase(pid_);
  pid_ = -1;
  paused_ = false;
}

void TestBroker::Pause() {
  if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void TestBroker::Resume() {
  if (pid_ > 0 && kill(pid_, SIGCONT) == 0) paused_ = false;
}

Settings TestBroker::ClientSettings() const {
  Settings s;
  s.host = "127.0.0.1";
  s.port = port_;
  s.prefix = "qt";
  s.connect_timeout = std::chrono::milliseconds(1000);
  if (kind_ == Kind::Password) {
    s.user = kUser;
    s.password = kPassword;
  }
  if (kind_ == Kind::Tls) {
    s.tls = true;
    s.ca_file = ca_.string();
  }
  return s;
}

std::vector<std::string> TestBroker::ClientArgs() const {
  std::vector<std::string> a = {"-h", "127.0.0.1", "-p", std::to_string(port_)};
  if (kind_ == Kind::Password) a.insert(a.end(), {"-u", kUser, "-P", kPassword});
  if (kind_ == Kind::Tls) a.insert(a.end(), {"--cafile", ca_.string()});
  return a;
}

void TestBroker::Publish(const std::string& topic, const std::string& payload, bool retain) const {
  std::vector<std::string> a = {QUORVEL_MOSQUITTO_PUB};
  for (const std::string& s : ClientArgs()) a.push_back(s);
  a.insert(a.end(), {"-q", "1", "-t", topic});
  // A payload too long for one argument of a program goes through a file.
  const std::filesystem::path file = dir_ / "payload";
  if (payload.empty()) {
    a.push_back("-n");
  } else if (payload.size() > 64 * 1024) {
    std::ofstream(file, std::ios::binary) << payload;
    a.insert(a.end(), {"-f", file.string()});
  } else {
    a.insert(a.end(), {"-m", payload});
  }
  if (retain) a.push_back("-r");
  const RunResult l = Execute(a);
  EXPECT_EQ(l.status, 0) << "mosquitto_pub " << topic << " failed";
}

std::string TestBroker::Retained(const std::string& topic, int seconds) const {
  std::vector<std::string> a = {QUORVEL_MOSQUITTO_SUB};
  for (const std::string& s : ClientArgs()) a.push_back(s);
  a.insert(a.end(), {"-C", "1", "-W", std::to_string(seconds), "-t", topic});
  std::string output = Execute(a, std::chrono::seconds(seconds + 2)).output;
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

std::string TestBroker::Log() const { return ReadFile(dir_ / "mosquitto.log"); }

}  // namespace quorvel::mqtt::testing
