// Speed of the log writer: a line on a log below its limit, and a line that starts the cut of
// a log at the default limit of 100 KB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "control/platform.h"
#include "control/records.h"
#include "display/log.h"
#include "sim_world.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const std::string kText = "07:04:09 DatenKMXtoPLC: order counter 1234 differs, record copied";

// A log in a fresh temporary folder, written by an instance on the simulated clock.
class BenchLog {
 public:
  explicit BenchLog(std::int32_t limit_kb) {
    folder_ =
        fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    platform_.clock = std::make_shared<sim::ManualClock>();
    instanz_.Welt = &platform_;
    instanz_.LogfileName = (folder_ / "Quorvel-M7_3.log").string();
    instanz_.LogfileSize = limit_kb;
    instanz_.LogfileLevel = 3;
  }
  ~BenchLog() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  InstanzDaten& instanz() { return instanz_; }
  fs::path Folder() const { return folder_; }

 private:
  fs::path folder_;
  Platform platform_;
  InstanzDaten instanz_;
};

void BM_SchreibeLogZeile(benchmark::State& state) {
  BenchLog log(1 << 20);  // 1 GB: never reached, so no cut
  for (auto _ : state) {
    Ox_Modul::SchreibeLogZeile(kText, "T", 3, log.instanz(), "Quorvel.Bench");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchreibeLogZeile);

void BM_SchreibeLogZeileMitKuerzung(benchmark::State& state) {
  BenchLog log(100);
  // A log just at its limit of 100 KB: every line written to it starts one cut.
  const fs::path full = log.Folder() / "full.log";
  {
    std::ofstream out(full, std::ios::binary);
    const std::string line = "T; 05:03:2024; 07:04:09; " + kText.substr(9) + "\r\n";
    for (std::size_t n = 0; n + line.size() <= 100 * 1024; n += line.size()) out << line;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(full, log.instanz().LogfileName, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    Ox_Modul::SchreibeLogZeile(kText, "T", 3, log.instanz(), "Quorvel.Bench");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 100 * 1024);
}
BENCHMARK(BM_SchreibeLogZeileMitKuerzung);

}  // namespace
}  // namespace quorvel
