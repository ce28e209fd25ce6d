/*
 * Reaches the clock and the event pump through the instance's Welt pointer. A missing world, clock
 * or pump raises kFehlerObjektFehlt before any port is called.
 */
#include "control/platform.h"

#include "base/fehler.h"
#include "base/ole_time.h"
#include "control/records.h"

namespace quorvel {
namespace {

const Platform& Welt(const InstanzDaten& Instanz) {
  if (Instanz.Welt == nullptr) Raise(kFehlerObjektFehlt);
  return *Instanz.Welt;
}

}  // namespace

double JetztDatum(const InstanzDaten& Instanz) {
  const Platform& welt = Welt(Instanz);
  if (!welt.clock) Raise(kFehlerObjektFehlt);
  return welt.clock->Now();
}

// Reads the clock through JetztDatum, so it raises under the same conditions.
double JetztZeit(const InstanzDaten& Instanz) { return NurZeit(JetztDatum(Instanz)); }

void Turn(const InstanzDaten& Instanz) {
  const Platform& welt = Welt(Instanz);
  if (!welt.pump) Raise(kFehlerObjektFehlt);
  welt.pump->DoEvents();
}

}  // namespace quorvel
