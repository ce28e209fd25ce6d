#include "posix.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/event_pump.h"
#include "base/ole_time.h"
#include "control/panel_handlers.h"
#include "model/platform.h"
#include "model/records.h"

namespace quorvel::posix {
namespace {

namespace fs = std::filesystem;

class CountingPump : public EventPump {
 public:
  void DoEvents() override { ++turns; }
  int turns = 0;
};

// A temporary folder with a viewer script that writes each of its arguments on a line of its
// own into `recorded`, then stays open for `seconds`.
class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("quorvel-posix-" + std::to_string(rd()));
    fs::create_directories(dir / "log folder");
    recorded = dir / "args.txt";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path Viewer(const std::string& seconds = "0") {
    fs::path script = dir / "viewer.sh";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << ": > '" << recorded.string() << "'\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << recorded.string() << "'; done\n"
        << "sleep " << seconds << "\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  std::vector<std::string> Recorded() const {
    std::vector<std::string> lines;
    std::ifstream in(recorded);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits as the control does, but without a pump: true when the process ended in time.
  static bool WaitUntilEnded(SpawnLauncher& launcher, ProcessLauncher::Handle h, int steps) {
    for (int i = 0; i < steps; ++i) {
      if (launcher.Wait(h, 100)) return true;
    }
    return false;
  }

  fs::path dir;
  fs::path recorded;
};

// Sets the process's time zone for as long as it lives, then restores the one before.
class Zeitzone {
 public:
  explicit Zeitzone(const char* tz) {
    if (const char* vorher = std::getenv("TZ")) vorher_ = vorher;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zeitzone() {
    if (vorher_) {
      ::setenv("TZ", vorher_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  Zeitzone(const Zeitzone&) = delete;
  Zeitzone& operator=(const Zeitzone&) = delete;

 private:
  std::optional<std::string> vorher_;
};

// The expected reading comes from the Unix time and the zone's known offset alone: days since
// 1970-01-01, which is day 25569 of the time stamps. No civil date is taken apart, so a fault
// in the clock's own conversion (fields, month or year base, the zone) shows.
TEST(SystemClockTest, ShowsTheLocalTimeToTheSecond) {
  struct Fall {
    const char* name;
    const char* tz;
    std::int64_t versatz;  // seconds east of UTC
  };
  const std::vector<Fall> faelle = {
      {"UTC", "UTC0", 0},
      {"east, with half an hour", "QVT-5:30", 5 * 3600 + 30 * 60},
      {"west, the day before in the morning", "QVT+11", -11 * 3600},
  };
  constexpr double kTagDerUnixZeit = 25569;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const Zeitzone zone(f.tz);
    SystemClock clock;
    const std::int64_t vorher = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const double jetzt = clock.Now();
    const double erwartet = kTagDerUnixZeit + static_cast<double>(vorher + f.versatz) / 86400;
    // The two readings lie at most a second or two apart.
    EXPECT_NEAR(jetzt, erwartet, 2.5 / 86400);
    // Whole seconds only.
    const double sekunden = (jetzt - kTagDerUnixZeit) * 86400;
    EXPECT_NEAR(sekunden, std::round(sekunden), 1e-3);
  }
}

TEST_F(SpawnTest, ArgumentsReachTheProgramAsTheyStandWithoutAShell) {
  SpawnLauncher launcher;
  const std::string log = (dir / "log folder" / "Quorvel-M7 3.log").string();
  const std::vector<std::string> argv = {Viewer().string(), "--new-window", log, "$(touch x); *",
                                         ""};
  const ProcessLauncher::Handle h = launcher.Start(argv);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(WaitUntilEnded(launcher, h, 50));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"--new-window", log, "$(touch x); *", ""}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(SpawnTest, ProgramsThatCannotStartGiveMinusOne) {
  SpawnLauncher launcher;
  std::ofstream(dir / "not-executable.sh") << "#!/bin/sh\n";
  struct Fall {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Fall> faelle = {
      {"missing program", {(dir / "no-such-viewer").string(), "x.log"}},
      {"missing program on PATH", {"quorvel-no-such-viewer-on-path", "x.log"}},
      {"file without execute permission", {(dir / "not-executable.sh").string()}},
      {"folder", {dir.string()}},
      {"empty program name", {"", "x.log"}},
      {"empty argument vector", {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(launcher.Start(f.argv), -1);
  }
}

TEST_F(SpawnTest, WaitTimesOutWhileTheProgramRunsAndForgetsItsHandleAtTheEnd) {
  SpawnLauncher launcher;
  const ProcessLauncher::Handle h = launcher.Start({Viewer("0.5").string()});
  ASSERT_GT(h, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(launcher.Wait(h, 100));
  const auto dauer = std::chrono::steady_clock::now() - start;
  EXPECT_GE(dauer, std::chrono::milliseconds(95));
  EXPECT_LT(dauer, std::chrono::milliseconds(400));
  ASSERT_TRUE(WaitUntilEnded(launcher, h, 50));
  // Reaped: the handle is unknown now and counts as ended; so does one never handed out.
  EXPECT_EQ(waitpid(static_cast<pid_t>(h), nullptr, WNOHANG), -1);
  EXPECT_TRUE(launcher.Wait(h, 100));
  EXPECT_TRUE(launcher.Wait(987654321, 100));
}

TEST_F(SpawnTest, DestructionReapsChildrenThatHaveEnded) {
  pid_t pid = 0;
  {
    SpawnLauncher launcher;
    pid = static_cast<pid_t>(launcher.Start({"true"}));
    ASSERT_GT(pid, 0);
    // Let it end without being waited for: it stays a zombie of ours until reaped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SpawnTest, StarteUndWarteHandsTheLogNameOverAsOneArgumentAndTurnsThePump) {
  Platform welt;
  auto pump = std::make_shared<CountingPump>();
  welt.pump = pump;
  welt.launcher = std::make_shared<SpawnLauncher>();
  InstanzDaten instanz;
  instanz.Welt = &welt;
  instanz.LogfileName = (dir / "log folder" / "Quorvel-M7_3.log").string();

  Ox_Modul::StarteUndWarte({Viewer("0.4").string(), instanz.LogfileName}, welt.launcher.get(),
                           instanz);

  EXPECT_EQ(Recorded(), std::vector<std::string>{instanz.LogfileName});
  // About four steps of 100 ms, each followed by one turn.
  EXPECT_GE(pump->turns, 3);
  EXPECT_LE(pump->turns, 20);
}

TEST_F(SpawnTest, StarteUndWarteReturnsAtOnceForAProgramThatCannotStart) {
  Platform welt;
  auto pump = std::make_shared<CountingPump>();
  welt.pump = pump;
  welt.launcher = std::make_shared<SpawnLauncher>();
  InstanzDaten instanz;
  instanz.Welt = &welt;
  Ox_Modul::StarteUndWarte({(dir / "no-such-viewer").string(), "x.log"}, welt.launcher.get(),
                           instanz);
  EXPECT_EQ(pump->turns, 0);
}

TEST(ExecutableLocationTest, FolderOfTheRunningProgramOrTheOneNamed) {
  ExecutableLocation hier;
  EXPECT_TRUE(fs::exists(hier.Folder() / "quorvel_posix_test")) << hier.Folder();
  EXPECT_EQ(ExecutableLocation("/opt/vis").Folder(), fs::path("/opt/vis"));
  EXPECT_EQ(hier.BaseName(), "OX_Quorvel");
}

}  // namespace
}  // namespace quorvel::posix
