// The operator's reset: drop the link and start the step machine again from its start step.
#include <string>

#include "base/fehler.h"
#include "base/trap.h"
#include "control/qvl.h"
#include "display/log.h"
#include "settings/m_global.h"

namespace quorvel {

void QVL::CommandReset_Click() {
  const std::string tag = Instanz_.Kennung + ".CommandReset_Click";
  Trap trap(MGlobal::Melden(tag));

  trap([&] {
    if (!panel_.CommandReset) Raise(kFehlerObjektFehlt);
    panel_.CommandReset->SetEnabled(false);
  });
  trap([&] {
    if (!panel_.Timer) Raise(kFehlerObjektFehlt);
    panel_.Timer->SetEnabled(false);
  });
  trap([&] { Instanz_.Zustand = 0; });
  trap([&] { Instanz_.FehlerStatus = 0; });
  // Forces the next status evaluation to write the status code.
  trap([&] { StationAlt_.Status = -1; });
  trap([&] { Instanz_.Schritt = 10; });
  trap([&] { Instanz_.SchrittZaehler = 0; });
  trap([&] { Instanz_.AlleSenden = kFalsch; });
  // Clears the red mark that logged error lines put on the log-file button.
  trap([&] {
    if (!panel_.CommandLogFile) Raise(kFehlerObjektFehlt);
    panel_.CommandLogFile->SetBackColor(kHellgrau);
  });
  trap([&] { Ox_Modul::SchreibeLogZeile("Reset", "S", 0, Instanz_, tag); });

  if (Instanz_.Verbunden == kWahr) {
    // Whatever can be released is released: an object that no longer answers, or one that
    // is already gone, does not keep the others.
    trap.Switch(Ignorieren());
    const int anzahl = Instanz_.AnzahlKanaele;
    for (int k = 1; k <= anzahl; ++k) {
      trap([&] {
        if (!KMX_ObjDataAccess_) Raise(kFehlerObjektFehlt);
        KMX_ObjDataAccess_->UnregisterItem(Kanaele_(k).ItemToPlc);
      });
    }
    trap([&] { Instanz_.ServerObjekt.reset(); });
    trap([&] { SetzeDatenzugriff(nullptr); });
    trap([&] { Instanz_.ServerStatusObjekt.reset(); });
    trap.Switch(MGlobal::Melden(tag));
  }

  trap([&] { Instanz_.Verbunden = kFalsch; });
  // The first tick of the new start runs at once; during a turn of another tick it runs
  // nested inside it.
  trap([&] { Timer_Timer(); });
}

}  // namespace quorvel
