// quorvel-station --headless with many stations, killed with SIGKILL at random moments, many
// times over, in one component folder: after each kill every log holds whole lines only, the
// settings file is as it was written, and at most one temporary file is left per file; the
// run after the last kill removes what the kills left and runs on. The logs are 1 KiB at
// level 3, so nearly every line cuts its log. The host itself writes no settings: only the
// level button does, and nothing outside a headless host presses it.
//
// One whole run gives the span over which the kills are spread. How long a run takes depends
// on the machine's load and on how fast its disk syncs (every cut is flushed), and that changes
// from one run to the next: on a loaded machine a later run can take a fraction of the
// measured one. So the runs that are killed go on for many times the measured run, doing up
// to the end of the measured span what it did, and end before their kill only on a machine
// that became that many times faster meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using crash::Clock;
using std::chrono::milliseconds;

constexpr int kStationen = 24;  // two per designation, S1 to S12
constexpr int kLaeufe = 60;
// Runs stop early after this long (a sanitized build runs slower), but not before kMindestens.
constexpr auto kZeitrahmen = std::chrono::seconds(24);
constexpr int kMindestens = 12;
// The measured run lasts until just after the stations' first transfers (about 2 s after the
// start); the runs that are killed last ten times as long, the stations going on as before;
// the last run, which is not killed, until every station has shown its connection.
constexpr const char* kLaufzeit = "2.3";
constexpr const char* kVerlaengerteLaufzeit = "23";
constexpr int kVerlaengert = 10;
constexpr const char* kLetzteLaufzeit = "3.5";
// The kill moments come from this seed; QUORVEL_CRASH_SEED picks another.
constexpr unsigned kSeed = 20261224;

const char* const kIni = "OX_Quorvel.ini";
constexpr std::size_t kLimit = 1024;  // LogfileSize=1, in bytes
const std::string kEinstellungen =
    "[General]\r\nLogfileSize=1\r\nLogfileLevel=3\r\nTimerNewConnection=0\r\n"
    "TimerTestConnection=1\r\nTimerTimeOut=1\r\n";

std::string Bezeichnung(int station) { return "S" + std::to_string((station + 1) / 2); }
std::string Instanz(int station) {
  return Bezeichnung(station) + "_Quorvel_" + std::to_string(station);
}
std::string LogName(int station) {
  return "Quorvel-" + Bezeichnung(station) + "_" + std::to_string(station) + ".log";
}

// Counts the temporary files created in a folder, through inotify: a kill soon after one is
// created falls into a cut, between the temporary file's creation and its rename. The renames
// are watched too: inotify merges an event with an identical one still unread, and the
// creations of one file's temporary file follow each other with only its rename between.
class Temporaere {
 public:
  explicit Temporaere(const fs::path& ordner) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, ordner.c_str(), IN_CREATE | IN_MOVED_FROM) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Temporaere(const Temporaere&) = delete;
  Temporaere& operator=(const Temporaere&) = delete;
  ~Temporaere() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Bereit() const { return fd_ >= 0; }

  // Waits until `n` have been created since the watch began, or until `bis`; returns how many
  // were.
  int Warte(int n, Clock::time_point bis) {
    for (;;) {
      Abholen();
      const auto rest = std::chrono::duration_cast<milliseconds>(bis - Clock::now()).count();
      if (anzahl_ >= n || rest <= 0) return anzahl_;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(rest) + 1);
    }
  }

 private:
  void Abholen() {
    alignas(inotify_event) char puffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, puffer, sizeof puffer);
      if (n <= 0) return;
      for (const char* p = puffer; p < puffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const std::string name = e->len > 0 ? e->name : "";
        if ((e->mask & IN_CREATE) && name.size() > 4 && name.ends_with(".tmp")) ++anzahl_;
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

  int fd_;
  int anzahl_ = 0;
};

class StationCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless, in English, whatever the session around the test.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("LC_ALL", "C.UTF-8", 1);
    ordner_ = fs::temp_directory_path() / ("quorvel-station-crash-" + std::to_string(getpid()));
    stationen_ = ordner_.string() + ".stations";
    ausgabe_ = ordner_.string() + ".out";
    aussen_ = ordner_.string() + ".aussen";
    fs::remove_all(ordner_);
    fs::create_directories(ordner_);
    std::ofstream(ordner_ / kIni, std::ios::binary) << kEinstellungen;
    std::ofstream liste(stationen_);
    liste << "# the stations of the crash test\n";
    for (int k = 1; k <= kStationen; ++k) {
      liste << k << ":" << (k + 1) / 2 << ":" << Bezeichnung(k) << "\n";
      dateien_.push_back(LogName(k));
      // Full logs from the start: the first lines already cut them.
      std::ofstream log(ordner_ / LogName(k), std::ios::binary);
      for (int i = 0; i < 24; ++i) log << "T; 24:12:2026; 05:00:00; an earlier run\r\n";
    }
    dateien_.push_back(kIni);
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cout << "the folder is kept: " << ordner_ << "\n";
      return;
    }
    fs::remove_all(ordner_);
    for (const fs::path& p : {stationen_, ausgabe_, aussen_}) fs::remove(p);
  }

  pid_t Starte(const char* sekunden = kLaufzeit, const fs::path& ausgabe = {}) {
    return crash::Starte(QUORVEL_STATION,
                         {"--headless", "--dir", ordner_.string(), "--stations",
                          stationen_.string(), "--after", sekunden},
                         ausgabe);
  }

  // Checks the folder after a run ended (killed or not); returns the files whose temporary
  // file was left.
  std::vector<std::string> Pruefe() {
    const std::vector<std::string> mit_temp = crash::PruefeOrdner(ordner_, dateien_);
    EXPECT_EQ(crash::Lies(ordner_ / kIni), kEinstellungen);
    for (int k = 1; k <= kStationen; ++k) {
      const fs::path log = ordner_ / LogName(k);
      crash::PruefeLog(log);
      // Never lost, never cut to nothing (a cut keeps nine tenths), and beyond the limit by
      // at most its last line, which the cut that comes after it would have taken back.
      EXPECT_TRUE(fs::is_regular_file(log)) << log.filename() << " is gone";
      const std::string inhalt = crash::Lies(log);
      EXPECT_GE(inhalt.size(), kLimit / 2) << log.filename();
      const std::size_t letzte = inhalt.rfind("\r\n", inhalt.size() - 3);
      const std::size_t ohne_letzte = letzte == std::string::npos ? 0 : letzte + 2;
      EXPECT_LE(ohne_letzte, kLimit) << log.filename() << ":\n" << inhalt;
    }
    return mit_temp;
  }

  fs::path ordner_, stationen_, ausgabe_, aussen_;
  std::vector<std::string> dateien_;  // the logs and the settings file
};

TEST_F(StationCrashTest, KilledAtRandomMomentsTheLogsStayWholeAndTheNextStartCleansUp) {
  // One whole run gives the span over which the kills are spread, and how many temporary
  // files (cuts) a run makes.
  const Clock::time_point start = Clock::now();
  int schnitte = 0;
  {
    Temporaere temporaere(ordner_);
    ASSERT_TRUE(temporaere.Bereit());
    const pid_t erster = Starte();
    ASSERT_GT(erster, 0);
    const int status = crash::Warte(erster, milliseconds(60000));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    schnitte = temporaere.Warte(0, Clock::now());
  }
  const auto dauer = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  EXPECT_TRUE(Pruefe().empty()) << "a whole run left a temporary file";
  ASSERT_GT(schnitte, kStationen) << "the logs were not cut";

  const unsigned seed = crash::Seed(kSeed);
  std::cout << "whole run " << dauer.count() / 1000 << " ms, " << schnitte << " cuts, seed " << seed
            << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 zufall(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, dauer.count());
  std::uniform_int_distribution<int> schnitt(1, schnitte);
  std::uniform_int_distribution<int> verzug(0, 800);  // microseconds after a cut began
  int im_schnitt = 0;
  const crash::Bilanz bilanz = crash::Toete(
      {.laeufe = kLaeufe, .mindestens = kMindestens, .zeitrahmen = kZeitrahmen, .beginn = start},
      [&](int nummer) {
        // Every other run is killed at a moment in the run, the others in a cut: just after
        // the n-th temporary file appeared.
        Temporaere temporaere(ordner_);
        const pid_t pid = Starte(kVerlaengerteLaufzeit);
        if (pid <= 0 || !temporaere.Bereit()) {
          ADD_FAILURE() << "the run could not be started or watched";
          if (pid > 0) kill(pid, SIGKILL);
          return -1;
        }
        if (nummer % 2 == 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(moment(zufall)));
        } else {
          // A slower run makes its n-th cut later than the measured one did: it is waited
          // for as long as the run goes on.
          const int n = schnitt(zufall);
          if (temporaere.Warte(n, Clock::now() + dauer * kVerlaengert) >= n) ++im_schnitt;
          std::this_thread::sleep_for(std::chrono::microseconds(verzug(zufall)));
        }
        kill(pid, SIGKILL);
        int status = -1;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
      },
      [&] { return Pruefe(); });
  int temp_uebrig = 0;
  for (const auto& [datei, laeufe] : bilanz.temp_uebrig) temp_uebrig += laeufe;
  std::cout << bilanz.laeufe << " runs, " << bilanz.getoetet << " killed, " << im_schnitt
            << " killed in a cut, " << temp_uebrig << " temporary files left\n";
  // The runs are killed midway: a run that ended first (checked all the same) ran many
  // times faster than the measured one.
  EXPECT_GT(bilanz.getoetet, bilanz.laeufe / 2);
  ASSERT_FALSE(HasFailure());

  // The next start: what a kill leaves beside a file, or what stands there under its
  // temporary name, goes (a link to a file outside the folder too, the file untouched), and
  // every station connects.
  std::ofstream(aussen_, std::ios::binary) << "outside the folder\n";
  for (const std::string& datei : dateien_) {
    const fs::path temp = ordner_ / (datei + ".tmp");
    if (fs::exists(fs::symlink_status(temp))) continue;
    if (datei == kIni) {
      fs::create_symlink(aussen_, temp);
    } else {
      std::ofstream(temp, std::ios::binary) << "T; 24:12:2026; 05:00:00; a cut cut o";
    }
  }
  const pid_t letzter = Starte(kLetzteLaufzeit, ausgabe_);
  ASSERT_GT(letzter, 0);
  const int status = crash::Warte(letzter, milliseconds(60000));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Pruefe().empty()) << "the next start left a temporary file";
  EXPECT_EQ(crash::Lies(aussen_), "outside the folder\n");
  const std::string zeilen = crash::Lies(ausgabe_);
  for (int k = 1; k <= kStationen; ++k) {
    EXPECT_NE(zeilen.find(" " + Instanz(k) + " lamp=green "), std::string::npos)
        << "station " << Instanz(k) << " did not connect:\n"
        << zeilen;
  }
}

}  // namespace
}  // namespace quorvel
