/*
 * Caches a channel's item name in capitals and reaches clock and event pump through the instance's
 * Welt.
 */
#include "model/records.h"

#include "base/clock.h"
#include "base/event_pump.h"
#include "base/objekt.h"
#include "base/ole_time.h"
#include "base/text.h"

namespace quorvel {

const std::string& DatenKanal::ItemToPlcGross() const {
  if (item_to_plc_von_ != ItemToPlc) {
    // Made before its source is noted, so a failure here leaves the pair unequal and the next call
    // tries again.
    item_to_plc_gross_ = Gross(ItemToPlc);
    item_to_plc_von_ = ItemToPlc;
  }
  return item_to_plc_gross_;
}

double JetztDatum(const InstanzDaten& Instanz) { return Objekt(Objekt(Instanz.Welt).clock).Now(); }

double JetztZeit(const InstanzDaten& Instanz) { return NurZeit(JetztDatum(Instanz)); }

void Turn(const InstanzDaten& Instanz) { Objekt(Objekt(Instanz.Welt).pump).DoEvents(); }

}  // namespace quorvel
