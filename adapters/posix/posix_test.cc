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
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* before = std::getenv("TZ")) saved_tz_ = before;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> saved_tz_;
};

// The expected reading comes from the Unix time and the zone's known offset alone: days since
// 1970-01-01, which is day 25569 of the time stamps. No civil date is taken apart, so a fault
// in the clock's own conversion (fields, month or year base, the zone) shows.
TEST(SystemClockTest, ShowsTheLocalTimeToTheSecond) {
  struct Case {
    const char* name;
    const char* tz;
    std::int64_t offset;  // seconds east of UTC
  };
  const std::vector<Case> cases = {
      {"UTC", "UTC0", 0},
      {"east, with half an hour", "QVT-5:30", 5 * 3600 + 30 * 60},
      {"west, the day before in the morning", "QVT+11", -11 * 3600},
  };
  constexpr double kUnixEpochDay = 25569;
  for (const Case& f : cases) {
    SCOPED_TRACE(f.name);
    const TimeZone zone(f.tz);
    SystemClock clock;
    const std::int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const double now = clock.Now();
    const double expected = kUnixEpochDay + static_cast<double>(before + f.offset) / 86400;
    // The two readings lie at most a second or two apart.
    EXPECT_NEAR(now, expected, 2.5 / 86400);
    // Whole seconds only.
    const double seconds = (now - kUnixEpochDay) * 86400;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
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
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"missing program", {(dir / "no-such-viewer").string(), "x.log"}},
      {"missing program on PATH", {"quorvel-no-such-viewer-on-path", "x.log"}},
      {"file without execute permission", {(dir / "not-executable.sh").string()}},
      {"folder", {dir.string()}},
      {"empty program name", {"", "x.log"}},
      {"empty argument vector", {}},
  };
  for (const Case& f : cases) {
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
  const auto duration = std::chrono::steady_clock::now() - start;
  EXPECT_GE(duration, std::chrono::milliseconds(95));
  EXPECT_LT(duration, std::chrono::milliseconds(400));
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
  Platform world;
  auto pump = std::make_shared<CountingPump>();
  world.pump = pump;
  world.launcher = std::make_shared<SpawnLauncher>();
  InstanzDaten instance;
  instance.Welt = &world;
  instance.LogfileName = (dir / "log folder" / "Quorvel-M7_3.log").string();

  Ox_Modul::StarteUndWarte({Viewer("0.4").string(), instance.LogfileName}, world.launcher.get(),
                           instance);

  EXPECT_EQ(Recorded(), std::vector<std::string>{instance.LogfileName});
  // About four steps of 100 ms, each followed by one turn.
  EXPECT_GE(pump->turns, 3);
  EXPECT_LE(pump->turns, 20);
}

TEST_F(SpawnTest, StarteUndWarteReturnsAtOnceForAProgramThatCannotStart) {
  Platform world;
  auto pump = std::make_shared<CountingPump>();
  world.pump = pump;
  world.launcher = std::make_shared<SpawnLauncher>();
  InstanzDaten instance;
  instance.Welt = &world;
  Ox_Modul::StarteUndWarte({(dir / "no-such-viewer").string(), "x.log"}, world.launcher.get(),
                           instance);
  EXPECT_EQ(pump->turns, 0);
}

TEST(ExecutableLocationTest, FolderOfTheRunningProgramOrTheOneNamed) {
  ExecutableLocation here;
  EXPECT_TRUE(fs::exists(here.Folder() / "quorvel_posix_test")) << here.Folder();
  EXPECT_EQ(ExecutableLocation("/opt/vis").Folder(), fs::path("/opt/vis"));
  EXPECT_EQ(here.BaseName(), "OX_Quorvel");
}

}  // namespace
}  // namespace quorvel::posix
