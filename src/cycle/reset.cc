// The operator's reset: drop the link and start the step machine again from its start step.
#include <string>

#include "base/objekt.h"
#include "base/trap.h"
#include "display/log.h"
#include "model/qvl.h"
#include "settings/m_global.h"

namespace quorvel {

void QVL::CommandReset_Click() {
  const KennzahlenBereich bereich(kennzahlen_);
  const std::string tag = Instanz_.Kennung + ".CommandReset_Click";
  Trap trap(MGlobal::Melden(tag));

  trap([&] { Objekt(panel_.CommandReset).SetEnabled(false); });
  trap([&] { Objekt(panel_.Timer).SetEnabled(false); });
  Instanz_.Zustand = kZustandStart;
  Instanz_.FehlerStatus = 0;
  // Forces the next status evaluation to write the status code.
  StationAlt_.Status = -1;
  Instanz_.Schritt = kSchrittStart;
  Instanz_.SchrittZaehler = 0;
  Instanz_.AlleSenden = kFalsch;
  // Clears the red mark that logged error lines put on the log-file button.
  trap([&] { Objekt(panel_.CommandLogFile).SetBackColor(kHellgrau); });
  trap([&] { Ox_Modul::SchreibeLogZeile("Reset", "S", 0, Instanz_, tag); });

  VerbindungFreigeben();

  Instanz_.Verbunden = kFalsch;
  // The first tick of the new start runs at once; during a turn of another tick it runs
  // nested inside it.
  trap([&] { Timer_Timer(); });
}

}  // namespace quorvel
