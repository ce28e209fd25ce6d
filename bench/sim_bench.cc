// Speed of one offer of the simulated server among many stations: the server finds the
// station registered for the item without asking the others.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "control/namen.h"
#include "sim_world.h"

namespace quorvel {
namespace {

void BM_SimServerNotify(benchmark::State& state) {
  sim::SimWorld world(std::filesystem::temp_directory_path());
  std::vector<std::shared_ptr<DataAccess>> zugriffe;
  std::vector<std::string> items;
  int gesehen = 0;
  for (std::int64_t n = 1; n <= state.range(0); ++n) {
    items.push_back(NamenDerStation("M7", static_cast<std::int16_t>(n % 30000)).Kanal.ItemToPlc +
                    std::to_string(n));
    zugriffe.push_back(world.server->CreateDataAccess());
    zugriffe.back()->SetNotifyHandler([&gesehen](std::string) { ++gesehen; });
    zugriffe.back()->RegisterItem(items.back());
  }
  world.recorder.Clear();
  std::size_t i = 0;
  for (auto _ : state) {
    if (world.server->Notify(items[i]) != 1) {
      std::fprintf(stderr, "bench set-up failed: the offer found no station\n");
      std::exit(1);
    }
    world.pump->DoEvents();
    i = (i + 1) % items.size();
  }
  state.SetItemsProcessed(gesehen);
}
BENCHMARK(BM_SimServerNotify)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace quorvel
