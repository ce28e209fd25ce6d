// The process launcher's contract, run over the simulated launcher and the POSIX launcher:
// a program that cannot start gives -1, a wait tells a running program from one that has
// ended, and the arguments arrive as they stand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "model/process_launcher.h"
#include "posix.h"
#include "sim_world.h"

namespace quorvel::contract {
namespace {

namespace fs = std::filesystem;
using Befehl = std::vector<std::string>;

// A launcher's fixture makes the launcher and names programs: one that cannot be started,
// one that lasts a few waits of 100 ms, and one that records the arguments it was given
// (Seen, once it has ended).
class SimStarter {
 public:
  ProcessLauncher& Launcher() { return launcher_; }
  Befehl Missing() {
    launcher_.missing.insert("no-such-viewer");
    return {"no-such-viewer", "x.log"};
  }
  Befehl Lasting() {
    launcher_.waits = 3;
    return {"viewer", "x.log"};
  }
  Befehl Recording() {
    launcher_.waits = 0;
    return {"viewer"};
  }
  Befehl Seen() const {
    const Befehl& argv = launcher_.started.back();
    return Befehl(argv.begin() + 1, argv.end());
  }

 private:
  sim::Recorder recorder_;
  sim::SimLauncher launcher_{recorder_};
};

class PosixStarter {
 public:
  PosixStarter() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("quorvel-launcher-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~PosixStarter() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ProcessLauncher& Launcher() { return launcher_; }
  Befehl Missing() const { return {(dir_ / "no-such-viewer").string(), "x.log"}; }
  Befehl Lasting() const { return {"sleep", "0.4"}; }
  Befehl Recording() const {
    const fs::path skript = dir_ / "viewer.sh";
    std::ofstream(skript) << "#!/bin/sh\n: > '" << Protokoll().string() << "'\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << Protokoll().string() << "'; done\n";
    fs::permissions(skript, fs::perms::owner_all);
    return {skript.string()};
  }
  Befehl Seen() const {
    Befehl zeilen;
    std::ifstream in(Protokoll());
    for (std::string zeile; std::getline(in, zeile);) zeilen.push_back(zeile);
    return zeilen;
  }

 private:
  fs::path Protokoll() const { return dir_ / "args.txt"; }

  fs::path dir_;
  posix::SpawnLauncher launcher_;
};

template <class Starter>
class ProcessLauncherContract : public ::testing::Test {
 protected:
  // Waits in steps of 100 ms, as the log-file button does; true when the program ended.
  bool WartenBisEnde(ProcessLauncher::Handle h, int schritte = 50) {
    for (int i = 0; i < schritte; ++i) {
      if (starter.Launcher().Wait(h, 100)) return true;
    }
    return false;
  }

  Starter starter;
};
TYPED_TEST_SUITE_P(ProcessLauncherContract);

TYPED_TEST_P(ProcessLauncherContract, AProgramThatCannotStartGivesMinusOne) {
  ProcessLauncher& launcher = this->starter.Launcher();
  EXPECT_EQ(launcher.Start(this->starter.Missing()), -1);
  EXPECT_EQ(launcher.Start({}), -1);
}

TYPED_TEST_P(ProcessLauncherContract, AWaitTellsARunningProgramFromOneThatEnded) {
  ProcessLauncher& launcher = this->starter.Launcher();
  const ProcessLauncher::Handle h = launcher.Start(this->starter.Lasting());
  ASSERT_NE(h, -1);
  EXPECT_FALSE(launcher.Wait(h, 100));
  EXPECT_TRUE(this->WartenBisEnde(h));
  // The handle is released with the end it reported; unknown handles count as ended.
  EXPECT_TRUE(launcher.Wait(h, 100));
  EXPECT_TRUE(launcher.Wait(987654321, 100));
}

// The log's name goes over as one argument, whatever blanks or quotes it holds.
TYPED_TEST_P(ProcessLauncherContract, TheArgumentsArriveAsTheyStand) {
  ProcessLauncher& launcher = this->starter.Launcher();
  const Befehl argumente = {"/var/log/quorvel/log folder/Quorvel-M7_3.log", "Prüfstand \"A\"",
                            "$HOME", "a;b"};
  Befehl befehl = this->starter.Recording();
  befehl.insert(befehl.end(), argumente.begin(), argumente.end());
  const ProcessLauncher::Handle h = launcher.Start(befehl);
  ASSERT_NE(h, -1);
  ASSERT_TRUE(this->WartenBisEnde(h));
  EXPECT_EQ(this->starter.Seen(), argumente);
}

REGISTER_TYPED_TEST_SUITE_P(ProcessLauncherContract, AProgramThatCannotStartGivesMinusOne,
                            AWaitTellsARunningProgramFromOneThatEnded,
                            TheArgumentsArriveAsTheyStand);

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, ProcessLauncherContract, SimStarter);
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, ProcessLauncherContract, PosixStarter);

}  // namespace
}  // namespace quorvel::contract
