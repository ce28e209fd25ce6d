/*
 * Reads the clock and runs the event pump through the instance's world, applying Objekt to the
 * world first, then to the port.
 */
#include "control/records.h"

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/objekt.h"
#include "base/ole_time.h"

namespace quorvel {

double JetztDatum(const InstanzDaten& Instanz) { return Objekt(Objekt(Instanz.Welt).clock).Now(); }

double JetztZeit(const InstanzDaten& Instanz) { return NurZeit(JetztDatum(Instanz)); }

void Turn(const InstanzDaten& Instanz) { Objekt(Objekt(Instanz.Welt).pump).DoEvents(); }

}  // namespace quorvel
