// Linux implementations of the clock, the process launcher and the component location.
#pragma once

#include <filesystem>
#include <map>
#include <set>

#include "base/clock.h"
#include "model/component_location.h"
#include "model/process_launcher.h"

namespace quorvel::posix {

// The local date and time of the system clock.
class SystemClock : public Clock {
 public:
  double Now() override;
};

// Starts programs with posix_spawnp (argument vector, no shell) and waits with waitpid.
class SpawnLauncher : public ProcessLauncher {
 public:
  ~SpawnLauncher() override;
  Handle Start(const std::vector<std::string>& argv) override;
  bool Wait(Handle handle, int ms) override;

 private:
  std::set<Handle> children_;  // started and not yet reaped
};

// The component lives where the running executable is, or in a folder the host names.
class ExecutableLocation : public ComponentLocation {
 public:
  ExecutableLocation();  // the folder of /proc/self/exe
  explicit ExecutableLocation(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path Folder() const override { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace quorvel::posix
