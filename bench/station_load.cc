// The host's load: quorvel-station --headless with 1 000 and 10 000 simulated stations (status
// good, a record offered every 4 s per station, the demo's simulation), beside its floor, the
// same stations' controls alone on the simulated world with the manual clock for the same
// virtual time, a virtual second each real second as the host's (and, for reference, the same
// seconds run back to back). Prints a JSON array of {name, value, unit, floor, goal}; goal is the
// figure's goal as text ("<= 2x floor", "<= 49152"), floor null where there is none. Exits non-zero
// where a run cannot be set up (the station does not start, no READY=1, no endpoint), never
// because a goal is missed.
//
//   quorvel_station_load [--station PATH] [--seconds S] [--warmup S] [--counts N,N...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/qvl.h"
#include "settings/m_global.h"
#include "sim/sim_driver.h"
#include "sim_world.h"

namespace {

using Uhr = std::chrono::steady_clock;
namespace fs = std::filesystem;

pid_t laufend = 0;  // the station running now, ended with the program

[[noreturn]] void Abbruch(const std::string& text) {
  if (laufend > 0) kill(laufend, SIGKILL);
  std::cerr << "station_load: " << text << std::endl;
  std::exit(1);
}

double CpuSekundenStat(pid_t pid);

double Sekunden(Uhr::duration d) { return std::chrono::duration<double>(d).count(); }

// The resident set of `pid` ("self" for this process), bytes, from /proc.
long RssBytes(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/status");
  std::string zeile;
  while (std::getline(f, zeile)) {
    if (zeile.rfind("VmRSS:", 0) == 0) return std::atol(zeile.c_str() + 6) * 1024;
  }
  return -1;
}

// The CPU time of `pid`, seconds: its threads' run times from /proc/PID/task/*/schedstat, in
// nanoseconds (/proc/PID/stat counts in clock ticks of 10 ms, a twentieth of what 1000 stations
// use in the measured time); without schedstat, user plus system time from /proc/PID/stat.
double CpuSekunden(pid_t pid) {
  std::error_code ec;
  double summe = 0;
  bool gelesen = false;
  for (const auto& faden : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(faden.path() / "schedstat");
    unsigned long long ns = 0;
    if (f >> ns) {
      summe += static_cast<double>(ns) / 1e9;
      gelesen = true;
    }
  }
  return gelesen ? summe : CpuSekundenStat(pid);
}

// User plus system CPU time of `pid`, seconds, from /proc/PID/stat.
double CpuSekundenStat(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t ende = text.rfind(')');
  if (ende == std::string::npos) return -1;
  std::istringstream rest(text.substr(ende + 2));
  std::string feld;
  double utime = 0, stime = 0;
  // Fields 3.. after the name: utime is field 14, stime 15.
  for (int i = 3; i <= 15 && rest >> feld; ++i) {
    if (i == 14) utime = std::atof(feld.c_str());
    if (i == 15) stime = std::atof(feld.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSelbst() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec +
         r.ru_stime.tv_usec / 1e6;
}

std::vector<quorvel::station::StationArg> Stationen(int n) {
  std::vector<quorvel::station::StationArg> s;
  for (int i = 1; i <= n; ++i) s.push_back({static_cast<std::int16_t>(i), 1, "M7"});
  return s;
}

struct Figuren {
  double startup_s = 0;         // until every Init has run
  double cpu_us_station_s = 0;  // steady state
  double rss_bytes = 0;         // the process's, at the end (the floor: growth by the run)
  double metrics_ms = -1;       // median of /metrics, -1 without endpoint
  double metrics_ms_max = -1;
  double tick_interval_max_s = -1;  // the longest interval between two ticks of a station
};

// The floor, in a child process of its own so that its memory is its alone: N controls on
// the simulated world, ticked once a virtual second with the driver's step and the world's
// queue, for `sekunden` seconds after `vorlauf` seconds. `im_takt`: each virtual second
// begins a real second after the last, as the host's seconds come; else they run back to
// back, the stations' data still in the caches from the second before (the same work then
// costs about half the CPU).
Figuren Boden(int n, int vorlauf, int sekunden, bool im_takt) {
  int rohr[2];
  if (pipe(rohr) != 0) Abbruch("pipe failed");
  const pid_t kind = fork();
  if (kind < 0) Abbruch("fork failed");
  if (kind == 0) {
    close(rohr[0]);
    using namespace quorvel;
    const fs::path dir =
        fs::temp_directory_path() / ("quorvel-load-floor-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Figuren f;
    {
      const long rss_vorher = RssBytes("self");
      sim::SimWorld world(dir);
      station::SimDriver driver(world, Stationen(n), [](const std::string&) {});
      driver.Prepare();
      std::vector<std::unique_ptr<sim::SimPanel>> panels;
      std::vector<std::unique_ptr<QVL>> controls;
      const Platform platform = world.MakePlatform();
      const auto start = Uhr::now();
      for (int i = 0; i < n; ++i) {
        panels.push_back(std::make_unique<sim::SimPanel>());
        controls.push_back(std::make_unique<QVL>(platform, panels.back()->AsPanel(world.kit)));
        controls.back()->Init(static_cast<std::int16_t>(i + 1), 1, "M7", kWahr);
      }
      f.startup_s = Sekunden(Uhr::now() - start);
      auto naechste = Uhr::now();
      const auto sekunde = [&] {
        if (im_takt) {
          naechste += std::chrono::seconds(1);
          std::this_thread::sleep_until(naechste);
        }
        world.clock->AdvanceSeconds(1);
        driver.Step();
        for (auto& c : controls) c->Timer_Timer();
        world.pump->DoEvents();
      };
      for (int s = 0; s < vorlauf; ++s) sekunde();
      const double cpu0 = CpuSelbst();
      for (int s = 0; s < sekunden; ++s) sekunde();
      f.cpu_us_station_s = (CpuSelbst() - cpu0) * 1e6 / (static_cast<double>(n) * sekunden);
      f.rss_bytes = static_cast<double>(RssBytes("self") - rss_vorher);
      bool gut = true;
      for (auto& c : controls) gut = gut && c->panel().ShapeKomm->FillColor() == kGruen;
      if (!gut) f.rss_bytes = -1;  // a station is not good: the load is not the one asked
      for (auto& c : controls) {
        Flag w = kWahr;
        c->Terminate(w);
      }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (write(rohr[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
    _exit(0);
  }
  close(rohr[1]);
  Figuren f;
  const ssize_t gelesen = read(rohr[0], &f, sizeof f);
  close(rohr[0]);
  int status = 0;
  waitpid(kind, &status, 0);
  if (gelesen != static_cast<ssize_t>(sizeof f) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Abbruch("the floor with " + std::to_string(n) + " stations failed");
  if (f.rss_bytes < 0) Abbruch("the floor with " + std::to_string(n) + " stations: not all green");
  return f;
}

// One GET of `pfad` on 127.0.0.1:`port`; the body, and the time to the last byte.
std::optional<std::string> Hole(int port, const std::string& pfad, double& ms) {
  const auto start = Uhr::now();
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return std::nullopt;
  }
  const std::string anfrage = "GET " + pfad + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(s, anfrage.data(), anfrage.size()) != static_cast<ssize_t>(anfrage.size())) {
    close(s);
    return std::nullopt;
  }
  std::string antwort;
  char puffer[65536];
  for (ssize_t n; (n = read(s, puffer, sizeof puffer)) > 0;) antwort.append(puffer, n);
  close(s);
  ms = Sekunden(Uhr::now() - start) * 1e3;
  if (antwort.rfind("HTTP/1.", 0) != 0 || antwort.find(" 200 ") == std::string::npos)
    return std::nullopt;
  const std::size_t kopf = antwort.find("\r\n\r\n");
  return kopf == std::string::npos ? std::string() : antwort.substr(kopf + 4);
}

// The largest value of the metric `name` over its series.
double Groesster(const std::string& text, const std::string& name) {
  double m = -1;
  std::istringstream zeilen(text);
  std::string z;
  while (std::getline(zeilen, z)) {
    if (z.rfind(name, 0) != 0 || z.size() <= name.size() ||
        (z[name.size()] != '{' && z[name.size()] != ' '))
      continue;
    m = std::max(m, std::atof(z.c_str() + z.rfind(' ') + 1));
  }
  return m;
}

// quorvel-station --headless with `n` stations: start-up until READY=1 on NOTIFY_SOCKET, CPU
// over `sekunden` seconds after `vorlauf` seconds, the resident set at the end, and with
// `http` the /metrics times. Every run has the status endpoint, so that the figures of all
// counts include its snapshots alike.
Figuren Station(const std::string& programm, int n, int vorlauf, int sekunden, bool http) {
  const fs::path dir = fs::temp_directory_path() /
                       ("quorvel-load-" + std::to_string(getpid()) + "-" + std::to_string(n));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream liste(dir / "stations");
    for (int i = 1; i <= n; ++i) liste << i << ":1:M7\n";
  }
  const std::string sock = (dir / "notify.sock").string();
  const int lauscher = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un adresse{};
  adresse.sun_family = AF_UNIX;
  if (sock.size() >= sizeof adresse.sun_path) Abbruch("socket path too long: " + sock);
  std::strcpy(adresse.sun_path, sock.c_str());
  if (bind(lauscher, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0)
    Abbruch("cannot bind " + sock);

  const std::string fehler_datei = (dir / "err.txt").string();
  const auto start = Uhr::now();
  const pid_t kind = fork();
  if (kind < 0) Abbruch("fork failed");
  if (kind == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("NOTIFY_SOCKET", sock.c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen(fehler_datei.c_str(), "w", stderr) == nullptr) {
      _exit(127);
    }
    std::vector<std::string> args = {programm,     "--headless", "--dir",
                                     dir.string(), "--stations", (dir / "stations").string(),
                                     "--viewer",   "true"};
    args.push_back("--http");
    args.push_back("127.0.0.1:0");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(programm.c_str(), argv.data());
    _exit(127);
  }
  laufend = kind;
  // READY=1, within five minutes.
  bool bereit = false;
  while (!bereit && Uhr::now() - start < std::chrono::minutes(5)) {
    pollfd p{lauscher, POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char puffer[4096];
      const ssize_t l = recv(lauscher, puffer, sizeof puffer - 1, 0);
      if (l > 0 && std::string(puffer, l).find("READY=1") != std::string::npos) bereit = true;
    }
    int status = 0;
    if (!bereit && waitpid(kind, &status, WNOHANG) == kind)
      Abbruch("quorvel-station with " + std::to_string(n) + " stations ended before READY=1; see " +
              fehler_datei);
  }
  if (!bereit) Abbruch("no READY=1 from quorvel-station with " + std::to_string(n) + " stations");
  Figuren f;
  f.startup_s = Sekunden(Uhr::now() - start);
  // The watchdog's messages keep coming: a socket that nobody reads fills (ten datagrams)
  // and then holds the station in its next notification, as no systemd would.
  std::atomic<bool> fertig{false};
  std::thread leser([&] {
    while (!fertig) {
      pollfd p{lauscher, POLLIN, 0};
      char puffer[4096];
      if (poll(&p, 1, 100) > 0) (void)!recv(lauscher, puffer, sizeof puffer, 0);
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(vorlauf));
  const double cpu0 = CpuSekunden(kind);
  const auto t0 = Uhr::now();
  std::this_thread::sleep_for(std::chrono::seconds(sekunden));
  const double cpu1 = CpuSekunden(kind);
  const double dauer = Sekunden(Uhr::now() - t0);
  f.cpu_us_station_s = (cpu1 - cpu0) * 1e6 / (n * dauer);
  if (http) {
    int port = 0;
    std::ifstream err(fehler_datei);
    std::string z;
    const std::string marke = "status endpoint http://127.0.0.1:";
    while (std::getline(err, z)) {
      const std::size_t p = z.find(marke);
      if (p != std::string::npos) port = std::atoi(z.c_str() + p + marke.size());
    }
    if (port == 0) Abbruch("no status endpoint named in " + fehler_datei);
    std::vector<double> zeiten;
    std::string text;
    for (int i = 0; i < 9; ++i) {
      double ms = 0;
      auto body = Hole(port, "/metrics", ms);
      if (!body) Abbruch("GET /metrics failed");
      zeiten.push_back(ms);
      text = *body;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::sort(zeiten.begin(), zeiten.end());
    f.metrics_ms = zeiten[zeiten.size() / 2];
    f.metrics_ms_max = zeiten.back();
    f.tick_interval_max_s = Groesster(text, "quorvel_tick_interval_max_seconds");
  }
  kill(kind, SIGTERM);
  int status = 0;
  rusage r{};
  wait4(kind, &status, 0, &r);
  laufend = 0;
  f.rss_bytes = static_cast<double>(r.ru_maxrss) * 1024;
  fertig = true;
  leser.join();
  close(lauscher);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Abbruch("quorvel-station with " + std::to_string(n) + " stations ended with status " +
            std::to_string(status));
  return f;
}

struct Zeile {
  std::string name;
  double value;
  std::string unit;
  std::optional<double> floor;
  std::string goal;
};

std::string Zahl(double v) {
  char t[64];
  std::snprintf(t, sizeof t, "%.6g", v);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string programm = QUORVEL_STATION;
  int sekunden = 20, vorlauf = 4;
  std::vector<int> anzahlen = {1000, 10000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--station") {
      programm = argv[i + 1];
    } else if (a == "--seconds") {
      sekunden = std::atoi(argv[i + 1]);
    } else if (a == "--warmup") {
      vorlauf = std::atoi(argv[i + 1]);
    } else if (a == "--counts") {
      anzahlen.clear();
      std::istringstream s(argv[i + 1]);
      for (std::string t; std::getline(s, t, ',');) anzahlen.push_back(std::atoi(t.c_str()));
    } else {
      Abbruch("unknown option " + a);
    }
  }
  if (argc % 2 == 0) Abbruch("an option without its value");
  if (sekunden <= 0 || anzahlen.empty()) Abbruch("nothing to measure");

  std::vector<Zeile> zeilen;
  const Figuren eine = Station(programm, 1, 1, 2, false);
  std::vector<Figuren> host, boden;
  for (int n : anzahlen) {
    const Figuren am_stueck = Boden(n, vorlauf, sekunden, false);
    boden.push_back(Boden(n, vorlauf, sekunden, true));
    host.push_back(Station(programm, n, vorlauf, sekunden, n == anzahlen.back()));
    const Figuren& h = host.back();
    const Figuren& b = boden.back();
    std::string s = " ";
    s.append(std::to_string(n)).append(" stations");
    zeilen.push_back({"headless CPU per station-second," + s, h.cpu_us_station_s, "us",
                      b.cpu_us_station_s, "<= 2x floor"});
    zeilen.push_back({"headless CPU per station-second beside the floor run back to back," + s,
                      h.cpu_us_station_s, "us", am_stueck.cpu_us_station_s, ""});
    zeilen.push_back({"headless memory per station," + s, (h.rss_bytes - eine.rss_bytes) / n,
                      "bytes", b.rss_bytes / n, "<= 49152"});
    zeilen.push_back({"headless start-up until READY=1," + s, h.startup_s, "s", b.startup_s, ""});
    if (h.metrics_ms >= 0) {
      zeilen.push_back(
          {"/metrics served (median of 9)," + s, h.metrics_ms, "ms", std::nullopt, "<= 50"});
      zeilen.push_back(
          {"/metrics served (slowest of 9)," + s, h.metrics_ms_max, "ms", std::nullopt, "<= 50"});
      zeilen.push_back({"longest tick interval of a station," + s, h.tick_interval_max_s, "s", 1.0,
                        "on time: <= 1.5"});
    }
  }
  // Linear in the stations: the last count against the first, per the ratio of the counts.
  if (anzahlen.size() >= 2) {
    const double k = static_cast<double>(anzahlen.back()) / anzahlen.front();
    const std::string was = std::to_string(anzahlen.back()) + " against " +
                            std::to_string(anzahlen.front()) + " stations";
    const double cpu = host.back().cpu_us_station_s * anzahlen.back() /
                       (host.front().cpu_us_station_s * anzahlen.front());
    const double start = host.back().startup_s / host.front().startup_s;
    zeilen.push_back({"headless steady CPU, " + was, cpu, "x", k, "<= " + Zahl(k * 1.1) + "x"});
    zeilen.push_back({"headless start-up, " + was, start, "x", k, "<= " + Zahl(k * 1.1) + "x"});
  }
  std::cout << "[\n";
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    const Zeile& z = zeilen[i];
    std::cout << "  {\"name\": \"" << z.name << "\", \"value\": " << Zahl(z.value)
              << ", \"unit\": \"" << z.unit
              << "\", \"floor\": " << (z.floor ? Zahl(*z.floor) : std::string("null"))
              << ", \"goal\": \"" << z.goal << "\"}" << (i + 1 < zeilen.size() ? "," : "") << "\n";
  }
  std::cout << "]\n";
  return 0;
}
