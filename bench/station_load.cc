// The host's load as a service runs it: quorvel-station --headless --stations FILE --http with
// 1 000, 10 000 and 100 000 simulated stations (one designation per station, as on a plant;
// status good, a record offered every 4 s per station), /metrics scraped once a second as a
// monitor would, beside its floor: the component alone on the simulated world, the same
// stations' controls ticked once a second with the driver's step and the world's queue, a
// virtual second each real second, and nothing of the host. Measured from the outside: the
// start-up until READY=1 and until every lamp is green (/status), the CPU of the host's threads
// in the measured seconds, its resident set then, the scrapes' times, the longest tick
// interval and the ticks per station-second, and the stop (SIGTERM until the exit), once with
// one designation per station and once with a few shared by many stations. Prints a JSON
// array of {name, value, unit, floor, goal}; goal is the figure's goal as text ("<= 1.3x
// floor", "<= 12288"), floor null where there is none. Exits non-zero where a run cannot be set up
// (the station does not start, no READY=1, no endpoint), never because a goal is missed.
//
//   quorvel_station_load [--station PATH] [--seconds S] [--warmup S] [--counts N,N...]
//                        [--baseline PATH]
//
// --baseline names another build of quorvel-station (the one before a change, say): its CPU
// rows are measured as well, right after the station's, beside the same floor.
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

// The stations of a run: with `eigene`, one designation per station (M1, M2, ..., each
// station 1 of its own); else a few shared designations of up to 30 000 stations each (M7
// numbered 1 to 30 000, then M8, ...): the station number is 16-bit.
constexpr int kJeBezeichnung = 30000;
std::vector<quorvel::station::StationArg> Stationen(int n, bool eigene) {
  std::vector<quorvel::station::StationArg> s;
  s.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (eigene) {
      s.push_back({1, 1, "M" + std::to_string(i + 1)});
    } else {
      s.push_back({static_cast<std::int16_t>(i % kJeBezeichnung + 1), 1,
                   "M" + std::to_string(7 + i / kJeBezeichnung)});
    }
  }
  return s;
}

struct Figuren {
  double startup_s = 0;         // until READY=1 (the floor: until every Init has run)
  double gruen_s = -1;          // until every lamp is green
  double cpu_us_station_s = 0;  // steady state
  double rss_bytes = 0;         // resident at the end of the measured seconds (the floor: growth)
  double metrics_ms = -1;       // median of the scrapes of /metrics, -1 without endpoint
  double metrics_ms_max = -1;
  double status_ms = -1;  // median of /status
  double status_ms_max = -1;
  double tick_interval_max_s = -1;  // the longest interval between two ticks of a station
  double ticks_station_s = -1;      // ticks per station-second in the measured seconds
  double stop_s = -1;               // SIGTERM until the exit
};

// The floor, in a child process of its own so that its memory is its alone: the component
// alone on the simulated world. N controls ticked once a virtual second, each virtual second
// a real second after the last as the host's seconds come, with the driver's step and the
// world's queue drained after the ticks, for `sekunden` seconds after `vorlauf` seconds.
// The ticks' durations are the host's own figure (its tick pump times them), so the floor's
// ticks read no clock for them.
Figuren Boden(int n, int vorlauf, int sekunden) {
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
      const std::vector<station::StationArg> liste = Stationen(n, true);
      station::SimDriver driver(world, liste, [](const std::string&) {});
      driver.Prepare();
      std::vector<std::unique_ptr<sim::SimPanel>> panels;
      std::vector<std::unique_ptr<QVL>> controls;
      const Platform platform = world.MakePlatform();
      const auto start = Uhr::now();
      for (const station::StationArg& s : liste) {
        panels.push_back(std::make_unique<sim::SimPanel>());
        controls.push_back(std::make_unique<QVL>(platform, panels.back()->AsPanel(world.kit)));
        controls.back()->Init(s.number, s.machine, s.mb, kWahr);
      }
      f.startup_s = Sekunden(Uhr::now() - start);
      auto naechste = Uhr::now();
      const auto sekunde = [&] {
        naechste += std::chrono::seconds(1);
        std::this_thread::sleep_until(naechste);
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
  std::vector<char> puffer(1 << 20);
  for (ssize_t n; (n = read(s, puffer.data(), puffer.size())) > 0;)
    antwort.append(puffer.data(), n);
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

// How often `wort` stands in `text`.
std::size_t Anzahl(const std::string& text, const std::string& wort) {
  std::size_t n = 0;
  for (std::size_t p = text.find(wort); p != std::string::npos; p = text.find(wort, p + 1)) ++n;
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// quorvel-station --headless --http with the stations of Stationen(n, eigene): start-up until
// READY=1 on NOTIFY_SOCKET and until /status shows every lamp green; with `sekunden` > 0 the
// CPU over `sekunden` seconds after `vorlauf` seconds with /metrics scraped once a second (the
// scrapes timed), the resident set at their end, then /status timed; last the stop, SIGTERM
// until the exit.
Figuren Station(const std::string& programm, int n, bool eigene, int vorlauf, int sekunden) {
  const fs::path dir = fs::temp_directory_path() /
                       ("quorvel-load-" + std::to_string(getpid()) + "-" + std::to_string(n));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream liste(dir / "stations");
    for (const auto& s : Stationen(n, eigene)) liste << s.number << ":1:" << s.mb << "\n";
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
    std::vector<std::string> args = {
        programm,   "--headless", "--dir",  dir.string(), "--stations", (dir / "stations").string(),
        "--viewer", "true",       "--http", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(programm.c_str(), argv.data());
    _exit(127);
  }
  laufend = kind;
  const std::string name = "quorvel-station with " + std::to_string(n) + " stations";
  // READY=1, within five minutes.
  bool bereit = false;
  while (!bereit && Uhr::now() - start < std::chrono::minutes(5)) {
    pollfd p{lauscher, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char puffer[4096];
      const ssize_t l = recv(lauscher, puffer, sizeof puffer - 1, 0);
      if (l > 0 && std::string(puffer, l).find("READY=1") != std::string::npos) bereit = true;
    }
    int status = 0;
    if (!bereit && waitpid(kind, &status, WNOHANG) == kind)
      Abbruch(name + " ended before READY=1; see " + fehler_datei);
  }
  if (!bereit) Abbruch("no READY=1 from " + name);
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
  int port = 0;
  {
    std::ifstream err(fehler_datei);
    std::string z;
    const std::string marke = "status endpoint http://127.0.0.1:";
    while (std::getline(err, z)) {
      const std::size_t p = z.find(marke);
      if (p != std::string::npos) port = std::atoi(z.c_str() + p + marke.size());
    }
  }
  if (port == 0) Abbruch("no status endpoint named in " + fehler_datei);
  // Every lamp green, within 30 seconds of READY=1 (else the figure stays -1, not reached):
  // /status asked every 200 ms.
  const auto frist = Uhr::now() + std::chrono::seconds(30);
  while (f.gruen_s < 0 && Uhr::now() < frist) {
    double ms = 0;
    // Until the first snapshot is out, the endpoint answers 503.
    const auto body = Hole(port, "/status", ms);
    if (body && Anzahl(*body, "\"green\"") == static_cast<std::size_t>(n)) {
      f.gruen_s = Sekunden(Uhr::now() - start);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  if (f.gruen_s < 0) std::cerr << "station_load: " << name << ": not every lamp green" << std::endl;
  if (sekunden > 0) {
    // The measured seconds, with /metrics scraped once a second as a monitor would.
    const auto schritt = std::chrono::seconds(1);
    auto naechste = Uhr::now();
    std::vector<double> zeiten;
    std::string text;
    const auto scrape = [&] {
      double ms = 0;
      auto body = Hole(port, "/metrics", ms);
      if (!body) Abbruch("GET /metrics failed");
      text = std::move(*body);
      return ms;
    };
    for (int s = 0; s < vorlauf; ++s) {
      scrape();
      naechste += schritt;
      std::this_thread::sleep_until(naechste);
    }
    const double cpu0 = CpuSekunden(kind);
    const auto t0 = Uhr::now();
    // Every station's ticks so far, at the first and the last scrape of the measured seconds.
    double takte0 = -1, takte1 = -1;
    Uhr::time_point bei0{}, bei1{};
    for (int s = 0; s < sekunden; ++s) {
      zeiten.push_back(scrape());
      (s == 0 ? takte0 : takte1) = Groesster(text, "quorvel_tick_duration_seconds_count");
      (s == 0 ? bei0 : bei1) = Uhr::now();
      naechste += schritt;
      std::this_thread::sleep_until(naechste);
    }
    const double cpu1 = CpuSekunden(kind);
    if (takte0 >= 0 && takte1 >= takte0 && bei1 > bei0)
      f.ticks_station_s = (takte1 - takte0) / (n * Sekunden(bei1 - bei0));
    const double dauer = Sekunden(Uhr::now() - t0);
    f.cpu_us_station_s = (cpu1 - cpu0) * 1e6 / (n * dauer);
    f.rss_bytes = static_cast<double>(RssBytes(std::to_string(kind)));
    f.metrics_ms = Median(zeiten);
    f.metrics_ms_max = *std::max_element(zeiten.begin(), zeiten.end());
    f.tick_interval_max_s = Groesster(text, "quorvel_tick_interval_max_seconds");
    std::vector<double> status_zeiten;
    for (int i = 0; i < 5; ++i) {
      double ms = 0;
      if (!Hole(port, "/status", ms)) Abbruch("GET /status failed");
      status_zeiten.push_back(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    f.status_ms = Median(status_zeiten);
    f.status_ms_max = *std::max_element(status_zeiten.begin(), status_zeiten.end());
  }
  // The stop, within 30 seconds (else the figure is -1, not reached, and the host is killed).
  const auto halt = Uhr::now();
  kill(kind, SIGTERM);
  int status = 0;
  bool beendet = false;
  while (!beendet && Uhr::now() - halt < std::chrono::seconds(30)) {
    if (waitpid(kind, &status, WNOHANG) == kind) {
      beendet = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  f.stop_s = beendet ? Sekunden(Uhr::now() - halt) : -1;
  if (!beendet) {
    std::cerr << "station_load: " << name << ": no exit 30 s after SIGTERM" << std::endl;
    kill(kind, SIGKILL);
    waitpid(kind, &status, 0);
    status = 0;
  }
  laufend = 0;
  fertig = true;
  leser.join();
  close(lauscher);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Abbruch(name + " ended with status " + std::to_string(status));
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

// A goal that holds from `ab` stations on: "<= N" there, none below.
std::string Ab(int n, int ab, const std::string& ziel) { return n >= ab ? ziel : ""; }

}  // namespace

int main(int argc, char** argv) {
  std::string programm = QUORVEL_STATION;
  std::string vorher;  // --baseline
  int sekunden = 20, vorlauf = 4;
  std::vector<int> anzahlen = {1000, 10000, 100000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--station") {
      programm = argv[i + 1];
    } else if (a == "--seconds") {
      sekunden = std::atoi(argv[i + 1]);
    } else if (a == "--warmup") {
      vorlauf = std::atoi(argv[i + 1]);
    } else if (a == "--baseline") {
      vorher = argv[i + 1];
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
  for (int n : anzahlen)
    if (n < 1) Abbruch("a count of stations below 1");

  std::vector<Zeile> zeilen;
  const Figuren eine = Station(programm, 1, true, 1, 2);
  std::vector<Figuren> host, geteilt, boden;
  for (int n : anzahlen) {
    std::cerr << "station_load: " << n << " stations: the floor" << std::endl;
    boden.push_back(Boden(n, vorlauf, sekunden));
    std::cerr << "station_load: " << n << " stations: quorvel-station" << std::endl;
    host.push_back(Station(programm, n, true, vorlauf, sekunden));
    std::cerr << "station_load: " << n << " stations on shared designations" << std::endl;
    geteilt.push_back(Station(programm, n, false, 0, 0));
    const Figuren& h = host.back();
    const Figuren& b = boden.back();
    const Figuren& g = geteilt.back();
    const std::string s = ", " + std::to_string(n) + " stations";
    zeilen.push_back({"host CPU per station-second, /metrics scraped each second" + s,
                      h.cpu_us_station_s, "us", b.cpu_us_station_s, "<= 1.3x floor"});
    zeilen.push_back({"host's own share of it (snapshot, metrics, wheel, status lines)" + s,
                      h.cpu_us_station_s - b.cpu_us_station_s, "us", b.cpu_us_station_s,
                      "<= 0.3x floor"});
    if (!vorher.empty()) {
      std::cerr << "station_load: " << n << " stations: the baseline " << vorher << std::endl;
      const Figuren v = Station(vorher, n, true, vorlauf, sekunden);
      zeilen.push_back({"baseline's host CPU per station-second, /metrics scraped each second" + s,
                        v.cpu_us_station_s, "us", b.cpu_us_station_s, ""});
      zeilen.push_back({"baseline's own share of it" + s, v.cpu_us_station_s - b.cpu_us_station_s,
                        "us", b.cpu_us_station_s, ""});
      zeilen.push_back(
          {"baseline's ticks per station-second" + s, v.ticks_station_s, "ticks", 1.0, ""});
    }
    zeilen.push_back({"memory per station" + s, (h.rss_bytes - eine.rss_bytes) / n, "bytes",
                      b.rss_bytes / n, Ab(n, 100000, "<= 12288")});
    zeilen.push_back(
        {"start-up until READY=1" + s, h.startup_s, "s", b.startup_s, Ab(n, 100000, "<= 20")});
    zeilen.push_back({"start-up until every lamp is green" + s, h.gruen_s, "s", std::nullopt, ""});
    const std::string stop_ziel = n >= 100000 ? "<= 10" : Ab(n, 10000, "<= 1");
    zeilen.push_back({"stop (SIGTERM to exit), one designation per station" + s, h.stop_s, "s",
                      std::nullopt, stop_ziel});
    zeilen.push_back({"stop (SIGTERM to exit), " +
                          std::to_string((n + kJeBezeichnung - 1) / kJeBezeichnung) +
                          " designations shared" + s,
                      g.stop_s, "s", std::nullopt, stop_ziel});
    const std::string http_ziel = n >= 100000 ? "<= 200" : Ab(n, 10000, "<= 20");
    zeilen.push_back({"/metrics served (median of " + std::to_string(sekunden) + ")" + s,
                      h.metrics_ms, "ms", std::nullopt, http_ziel});
    zeilen.push_back({"/metrics served (slowest of " + std::to_string(sekunden) + ")" + s,
                      h.metrics_ms_max, "ms", std::nullopt, ""});
    zeilen.push_back(
        {"/status served (median of 5)" + s, h.status_ms, "ms", std::nullopt, http_ziel});
    zeilen.push_back({"longest tick interval of a station" + s, h.tick_interval_max_s, "s", 1.0,
                      "on time: <= 1.5"});
    // The floor ticks each station once a second; the host's ticks come an interval after
    // the end of the last, so a little less often: its CPU rows are for that many ticks.
    zeilen.push_back({"ticks per station-second" + s, h.ticks_station_s, "ticks", 1.0, ""});
  }
  // Linear in the stations: each count against the one before, per the ratio of the counts.
  for (std::size_t i = 1; i < anzahlen.size(); ++i) {
    const double k = static_cast<double>(anzahlen[i]) / anzahlen[i - 1];
    const std::string was =
        std::to_string(anzahlen[i]) + " against " + std::to_string(anzahlen[i - 1]) + " stations";
    const std::string ziel = "<= " + Zahl(k * 1.1) + "x";
    const auto linear = [&](const std::string& wie, double a, double b) {
      zeilen.push_back({wie + ", " + was, a < 0 || b <= 0 ? -1 : a / b, "x", k, ziel});
    };
    linear("steady CPU", host[i].cpu_us_station_s * anzahlen[i],
           host[i - 1].cpu_us_station_s * anzahlen[i - 1]);
    linear("start-up until READY=1", host[i].startup_s, host[i - 1].startup_s);
    linear("start-up until every lamp is green", host[i].gruen_s, host[i - 1].gruen_s);
    linear("stop, one designation per station", host[i].stop_s, host[i - 1].stop_s);
    linear("stop, shared designations", geteilt[i].stop_s, geteilt[i - 1].stop_s);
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
