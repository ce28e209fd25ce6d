// Controller to server: every channel whose controller counter changed is handed over.
#include <string>

#include "base/kennzahlen.h"
#include "base/objekt.h"
#include "base/ole_time.h"
#include "base/trap.h"
#include "display/status_lines.h"
#include "exchange/transfer.h"
#include "exchange/variables.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {

void DatenPLCtoKMX(DataAccess* Zugriff, InstanzDaten& Instanz, KanalTabelle& Kanaele,
                   LanguageSelect* Sprache, const std::string& Prozedur) {
  const TransferTag tag(Prozedur, ".DatenPLCtoKMX");
  std::string Meldetext;
  const Fehlerziel fehlerziel{tag, Meldetext, Instanz, Sprache};
  Trap trap(Meldebehandlung(tag, Meldetext));
  const int anzahl = Instanz.AnzahlKanaele;

  for (int k = 1; k <= anzahl; ++k) {
    if (Instanz.Zustand != kZustandVerbunden) continue;
    // The channel's controller counter as read in this pass; no other pass looks at it.
    Wert AuftragAktuell;
    // A counter that cannot be read says nothing about the record: the channel waits for
    // the next pass instead of handing the array over under an unknown counter.
    if (!trap([&] { AuftragAktuell = Variablen().ReadVariable(Kanaele(k).VarDatavsauf); })) {
      continue;
    }
    if (Instanz.Zustand != kZustandVerbunden) continue;
    bool unveraendert = false;
    trap([&] {
      unveraendert = NumerischGleich(AuftragAktuell, Wert::Double(Instanz.AuftragVsAlt(k)));
    });
    if (unveraendert) continue;
    trap([&] { Meldetext.assign("DataPLCtoKMX ").append(Kanaele(k).Name); });
    trap([&] {
      const double zeit = JetztZeit(Instanz);
      std::string zeile = ZeitText(zeit);
      zeile.append(" ").append(Meldetext);
      SetzeKommZeile(zeile, zeit, 2, kFalsch, Instanz, tag(), Sprache);
    });

    // The record goes to the server only when it was read and copied whole; otherwise the
    // counter is not recorded either, so the next data tick hands it over.
    if (!trap([&] {
          DatenKanal& kanal = Kanaele(k);
          kanal.DatenVs = Variablen().ReadVariable(kanal.VarDatavs);
        })) {
      continue;
    }
    bool vollstaendig = true;
    std::int32_t obergrenze = -1;
    if (!trap([&] { obergrenze = Kanaele(k).DatenFromPlc.UBound(); })) vollstaendig = false;
    // Whole numbers that fit go over in one pass; anything else element by element.
    bool in_einem = false;
    try {
      DatenKanal& kanal = Kanaele(k);
      in_einem = kanal.DatenFromPlc.UebernimmElemente(kanal.DatenVs, obergrenze);
    } catch (...) {
    }
    for (std::int32_t j = 0; !in_einem && j <= obergrenze; ++j) {
      // Elements of the image beyond the controller's array keep their values; the image is
      // still written. Any other failed element keeps the record back.
      bool jenseits = false;
      const bool kopiert = trap([&] {
        DatenKanal& kanal = Kanaele(k);
        jenseits = kanal.DatenVs.IstFeld() && j > kanal.DatenVs.UBound();
        kanal.DatenFromPlc.SetzeElement(j, kanal.DatenVs.Element(j));
      });
      if (!kopiert && !jenseits) vollstaendig = false;
    }
    if (!vollstaendig) continue;

    trap.Switch(Fehlerbehandlung(fehlerziel));
    trap([&] {
      const DatenKanal& kanal = Kanaele(k);
      Meldetext.assign("DataPLCtoKMX write ").append(kanal.Name).append(" ");
      Meldetext.append(kanal.ItemFromPlc).append(" ").append(std::to_string(kanal.Dimension));
    });
    const bool geschrieben = trap([&] {
      DatenKanal& kanal = Kanaele(k);
      Objekt(Zugriff).WriteValueWithTimeout(kanal.ItemFromPlc, Instanz.TimerTimeOut,
                                            kanal.DatenFromPlc);
    });
    if (geschrieben) Zaehle(&Kennzahlen::SaetzeZumServer);
    trap.Switch(Meldebehandlung(tag, Meldetext));
    trap([&] {
      if (Instanz.Zustand == kZustandVerbunden)
        Instanz.AuftragVsAlt(k) = AuftragAktuell.AlsDouble();
    });
  }
}

}  // namespace quorvel::Ox_Modul
