// A station killed with SIGKILL at random moments, many times over, in one component folder:
// after each kill the log holds whole lines only, the settings file is whole and holds a
// level that was written, and at most one temporary file is left per file. The station is
// quorvel-sim on a script that presses the level button (a settings write each time) and
// lets the cycle trace at level 3 into a log of 1 KiB (a cut every few lines).
//
// One whole run of the script gives the span over which the kills are spread. How long a
// run takes depends on the machine's load and on how fast its disk syncs (every settings
// write and every cut is flushed), and that changes from one run to the next: on a loaded
// machine a later run can take a fraction of the measured one. So the runs that are killed
// go on for many times the measured script, and end before their kill only on a machine
// that became that many times faster meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crash_support.h"
#include "settings/m_service.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using crash::Clock;

constexpr int kLaeufe = 120;
// Runs stop early after this long (a sanitized build runs slower), but not before kMindestens.
constexpr auto kZeitrahmen = std::chrono::seconds(40);
constexpr int kMindestens = 20;
// Level presses in the measured run; the runs that are killed press kVerlaengert times as
// often and do, up to the end of the measured span, what the measured run did.
constexpr int kDruecke = 300;
constexpr int kVerlaengert = 10;
// The kill moments come from this seed; QUORVEL_CRASH_SEED picks another.
constexpr unsigned kSeed = 20261225;

const char* const kIni = "OX_Quorvel.ini";
const char* const kLog = "Quorvel-M7_3.log";

std::string Skript(int druecke) {
  std::string s =
      "ini LogfileSize=1\n"
      "ini LogfileLevel=3\n"
      "ini TimerNewConnection=1\n"
      "ini TimerTestConnection=1\n"
      "item M7_Quorvel_3\\Data_FromPlc i16[40]:\n"
      "item M7_Quorvel_3\\Data_ToPlc i16[40]:\n"
      "var Ch1.M7_T_qvl<.mM7_qvl_datavs> i16[40]:\n"
      "var Ch1.M7_T_qvl<.mM7_qvl_datazs> i16[40]:\n"
      "init 3 1 M7\n"
      "tick 3\n";
  for (int i = 0; i < druecke; ++i) {
    s += "press level\ntick\n";
    // A new record now and then: transfer lines in the log as well.
    if (i % 7 == 0) {
      s += "item M7_Quorvel_3\\Data_ToPlc i16[40]:0," + std::to_string(i % 30000 + 1) + "\n";
      s += "notify M7_Quorvel_3\\Data_ToPlc\n";
    }
  }
  return s;
}

// Starts quorvel-sim on `skript` in `ordner`, its output thrown away.
pid_t Starte(const fs::path& skript, const fs::path& ordner) {
  return crash::Starte(QUORVEL_SIM, {"--dir", ordner.string(), skript.string()});
}

// Checks the folder after a run ended (killed or not); returns the files whose temporary
// file was left.
std::vector<std::string> Pruefe(const fs::path& ordner) {
  // Only the settings file, the log and one temporary file of each.
  const std::vector<std::string> mit_temp = crash::PruefeOrdner(ordner, {kIni, kLog});

  // The settings file: whole, with the entries as written and a level the button wrote.
  const std::string ini = (ordner / kIni).string();
  EXPECT_TRUE(fs::exists(ini));
  const std::int16_t level =
      MService::LoadIniInteger("General", "LogfileLevel", ini, false, nullptr);
  EXPECT_GE(level, 0) << crash::Lies(ini);
  EXPECT_LE(level, 3) << crash::Lies(ini);
  EXPECT_EQ(MService::LoadIniInteger("General", "LogfileSize", ini, false, nullptr), 1)
      << crash::Lies(ini);
  EXPECT_EQ(MService::LoadIniInteger("General", "TimerTestConnection", ini, false, nullptr), 1)
      << crash::Lies(ini);

  crash::PruefeLog(ordner / kLog);
  return mit_temp;
}

TEST(CrashTest, KilledAtRandomMomentsTheLogAndTheSettingsStayWhole) {
  const fs::path ordner = fs::temp_directory_path() / ("quorvel-crash-" + std::to_string(getpid()));
  fs::remove_all(ordner);
  fs::create_directories(ordner);
  const fs::path skript = ordner.string() + ".qvs";
  const fs::path lang = ordner.string() + "-lang.qvs";
  std::ofstream(skript, std::ios::binary) << Skript(kDruecke);
  std::ofstream(lang, std::ios::binary) << Skript(kDruecke * kVerlaengert);

  // One whole run gives the span over which the kills are spread.
  const Clock::time_point start = Clock::now();
  const pid_t erster = Starte(skript, ordner);
  ASSERT_GT(erster, 0);
  int status = 0;
  ASSERT_EQ(waitpid(erster, &status, 0), erster);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto dauer = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  EXPECT_TRUE(Pruefe(ordner).empty()) << "a whole run left a temporary file";

  const unsigned seed = crash::Seed(kSeed);
  std::cout << "whole run " << dauer.count() / 1000 << " ms, seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 zufall(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, dauer.count());
  const crash::Bilanz bilanz = crash::Toete(
      {.laeufe = kLaeufe, .mindestens = kMindestens, .zeitrahmen = kZeitrahmen, .beginn = start},
      [&](int) {
        const pid_t pid = Starte(lang, ordner);
        if (pid <= 0) {
          ADD_FAILURE() << "fork failed";
          return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(zufall)));
        kill(pid, SIGKILL);
        int s = -1;
        EXPECT_EQ(waitpid(pid, &s, 0), pid);
        return s;
      },
      [&] { return Pruefe(ordner); });
  std::cout << bilanz.laeufe << " runs, " << bilanz.getoetet << " killed, " << bilanz.Uebrig(kIni)
            << " left the settings' temporary file, " << bilanz.Uebrig(kLog)
            << " left the log's temporary file\n";
  // The runs are killed midway: a run that ended first (checked all the same) ran many
  // times faster than the measured one.
  EXPECT_GT(bilanz.getoetet, bilanz.laeufe / 2);
  fs::remove_all(ordner);
  fs::remove(skript);
  fs::remove(lang);
}

}  // namespace
}  // namespace quorvel
