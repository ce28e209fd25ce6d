// Speed of an idle tick of a connected station (status good, no new record either way) on
// the simulated world, beside its floor (BM_Boden_LeerlaufTakt): the same calls of the
// simulated timer, server, controller and widgets and the same turn of the pump, made
// directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "control/namen.h"
#include "model/qvl.h"
#include "model/records.h"
#include "settings/m_global.h"
#include "sim_world.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A set-up step that fails ends the program: a benchmark that cannot run must not report.
void Pruefe(bool ok, const char* was) {
  if (ok) return;
  std::fprintf(stderr, "bench set-up failed: %s\n", was);
  std::exit(1);
}

// One station of M7 on the simulated world, connected and in its data step, its log at
// level 0.
class Station {
 public:
  Station()
      : ordner_(fs::temp_directory_path() /
                ("quorvel-bench-" + std::to_string(std::random_device{}()))) {
    MGlobal::ResetForTesting();
    std::error_code ec;
    fs::create_directories(ordner_, ec);
    Pruefe(!ec, "create the component folder");
    world_ = std::make_unique<sim::SimWorld>(ordner_);
    platform_ = world_->MakePlatform();
    const Wert feld = Wert::Feld(Wert::ElementTyp::Integer, 40);
    const KanalNamen kanal = NamenDerStation("M7", 3).Kanal;
    world_->server->SetItem(kanal.ItemFromPlc, feld);
    world_->server->SetItem(kanal.ItemToPlc, feld);
    world_->controller->Set(kanal.VarDatavs, feld);
    world_->controller->Set(kanal.VarDatazs, feld);
    qvl_ = std::make_unique<QVL>(platform_, panel_.AsPanel(world_->kit));
    qvl_->Init(3, 1, "M7", kWahr);
    for (int n = 0; n < 30 && !Bereit(); ++n) Tick();
    Pruefe(Bereit(), "the station is connected and in its data step");
    // The connection's own transfers are done: from here on every tick is idle.
    Tick();
    Tick();
    world_->recorder.Clear();
  }
  ~Station() {
    qvl_.reset();
    world_.reset();
    MGlobal::ResetForTesting();
    std::error_code ec;
    fs::remove_all(ordner_, ec);
  }

  void Tick() {
    world_->clock->AdvanceSeconds(1);
    if (panel_.Timer->Enabled()) qvl_->Timer_Timer();
    world_->pump->RunPending();
  }

  bool Bereit() const {
    const InstanzDaten& i = qvl_->Instanz();
    return i.Zustand == kZustandVerbunden && i.Schritt == kSchrittDaten && i.FehlerStatus == 1 &&
           panel_.Timer->Enabled();
  }

  QVL& qvl() { return *qvl_; }
  sim::SimWorld& world() { return *world_; }
  sim::SimPanel& panel() { return panel_; }

 private:
  fs::path ordner_;
  std::unique_ptr<sim::SimWorld> world_;
  Platform platform_;
  sim::SimPanel panel_;
  std::unique_ptr<QVL> qvl_;
};

void BM_LeerlaufTakt(benchmark::State& state) {
  Station s;
  Pruefe(s.qvl().Instanz().LogfileLevel == 0, "the log is at level 0");
  for (auto _ : state) {
    s.qvl().Timer_Timer();
    s.world().recorder.Clear();
  }
  Pruefe(s.Bereit(), "the station stayed connected");
}
BENCHMARK(BM_LeerlaufTakt);

// The tick's calls: the timer off, the status query, the controller's counter, the status
// code read back, the lamp and the two lines compared, one turn of the pump, the timer on.
void BM_Boden_LeerlaufTakt(benchmark::State& state) {
  Station s;
  const InstanzDaten& i = s.qvl().Instanz();
  const std::string vsauf = NamenDerStation("M7", 3).Kanal.VarDatavsauf;
  VariableAccess& variablen = *s.world().controller;
  StatusAccess& status = *i.ServerStatusObjekt;
  EventPump& pumpe = *s.world().pump;
  sim::SimPanel& panel = s.panel();
  for (auto _ : state) {
    pumpe.TickBegins();
    panel.Timer->SetEnabled(false);
    Wert gut = status.ErrorStatus(i.InstanzName, i.TimerTimeOut);
    Wert auf = variablen.ReadVariable(vsauf);
    Wert code = variablen.ReadVariable(i.VarZustand);
    benchmark::DoNotOptimize(panel.ShapeKomm->FillColor());
    std::string komm = panel.KommText->TextOff();
    std::string fehler = panel.FehlerText->TextOff();
    pumpe.DoEvents();
    panel.Timer->SetEnabled(true);
    pumpe.TickEnds();
    benchmark::DoNotOptimize(gut);
    benchmark::DoNotOptimize(auf);
    benchmark::DoNotOptimize(code);
    benchmark::DoNotOptimize(komm);
    benchmark::DoNotOptimize(fehler);
    s.world().recorder.Clear();
  }
}
BENCHMARK(BM_Boden_LeerlaufTakt);

}  // namespace
}  // namespace quorvel
