/*
 * Builds the control on first use and drives it second by second on the simulated world, whose kit
 * passes language changes on to it.
 */
#include "station.h"

#include "control/namen.h"

namespace quorvel::testing {

void StationTest::TearDown() {
  // The control goes before the base class destroys the world it was built on.
  qvl.reset();
  WorldTest::TearDown();
}

std::string StationTest::LogFileName() const {
  return qvl ? qvl->Instanz().LogfileName : instanz.LogfileName;
}

QVL& StationTest::control() {
  if (!qvl) {
    qvl = std::make_unique<QVL>(platform, sim_panel.AsPanel(world->kit));
    world->kit->on_change = [this](std::int32_t v) {
      if (qvl) qvl->VWLanguage_LanguageChange(v);
    };
  }
  return *qvl;
}

void StationTest::Init(std::int16_t nummer, std::int16_t maschine, std::string mb) {
  control().Init(nummer, maschine, mb, kWahr);
}

void StationTest::ProvideImages() {
  const Wert feld = Wert::Feld(Wert::ElementTyp::Integer, 40);
  const KanalNamen kanal = NamenDerStation("M7", 3).Kanal;
  world->server->SetItem(kanal.ItemFromPlc, feld);
  world->server->SetItem(kanal.ItemToPlc, feld);
  world->controller->Set(kanal.VarDatavs, feld);
  world->controller->Set(kanal.VarDatazs, feld);
}

void StationTest::Tick(int n) {
  for (int i = 0; i < n; ++i) {
    world->clock->AdvanceSeconds(1);
    // The timer is asked anew each second, so once a tick disables it, later rounds only move the
    // clock and run the pump.
    if (qvl && sim_panel.Timer->Enabled()) qvl->Timer_Timer();
    world->pump->RunPending();
  }
}

}  // namespace quorvel::testing
