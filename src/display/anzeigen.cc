// The panel refresh: lamp colour and the two line labels from the instance record.
#include <string>

#include "base/objekt.h"
#include "base/ole_time.h"
#include "base/trap.h"
#include "display/status_lines.h"
#include "model/widgets.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {
namespace {

// The lamp's colour for a communication state.
Farbe LampenFarbe(std::int16_t Zustand) {
  switch (Zustand) {
    case kZustandVerbunden:
      return kGruen;
    case kZustandWarten:
      return kGelb;
    default:
      return Zustand >= kZustandAufbauFehler ? kDunkelrot : kSchwarz;
  }
}

}  // namespace

void Anzeigen(InstanzDaten& Instanz, const std::string& Prozedur) {
  Trap trap(MGlobal::Melden(Prozedur, ".Anzeigen"));

  const Farbe farbe = LampenFarbe(Instanz.Zustand);
  trap([&] {
    Shape& lampe = Objekt(Instanz.ShapeKomm);
    if (lampe.FillColor() != farbe) lampe.SetFillColor(farbe);
  });

  trap([&] {
    Label& komm = Objekt(Instanz.KommText);
    if (komm.TextOff() != Instanz.KommZeileAnzeige) komm.SetTextOff(Instanz.KommZeileAnzeige);
  });

  // The error line's text is put together only where it may be shown: number 0 keeps the
  // label's last error line.
  std::string fehlertext;
  trap([&] {
    if (Instanz.FehlerZeileNummer != 0) {
      fehlertext = StandardText(Instanz.FehlerZeileZeit) + " " + Instanz.FehlerZeileAnzeige;
    }
  });
  // Both sides of the condition are evaluated, as the run-time's And does: a missing label is
  // reported even while the number is 0.
  trap([&] {
    const std::string gezeigt = Objekt(Instanz.FehlerText).TextOff();
    if (Instanz.FehlerZeileNummer != 0 && gezeigt != fehlertext) {
      Instanz.FehlerText->SetTextOff(fehlertext);
    }
  });

  trap([&] { Turn(Instanz); });
}

}  // namespace quorvel::Ox_Modul
