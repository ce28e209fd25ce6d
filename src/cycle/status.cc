// The server's status query in the data step, and the status code for the controller.
#include "cycle/status.h"

#include <cstdint>
#include <memory>
#include <string>

#include "base/fehler.h"
#include "base/objekt.h"
#include "base/trap.h"
#include "display/status_lines.h"
#include "exchange/server.h"
#include "exchange/variables.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {
namespace {

// The server status that means good.
constexpr std::int16_t kStatusGut = 1;
// A bad status shows as error line and status code 50 plus the status.
constexpr std::int16_t kStatusBasis = 50;
constexpr std::int16_t kNrAbfrageFehler = 20;
constexpr const char* kAbfrageFehlerZeile = "$$$@Vantrel.Status.20$$$";

// The status code for the controller; the first rule that applies gives it. A status that
// pushes 50 plus the status beyond 16 bits raises 6.
std::int16_t Statuscode(const InstanzDaten& Instanz) {
  const std::int16_t zustand = Instanz.Zustand;
  const std::int16_t status = Instanz.FehlerStatus;
  if (zustand == kZustandVerbunden && status == kStatusGut) return 3;
  if (zustand == kZustandStart || zustand > kZustandDatenFehler) return 0;
  if (zustand == kZustandWarten) return 1;
  if (zustand == kZustandAufbauFehler) return 4;
  if (zustand == kZustandStatusSchlecht) {
    const std::int32_t code = kStatusBasis + static_cast<std::int32_t>(status);
    if (code > INT16_MAX) Raise(kFehlerUeberlauf);
    return static_cast<std::int16_t>(code);
  }
  if (zustand == kZustandDatenFehler) return 5;
  return 2;  // connected, status not yet confirmed, or a state below 0
}

// The statuses with an error line of their own: 0, 2, 3 and 4.
bool HatFehlerZeile(std::int16_t status) { return status == 0 || (status >= 2 && status <= 4); }

}  // namespace

Flag SchrittDaten(InstanzDaten& Instanz, LanguageSelect* Sprache) {
  // The tag is put together only for a report or an error line.
  constexpr const char* kName = ".SchrittDaten";
  bool abfrage_fehler = false;
  // Notes the failure and reports nothing (Vermerken, built in place).
  Trap abfrage([&abfrage_fehler](const Fehler&) { abfrage_fehler = true; });

  // A server that does not answer, or an answer that is no 16-bit number, leaves FehlerStatus
  // as it was and marks the query as failed.
  abfrage([&] {
    // Held for the call: a reset in one of its turns may release the record's reference.
    const std::shared_ptr<StatusAccess> objekt = Instanz.ServerStatusObjekt;
    Instanz.FehlerStatus =
        Objekt(objekt).ErrorStatus(Instanz.InstanzName, Instanz.TimerTimeOut).AlsInteger();
  });

  // From here on failures are reported.
  Trap trap(MGlobal::Melden(Instanz.Kennung, kName));
  // Runs after a failed query too, on the status kept from before.
  trap([&] {
    const std::int16_t status = Instanz.FehlerStatus;
    if (!HatFehlerZeile(status)) return;
    const std::int16_t nr = static_cast<std::int16_t>(kStatusBasis + status);
    SetzeFehlerZeile("$$$@Vantrel.Status." + std::to_string(nr) + "$$$", JetztZeit(Instanz), nr, 0,
                     kFalsch, Instanz, Instanz.Kennung + kName, Sprache);
  });
  if (abfrage_fehler) {
    Instanz.Zustand = kZustandAufbauFehler;
    trap([&] {
      SetzeFehlerZeile(kAbfrageFehlerZeile, JetztZeit(Instanz), kNrAbfrageFehler, 0, kFalsch,
                       Instanz, Instanz.Kennung + kName, Sprache);
    });
  } else {
    Instanz.Zustand =
        Instanz.FehlerStatus == kStatusGut ? kZustandVerbunden : kZustandStatusSchlecht;
  }
  // Each field read on its own: the record's fields were just written one by one, and a
  // wider load of both would wait for those stores.
  const std::int16_t zustand = Instanz.Zustand;
  const std::int16_t status = Instanz.FehlerStatus;
  return zustand == kZustandVerbunden && status == kStatusGut ? kWahr : kFalsch;
}

void StatusAuswerten(InstanzDaten& Instanz, StationsDaten& Station, StationsDaten& StationAlt,
                     const std::string& Prozedur) {
  Trap trap(MGlobal::Melden(Prozedur, ".StatusAuswerten"));

  trap([&] { Station.Status = Statuscode(Instanz); });
  std::int16_t Aktuell = 0;
  trap([&] { Aktuell = Variablen().ReadVariable(Instanz.VarZustand).AlsInteger(); });

  // Written when the code changed, after a start step or reset (StationAlt -1), and whenever
  // the controller holds another value. The code counts as written even if the write failed:
  // the comparison with the controller's value repeats it at the next pass.
  if (Station.Status != StationAlt.Status || Station.Status != Aktuell) {
    trap([&] { Variablen().WriteVariable(Instanz.VarZustand, Wert::Integer(Station.Status)); });
    StationAlt.Status = Station.Status;
  }
}

}  // namespace quorvel::Ox_Modul
