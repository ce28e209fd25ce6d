// Speed of the log-level button's write: one entry of a settings file of usual size changed
// with SaveIni.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/wert.h"
#include "settings/m_service.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

void BM_SaveIni(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // random suffix gives each call a folder of its own.
  const fs::path folder =
      fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  const std::string ini = (folder / "OX_Quorvel.ini").string();
  {
    std::ofstream out(ini, std::ios::binary);
    out << "[General]\r\nLogfilePath=/var/log/quorvel\r\nLogfileSize=100\r\nLogfileLevel=1\r\n"
           "TimerNewConnection=300\r\nTimerTestConnection=10\r\nTimerTimeOut=3\r\n";
  }
  std::int16_t level = 0;
  for (auto _ : state) {
    // Runs 1, 2, 3, 0, 1 and so on: successive writes differ, yet the value stays one digit long.
    level = static_cast<std::int16_t>((level + 1) % 4);
    const Wert ok =
        MService::SaveIni(Wert::Integer(level), "General", "LogfileLevel", ini, nullptr);
    if (ok.AlsInteger() == 0) state.SkipWithError("SaveIni failed");
  }
  state.SetItemsProcessed(state.iterations());
  // With an error code, a failed clean-up does not throw.
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_SaveIni);

}  // namespace
}  // namespace quorvel
