// Process launcher port: starts programs and waits for them (the log viewer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

class ProcessLauncher {
 public:
  using Handle = std::int64_t;

  ProcessLauncher() = default;
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;
  virtual ~ProcessLauncher() = default;

  // Starts argv[0] with the arguments argv[1..] as they stand, no shell. Returns a handle, or
  // -1 when the program cannot be started (an empty argv included). Never raises.
  virtual Handle Start(const std::vector<std::string>& argv) = 0;
  // Waits up to `ms` milliseconds; true when the process has ended (its handle is then
  // released), false on time-out. An unknown handle counts as ended. Never raises.
  virtual bool Wait(Handle handle, int ms) = 0;
};

}  // namespace quorvel
