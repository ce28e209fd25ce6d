// The host's load on PLCs a plant network away, as a service runs it: quorvel-station --headless
// with 1 000 stations (one designation each, status good, a record offered every 4 s per
// station by the simulated server) on 10 libmodbus test PLCs that answer each request 2 ms
// after it came, the symbol file printed by the host's own --print-symbols --symbols-plc, beside
// the same stations on the simulated controller (the floor). Measured from the outside: the CPU
// of the host's threads per station-second after a warm-up, and every station's lamp green at
// the end. Once pipelined (the depth named in the PLCs' addresses), once with no depth named
// (the link finds it on connect) and once asked one request at a time.
// Besides, one PLC's scan of its 100 designations: its read requests beside the fewest the
// protocol allows (its registers / 125, rounded up), its CPU beside the same requests made by
// bare libmodbus one after another, and how long it takes beside the round trips of its
// windows (requests / depth, rounded up, times 2 ms), the depth the link finds. Prints a JSON
// array of {name, value, unit, floor, goal} as bench/station_load.cc does; exits non-zero where a
// run cannot be set up.
//
//   quorvel_plc_load [--station PATH] [--seconds S] [--warmup S] [--pipeline N] [--scan-only]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plc_link.h"
#include "plc_process.h"
#include "symbols.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStations = 1000;
constexpr int kPlcs = 10;
constexpr int kDelayMs = 2;

pid_t running = 0;  // the host running now, ended with the program

[[noreturn]] void Fail(const std::string& text) {
  if (running > 0) kill(running, SIGKILL);
  std::cerr << "plc_load: " << text << std::endl;
  std::exit(1);
}

// The CPU time of `pid`'s threads, seconds, from /proc/PID/task/*/schedstat (nanoseconds).
double CpuSeconds(pid_t pid) {
  double sum = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (f >> ns) sum += static_cast<double>(ns) / 1e9;
  }
  return sum;
}

double ProcessCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Runs `args` with standard output into `out` (and standard error into `err`); the pid.
pid_t Start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  const pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("NOTIFY_SOCKET");
    setenv("LC_ALL", "C.UTF-8", 1);
    if (std::freopen(out.c_str(), "w", stdout) == nullptr ||
        std::freopen(err.c_str(), "w", stderr) == nullptr) {
      _exit(127);
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The stations whose last headless line in `out` shows a green lamp.
int Green(const fs::path& out) {
  std::ifstream f(out);
  std::map<std::string, bool> last;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream words(line);
    std::string time, name, lamp;
    if (words >> time >> name >> lamp && lamp.rfind("lamp=", 0) == 0) {
      last[name] = lamp == "lamp=green";
    }
  }
  return static_cast<int>(
      std::count_if(last.begin(), last.end(), [](auto& e) { return e.second; }));
}

struct Run {
  double cpu_us_station_s = 0;
  int green = 0;
};

// The host with `extra` arguments, its CPU over `seconds` after `warmup`, then SIGTERM.
Run Host(const std::string& program, const fs::path& dir, const std::string& name,
         const std::vector<std::string>& extra, int warmup, int seconds) {
  const fs::path home = dir / name;
  fs::create_directories(home);
  // The settings file's defaults but a connection tested every second, as in station_load.
  std::vector<std::string> args = {program,       "--headless", "--dir",
                                   home.string(), "--stations", (dir / "stations").string(),
                                   "--viewer",    "true"};
  args.insert(args.end(), extra.begin(), extra.end());
  running = Start(args, home / "out.txt", home / "err.txt");
  std::this_thread::sleep_for(std::chrono::seconds(warmup));
  const double cpu0 = CpuSeconds(running);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = CpuSeconds(running) - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  kill(running, SIGTERM);
  const int status = Wait(running);
  running = 0;
  if (status != 0 && status != 128 + SIGTERM) {
    std::ifstream err(home / "err.txt");
    std::cerr << err.rdbuf();
    Fail(name + ": quorvel-station ended with status " + std::to_string(status));
  }
  Run r;
  r.cpu_us_station_s = cpu * 1e6 / (kStations * wall);
  r.green = Green(home / "out.txt");
  if (r.green != kStations) {
    std::cerr << "plc_load: " << name << ": " << r.green << " of " << kStations
              << " lamps green at the end" << std::endl;
  }
  return r;
}

struct Row {
  std::string name;
  double value;
  std::string unit;
  double floor;
  std::string goal;
};

}  // namespace

int main(int argc, char** argv) {
  std::string program = QUORVEL_STATION;
  int seconds = 15, warmup = 6, pipeline = 32;
  bool scan_only = false;  // only the rows of one PLC's scan
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--station" && more) {
      program = argv[++i];
    } else if (a == "--seconds" && more) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--warmup" && more) {
      warmup = std::atoi(argv[++i]);
    } else if (a == "--pipeline" && more) {
      pipeline = std::atoi(argv[++i]);
    } else if (a == "--scan-only") {
      scan_only = true;
    } else {
      std::cerr << "usage: quorvel_plc_load [--station PATH] [--seconds S] [--warmup S] "
                   "[--pipeline N] [--scan-only]\n";
      return 2;
    }
  }
  const fs::path dir = fs::temp_directory_path() / ("quorvel-plc-load-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream stations(dir / "stations");
    for (int i = 1; i <= kStations; ++i) stations << "1:1:M" << i << "\n";
  }

  std::vector<std::unique_ptr<quorvel::modbus::testing::PlcProcess>> plcs;
  for (int p = 0; p < kPlcs; ++p) {
    plcs.push_back(std::make_unique<quorvel::modbus::testing::PlcProcess>(
        quorvel::modbus::testing::PlcOptions{.delay_ms = kDelayMs, .registers = 20000}));
  }
  const auto url = [&](int p, int depth) {
    return "modbus://127.0.0.1:" + std::to_string(plcs[static_cast<std::size_t>(p)]->port()) +
           (depth > 0 ? "?pipeline=" + std::to_string(depth) : "");
  };

  // The symbol files, printed by the host: designations 1-100 on the first PLC, and so on.
  const auto symbols = [&](int depth) {
    const fs::path file = dir / ("symbols-" + std::to_string(depth) + ".ini");
    std::vector<std::string> args = {program, "--stations", (dir / "stations").string(),
                                     "--print-symbols"};
    for (int i = 1; i <= kStations; ++i) {
      args.push_back("--symbols-plc");
      args.push_back("M" + std::to_string(i) + "=" + url((i - 1) * kPlcs / kStations, depth));
    }
    if (Wait(Start(args, file, dir / "print-err.txt")) != 0) Fail("--print-symbols failed");
    return file;
  };
  const fs::path found = symbols(0);  // no depth named: the link finds it
  const fs::path one_at_a_time = symbols(1);
  const fs::path pipelined = symbols(pipeline);

  std::vector<Row> rows;
  if (!scan_only) {
    const Run floor = Host(program, dir, "sim", {}, warmup, seconds);
    const Run detected = Host(program, dir, "plc-found",
                              {"--plc", url(0, 0), "--symbols", found.string()}, warmup, seconds);
    const Run single =
        Host(program, dir, "plc-1", {"--plc", url(0, 1), "--symbols", one_at_a_time.string()},
             warmup, seconds);
    const Run deep =
        Host(program, dir, "plc-" + std::to_string(pipeline),
             {"--plc", url(0, pipeline), "--symbols", pipelined.string()}, warmup, seconds);
    const std::string what = "CPU per station-second, 1 000 stations on 10 PLCs 2 ms away";
    const auto green = [](const Run& r) { return r.green == kStations ? r.cpu_us_station_s : -1; };
    rows.push_back({what + ", pipeline " + std::to_string(pipeline), green(deep), "us",
                    floor.cpu_us_station_s, "<= 1.5x floor"});
    rows.push_back({what + ", no depth named (the link finds it)", green(detected), "us",
                    floor.cpu_us_station_s, "<= 1.5x floor"});
    rows.push_back({what + ", one request at a time", green(single), "us", floor.cpu_us_station_s,
                    "<= 1.5x floor"});
  }

  // One PLC's scan: its read requests beside the fewest its registers allow.
  {
    using namespace quorvel::modbus;
    const SymbolTable table = SymbolTable::Load(pipelined);
    std::vector<ScannedVariable> variables;
    int first = 65536, last = -1;
    for (const auto& [name, s] : table.symbols()) {
      if (!s.plc || s.plc->port != plcs[0]->port()) continue;
      variables.push_back({name, s});
      first = std::min(first, s.address);
      last = std::max(last, s.address + s.Registers() - 1);
    }
    // The depth the link finds (no depth named), as a PLC is configured by default.
    auto link = std::make_unique<PlcLink>(
        LinkOptions{plcs[0]->endpoint(), Timeouts{}, 100ms, {}, 0}, variables);
    for (int i = 0; i < 3; ++i) link->AwaitScan(Clock::now() + 5s);
    const LinkState state = link->State();
    if (!state.up) Fail("the scan of one PLC did not go through: " + state.last_error);
    rows.push_back({"read requests per scan of a PLC with 100 designations",
                    static_cast<double>(state.requests), "requests",
                    static_cast<double>((last - first + 1 + 124) / 125), "<= 1x floor"});
    // What one scan costs the process, the link's thread alone at work (this thread waits),
    // and how long it takes beside the round trips its windows need.
    const int scans = 50;
    const double cpu0 = ProcessCpuSeconds();
    const ScanHistogram before = link->State().scan_seconds;
    for (int i = 0; i < scans; ++i) link->AwaitScan(Clock::now() + 5s);
    const ScanHistogram after = link->State().scan_seconds;
    const int depth = static_cast<int>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(state.pipeline), state.requests));
    const std::string of = " of a PLC with 100 designations (160 requests), no depth named (" +
                           std::to_string(depth) + " at once)";
    // Divided by the scans that ran (a wait for a scan that begins after it spans two when
    // one is under way, as it always is when a scan takes longer than the period).
    const double cpu_scan =
        (ProcessCpuSeconds() - cpu0) * 1e6 /
        static_cast<double>(std::max<std::uint64_t>(1, after.count - before.count));
    // The link ends before its floor is measured: its scans would count in the floor's CPU
    // (this process's), and its requests would queue before the floor's at the PLC.
    link.reset();
    // Its floor: the same requests by a bare libmodbus client, one after another.
    quorvel::modbus::testing::RawClient raw(plcs[0]->endpoint());
    const std::vector<Block> plan = PlanBlocks(variables);
    const double raw0 = ProcessCpuSeconds();
    constexpr int kRawScans = 10;
    for (int i = 0; i < kRawScans; ++i) {
      for (const Block& b : plan) raw.Read(b.address, b.count);
    }
    rows.push_back({"CPU per scan" + of + ", beside bare libmodbus one request after another",
                    cpu_scan, "us", (ProcessCpuSeconds() - raw0) * 1e6 / kRawScans, "<= 1x floor"});
    const double windows = std::ceil(static_cast<double>(state.requests) / std::max(1, depth));
    rows.push_back(
        {"scan" + of + ", 2 ms away, beside its round trips",
         (after.sum - before.sum) * 1e3 / static_cast<double>(after.count - before.count), "ms",
         windows * kDelayMs, "<= 1.5x floor"});
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  std::cout << "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::cout << "  {\"name\": \"" << r.name << "\", \"value\": " << r.value << ", \"unit\": \""
              << r.unit << "\", \"floor\": " << (r.floor < 0 ? "null" : std::to_string(r.floor))
              << ", \"goal\": \"" << r.goal << "\"}" << (i + 1 < rows.size() ? "," : "") << "\n";
  }
  std::cout << "]\n";
  return 0;
}
