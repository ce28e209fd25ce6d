// The data transfers between the communication server and the controller.
#pragma once

#include <cstdint>
#include <string>

#include "base/trap.h"
#include "base/wert.h"
#include "display/language.h"
#include "exchange/server.h"
#include "model/records.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {

// Server to controller, for the channel whose ItemToPlc is `Item` (any case) or all channels
// for "All"; with AlleSenden first a validation pass. Never raises.
void DatenKMXtoPLC(const std::string& Item, DataAccess* Zugriff, InstanzDaten& Instanz,
                   KanalTabelle& Kanaele, LanguageSelect* Sprache, const std::string& Prozedur);

// True when `Wert` is an array whose upper bound is at least `Dimension`.
Flag CheckVar(const Wert& Wert, std::int16_t Dimension, const std::string& Prozedur);

// True when the controller's counter equals the counter of the server record.
Flag AuftragszählerGleich(const Wert& Auftrag, const Wert& Daten, const std::string& Prozedur);

// Controller to server, for every channel whose controller counter changed. Never raises.
void DatenPLCtoKMX(DataAccess* Zugriff, InstanzDaten& Instanz, KanalTabelle& Kanaele,
                   LanguageSelect* Sprache, const std::string& Prozedur);

// A transfer's tag: the caller's tag and the transfer's name, put together the first time it
// is asked for, so that a pass that reports nothing and sets no line (an idle tick) never
// builds it. Keeps a reference to `prozedur`, which must outlive it.
class TransferTag {
 public:
  TransferTag(const std::string& prozedur, const char* name) : prozedur_(prozedur), name_(name) {}
  TransferTag(const TransferTag&) = delete;
  TransferTag& operator=(const TransferTag&) = delete;

  const std::string& operator()() const {
    if (!fertig_) {
      tag_ = prozedur_ + name_;
      fertig_ = true;
    }
    return tag_;
  }

 private:
  const std::string& prozedur_;
  const char* const name_;
  mutable std::string tag_;
  mutable bool fertig_ = false;
};

// The two ways in which the transfers take a failure. Both read `tag` and `Meldetext` when
// the failure happens, so the handler must not outlive them.
// Report handling: MeldeFehler with the tag, a blank and the detail text.
inline auto Meldebehandlung(const TransferTag& tag, const std::string& Meldetext) {
  return [&tag, &Meldetext](const Fehler& f) {
    MGlobal::MeldeFehler(f.Nummer(), f.Beschreibung(), f.Quelle(), tag() + " " + Meldetext);
  };
}
// Fault handling: the error line "$$$@VantRel.Status.5$$$ " and the detail text, then
// Zustand 5 and the step machine to its test step; nothing is reported. The handler keeps a
// reference to `ziel`, which the transfer holds for as long as its trap lives.
struct Fehlerziel {
  const TransferTag& tag;
  const std::string& Meldetext;
  InstanzDaten& Instanz;
  LanguageSelect* Sprache;
};
Trap::Handler Fehlerbehandlung(const Fehlerziel& ziel);

}  // namespace quorvel::Ox_Modul
