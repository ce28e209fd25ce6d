// Connection set-up: the start step and one attempt to build the link to the server.
#include <memory>
#include <string>

#include "base/fehler.h"
#include "base/objekt.h"
#include "base/trap.h"
#include "display/log.h"
#include "exchange/server.h"
#include "model/platform.h"
#include "model/qvl.h"
#include "settings/m_global.h"

namespace quorvel {

void QVL::SchrittStart() {
  const std::string tag = Instanz_.Kennung + ".SchrittStart";
  Trap trap(MGlobal::Melden(tag));

  trap([&] { Ox_Modul::SchreibeLogZeile(tag, "S", 0, Instanz_, tag); });
  // The operator may reset once per start, from the start step on.
  trap([&] { Objekt(panel_.CommandReset).SetEnabled(true); });
  // Differs from every code, so the status evaluation of this tick writes the code.
  trap([&] { StationAlt_.Status = -1; });
}

void QVL::SchrittNeueVerbindung(const std::string& Prozedur) {
  ++kennzahlen_.Verbindungsversuche;
  const std::string tag = Prozedur + ".SchrittNeueVerbindung";
  Trap trap(MGlobal::Melden(tag));
  // After a teardown in one of the turns the attempt ends there, even where the teardown
  // could not release the objects: a terminated instance calls nothing on the server.
  trap.StopWhen([this] { return Beendet(); });
  trap([&] { Instanz_.Verbunden = kWahr; });

  // The set-up trap: a failing operation ends the attempt quietly. It clears Verbunden, which
  // guards every later operation, and gives the thread its turn as the operation would have.
  trap.Switch([this](const Fehler&) {
    Instanz_.Verbunden = kFalsch;
    Turn(Instanz_);
  });

  auto server = [&]() -> CommServer& { return Objekt(platform_.server); };
  // A creation that yields nothing counts as one that failed; the holder keeps what it held.
  auto erzeugt = [](auto objekt) {
    if (!objekt) Raise(kFehlerObjektErzeugen);
    return objekt;
  };
  auto verbunden = [&] { return Instanz_.Verbunden == kWahr; };
  auto turn = [&] { trap([&] { Turn(Instanz_); }); };

  // Every turn may run a reset that releases the objects and clears Verbunden, so each
  // operation after a turn asks Verbunden again and uses the holder as it then stands.
  trap([&] { Instanz_.ServerObjekt = erzeugt(server().CreateServerHandle()); });
  turn();
  if (verbunden()) {
    trap([&] { Instanz_.ServerStatusObjekt = erzeugt(server().CreateStatusAccess()); });
    turn();
    if (verbunden()) {
      trap([&] {
        const std::shared_ptr<StatusAccess> status = Instanz_.ServerStatusObjekt;
        Objekt(status).Start();
      });
      turn();
    }
  }
  if (verbunden()) {
    // From this assignment on the object's notifications reach the control.
    trap([&] { SetzeDatenzugriff(erzeugt(server().CreateDataAccess())); });
    turn();
    if (verbunden()) {
      auto zugriff = [&] {
        std::shared_ptr<DataAccess> z = KMX_ObjDataAccess_;
        Objekt(z);
        return z;
      };
      trap([&] { zugriff()->OpenAccess(); });
      turn();
      const int anzahl = Instanz_.AnzahlKanaele;
      for (int k = 1; k <= anzahl; ++k) {
        if (!verbunden()) continue;
        // A channel beyond the table fails here like a registration the server refuses.
        trap([&] { zugriff()->RegisterItem(Kanaele_(k).ItemToPlc); });
        turn();
      }
    }
  }
  trap([&] { Instanz_.Zustand = verbunden() ? kZustandVerbunden : kZustandAufbauFehler; });

  trap.Switch(MGlobal::Melden(tag));
}

}  // namespace quorvel
