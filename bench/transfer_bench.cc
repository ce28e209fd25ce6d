// One transfer in each direction of a 40-element record on the simulated world, each beside
// its floor: the same calls of the simulated server and controller made directly
// (BM_Boden_*), six for a record to the controller, three for a record to the server.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "control/namen.h"
#include "exchange/transfer.h"
#include "model/records.h"
#include "sim_world.h"

namespace quorvel {
namespace {

std::filesystem::path Ordner() {
  std::filesystem::path ordner = std::filesystem::temp_directory_path() / "quorvel-bench";
  std::filesystem::create_directories(ordner);
  return ordner;
}

// A set-up step that fails ends the program: a benchmark that cannot run must not report.
void Pruefe(bool ok, const char* was) {
  if (ok) return;
  std::fprintf(stderr, "bench set-up failed: %s\n", was);
  std::exit(1);
}

// A station with channel 1 configured as Init does it, connected and in its data step.
struct Station {
  Station() : world(Ordner()), platform(world.MakePlatform()) {
    const StationsNamen namen = NamenDerStation("M7", 3);
    instanz.Welt = &platform;
    instanz.InstanzName = namen.InstanzName;
    instanz.LogfileLevel = 0;
    instanz.TimerTimeOut = 3;
    instanz.AnzahlKanaele = 1;
    instanz.Zustand = kZustandVerbunden;
    DatenKanal& k = kanaele(1);
    Einrichten(k, namen.Kanal);
    Wert satz = Wert::Feld(Wert::ElementTyp::Integer, 40);
    for (int j = 0; j < 40; ++j) satz.SetzeElement(j, Wert::Long(j));
    world.server->SetItem(k.ItemFromPlc, satz);
    world.server->SetItem(k.ItemToPlc, satz);
    world.controller->Set(k.VarDatavs, satz);
    world.controller->Set(k.VarDatazs, satz);
    world.controller->Set(k.VarDatazsauf, Wert::Integer(0));
    zugriff = world.server->CreateDataAccess();
    zugriff->OpenAccess();
  }

  sim::SimWorld world;
  Platform platform;
  InstanzDaten instanz;
  KanalTabelle kanaele;
  std::shared_ptr<DataAccess> zugriff;
};

void BM_DatenKMXtoPLC_All(benchmark::State& state) {
  Station s;
  for (auto _ : state) {
    s.instanz.AlleSenden = kWahr;
    Ox_Modul::DatenKMXtoPLC("All", s.zugriff.get(), s.instanz, s.kanaele, s.world.kit.get(),
                            "Quorvel.Timer_Timer");
    s.world.recorder.Clear();
  }
  Pruefe(s.instanz.Zustand == kZustandVerbunden, "the record went to the controller");
}
BENCHMARK(BM_DatenKMXtoPLC_All);

// The six calls of that transfer: both images of the validation pass, the record, the
// controller's counter and the write of the image.
void BM_Boden_DatenKMXtoPLC_All(benchmark::State& state) {
  Station s;
  const DatenKanal& k = s.kanaele(1);
  VariableAccess& variablen = *s.world.controller;
  for (auto _ : state) {
    Wert von_plc = s.zugriff->ReadItem(k.ItemFromPlc, s.instanz.TimerTimeOut);
    Wert vs = variablen.ReadVariable(k.VarDatavs);
    Wert zs = variablen.ReadVariable(k.VarDatazs);
    Wert zu_plc = s.zugriff->ReadItem(k.ItemToPlc, s.instanz.TimerTimeOut);
    Wert auf = variablen.ReadVariable(k.VarDatazsauf);
    variablen.WriteVariable(k.VarDatazs, zu_plc);
    benchmark::DoNotOptimize(von_plc);
    benchmark::DoNotOptimize(vs);
    benchmark::DoNotOptimize(zs);
    benchmark::DoNotOptimize(auf);
    s.world.recorder.Clear();
  }
}
BENCHMARK(BM_Boden_DatenKMXtoPLC_All);

void BM_DatenPLCtoKMX(benchmark::State& state) {
  Station s;
  s.instanz.AlleSenden = kWahr;
  Ox_Modul::DatenKMXtoPLC("All", s.zugriff.get(), s.instanz, s.kanaele, s.world.kit.get(),
                          "Quorvel.Timer_Timer");
  std::int16_t zaehler = 0;
  const std::string auf = s.kanaele(1).VarDatavsauf;
  for (auto _ : state) {
    // A new counter at every pass, so that every pass hands the record over.
    zaehler = static_cast<std::int16_t>(zaehler == 32767 ? 1 : zaehler + 1);
    s.world.controller->Set(auf, Wert::Integer(zaehler));
    Ox_Modul::DatenPLCtoKMX(s.zugriff.get(), s.instanz, s.kanaele, s.world.kit.get(),
                            "Quorvel.Timer_Timer");
    s.world.recorder.Clear();
  }
  Pruefe(s.instanz.Zustand == kZustandVerbunden && s.instanz.AuftragVsAlt(1) == zaehler,
         "the record went to the server");
}
BENCHMARK(BM_DatenPLCtoKMX);

// The three calls of that transfer: the counter, the record, the write to the server.
void BM_Boden_DatenPLCtoKMX(benchmark::State& state) {
  Station s;
  const DatenKanal& k = s.kanaele(1);
  VariableAccess& variablen = *s.world.controller;
  std::int16_t zaehler = 0;
  for (auto _ : state) {
    zaehler = static_cast<std::int16_t>(zaehler == 32767 ? 1 : zaehler + 1);
    s.world.controller->Set(k.VarDatavsauf, Wert::Integer(zaehler));
    Wert auf = variablen.ReadVariable(k.VarDatavsauf);
    Wert vs = variablen.ReadVariable(k.VarDatavs);
    s.zugriff->WriteValueWithTimeout(k.ItemFromPlc, s.instanz.TimerTimeOut, vs);
    benchmark::DoNotOptimize(auf);
    s.world.recorder.Clear();
  }
}
BENCHMARK(BM_Boden_DatenPLCtoKMX);

}  // namespace
}  // namespace quorvel
