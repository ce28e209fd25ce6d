// A station killed with SIGKILL at random moments, many times over, in one component folder:
// after each kill the log holds whole lines only, the settings file is whole and holds a
// level that was written, and at most one temporary file is left per file. The station is
// quorvel-sim on a script that presses the level button (a settings write each time) and
// lets the cycle trace at level 3 into a log of 1 KiB (a cut every few lines).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/m_service.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLaeufe = 120;
// Runs stop early after this long (a sanitized build runs slower), but not before kMindestens.
constexpr auto kZeitrahmen = std::chrono::seconds(40);
constexpr int kMindestens = 20;
constexpr int kDruecke = 1000;  // level presses in one run of the script

const char* const kIni = "OX_Quorvel.ini";
const char* const kLog = "Quorvel-M7_3.log";

std::string Skript() {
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
  for (int i = 0; i < kDruecke; ++i) {
    s += "press level\ntick\n";
    // A new record now and then: transfer lines in the log as well.
    if (i % 7 == 0) {
      s += "item M7_Quorvel_3\\Data_ToPlc i16[40]:0," + std::to_string(i % 30000 + 1) + "\n";
      s += "notify M7_Quorvel_3\\Data_ToPlc\n";
    }
  }
  return s;
}

std::string Lies(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts quorvel-sim on `skript` in `ordner`, its output thrown away.
pid_t Starte(const fs::path& skript, const fs::path& ordner) {
  // Output still buffered would be written once more by the child.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execl(QUORVEL_SIM, QUORVEL_SIM, "--dir", ordner.c_str(), skript.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

struct Befund {
  bool ini_tmp = false;
  bool log_tmp = false;
};

// Checks the folder after a run ended (killed or not); records what it found.
void Pruefe(const fs::path& ordner, Befund& befund) {
  // Only the settings file, the log and one temporary file of each.
  const std::set<std::string> erlaubt = {kIni, std::string(kIni) + ".tmp", kLog,
                                         std::string(kLog) + ".tmp"};
  for (const auto& e : fs::directory_iterator(ordner)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(erlaubt.count(name)) << "left in the folder: " << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path()))) << name;
  }
  befund.ini_tmp = fs::exists(ordner / (std::string(kIni) + ".tmp"));
  befund.log_tmp = fs::exists(ordner / (std::string(kLog) + ".tmp"));

  // The settings file: whole, with the entries as written and a level the button wrote.
  const std::string ini = (ordner / kIni).string();
  ASSERT_TRUE(fs::exists(ini));
  const std::int16_t level =
      MService::LoadIniInteger("General", "LogfileLevel", ini, false, nullptr);
  EXPECT_GE(level, 0) << Lies(ini);
  EXPECT_LE(level, 3) << Lies(ini);
  EXPECT_EQ(MService::LoadIniInteger("General", "LogfileSize", ini, false, nullptr), 1)
      << Lies(ini);
  EXPECT_EQ(MService::LoadIniInteger("General", "TimerTestConnection", ini, false, nullptr), 1)
      << Lies(ini);

  // The log: whole lines "kind; date; time; text", each ended by CR LF. The date is
  // dd:mm:yyyy; the cut's own first line gives it as mm/dd/yy.
  const fs::path log = ordner / kLog;
  if (!fs::exists(log)) return;
  const std::string inhalt = Lies(log);
  if (inhalt.empty()) return;
  ASSERT_EQ(inhalt.substr(inhalt.size() - 2), "\r\n") << "a torn last line";
  static const std::regex zeile(
      R"(([A-Za-z]+); ([0-9]{2}:[0-9]{2}:[0-9]{4}|[0-9]{2}/[0-9]{2}/[0-9]{2}); [0-9]{2}:[0-9]{2}:[0-9]{2}; [^\r\n]*)");
  std::size_t pos = 0;
  int nummer = 0;
  while (pos < inhalt.size()) {
    const std::size_t ende = inhalt.find("\r\n", pos);
    ASSERT_NE(ende, std::string::npos);
    const std::string text = inhalt.substr(pos, ende - pos);
    ++nummer;
    EXPECT_TRUE(std::regex_match(text, zeile)) << "line " << nummer << ": " << text;
    pos = ende + 2;
  }
}

TEST(CrashTest, KilledAtRandomMomentsTheLogAndTheSettingsStayWhole) {
  const fs::path ordner = fs::temp_directory_path() / ("quorvel-crash-" + std::to_string(getpid()));
  fs::remove_all(ordner);
  fs::create_directories(ordner);
  const fs::path skript = ordner.string() + ".qvs";
  std::ofstream(skript, std::ios::binary) << Skript();

  // One whole run gives the span over which the kills are spread.
  const Clock::time_point start = Clock::now();
  const pid_t erster = Starte(skript, ordner);
  ASSERT_GT(erster, 0);
  int status = 0;
  ASSERT_EQ(waitpid(erster, &status, 0), erster);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const auto dauer = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  Befund befund;
  Pruefe(ordner, befund);
  EXPECT_FALSE(befund.ini_tmp);
  EXPECT_FALSE(befund.log_tmp);

  const unsigned seed = std::random_device{}();
  std::cout << "whole run " << dauer.count() / 1000 << " ms, seed " << seed << "\n";
  std::mt19937 zufall(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, dauer.count());
  int getoetet = 0, mit_ini_tmp = 0, mit_log_tmp = 0, laeufe = 0;
  for (int lauf = 0; lauf < kLaeufe && !HasFailure(); ++lauf) {
    if (lauf >= kMindestens && Clock::now() - start > kZeitrahmen) break;
    ++laeufe;
    SCOPED_TRACE("run " + std::to_string(lauf) + ", seed " + std::to_string(seed));
    const pid_t pid = Starte(skript, ordner);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(zufall)));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++getoetet;
    Pruefe(ordner, befund);
    mit_ini_tmp += befund.ini_tmp;
    mit_log_tmp += befund.log_tmp;
  }
  std::cout << laeufe << " runs, " << getoetet << " killed, " << mit_ini_tmp
            << " left the settings' temporary file, " << mit_log_tmp
            << " left the log's temporary file\n";
  // Most runs are killed midway; a run that ended first was checked all the same.
  EXPECT_GT(getoetet, laeufe / 2);
  fs::remove_all(ordner);
  fs::remove(skript);
}

}  // namespace
}  // namespace quorvel
