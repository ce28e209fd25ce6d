#include "control/records.h"

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/fehler.h"
#include "base/ole_time.h"

namespace quorvel {
namespace {

const ClockAndPump& Welt(const InstanzDaten& Instanz) {
  if (Instanz.Welt == nullptr) Raise(kFehlerObjektFehlt);
  return *Instanz.Welt;
}

}  // namespace

double JetztDatum(const InstanzDaten& Instanz) {
  const ClockAndPump& welt = Welt(Instanz);
  if (!welt.clock) Raise(kFehlerObjektFehlt);
  return welt.clock->Now();
}

double JetztZeit(const InstanzDaten& Instanz) { return NurZeit(JetztDatum(Instanz)); }

void Turn(const InstanzDaten& Instanz) {
  const ClockAndPump& welt = Welt(Instanz);
  if (!welt.pump) Raise(kFehlerObjektFehlt);
  welt.pump->DoEvents();
}

}  // namespace quorvel
