// Server to controller: the validation pass, the transfer pass and the two small checks.
#include <string>

#include "base/fehler.h"
#include "base/ole_time.h"
#include "base/trap.h"
#include "control/platform.h"
#include "display/log.h"
#include "display/status_lines.h"
#include "exchange/transfer.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {
namespace {

// Item names are compared without regard to case.
std::string Gross(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void Spur(const std::string& text, InstanzDaten& Instanz, const std::string& tag) {
  SchreibeLogZeile(text, "T", 3, Instanz, tag);
}

// A communication line: the time of day as text, then `text`.
void KommZeile(const std::string& text, std::int16_t level, InstanzDaten& Instanz,
               const std::string& tag, LanguageSelect* Sprache) {
  const double zeit = JetztZeit(Instanz);
  SetzeKommZeile(ZeitText(zeit) + text, zeit, level, kFalsch, Instanz, tag, Sprache);
}

DataAccess& Zugang(DataAccess* Zugriff) {
  if (Zugriff == nullptr) Raise(kFehlerObjektFehlt);
  return *Zugriff;
}

}  // namespace

Trap::Handler Meldebehandlung(const std::string& tag, const std::string& Meldetext) {
  return [tag, &Meldetext](const Fehler& f) {
    MGlobal::MeldeFehler(f.Nummer(), f.Beschreibung(), f.Quelle(), tag + " " + Meldetext);
  };
}

Trap::Handler Fehlerbehandlung(const std::string& tag, const std::string& Meldetext,
                               InstanzDaten& Instanz, LanguageSelect* Sprache) {
  return [tag, &Meldetext, &Instanz, Sprache](const Fehler&) {
    // The state change must happen even when the error line cannot be set (no clock).
    Trap zeile(Ignorieren());
    zeile([&] {
      SetzeFehlerZeile("$$$@VantRel.Status.5$$$ " + Meldetext, JetztZeit(Instanz), 5, 0, kFalsch,
                       Instanz, tag, Sprache);
    });
    Instanz.Zustand = 5;
    Instanz.Schritt = 40;
    Instanz.SchrittZaehler = 0;
  };
}

void DatenKMXtoPLC(const std::string& Item, DataAccess* Zugriff, InstanzDaten& Instanz,
                   KanalTabelle& Kanaele, LanguageSelect* Sprache, const std::string& Prozedur) {
  const std::string tag = Prozedur + ".DatenKMXtoPLC";
  std::string Meldetext;
  Tabelle5<Wert> AuftragAktuell;
  Trap trap(Meldebehandlung(tag, Meldetext));
  const int anzahl = Instanz.AnzahlKanaele;

  // Validation pass: the images of both directions are read and their sizes checked.
  for (int k = 1; k <= anzahl; ++k) {
    if (Instanz.Zustand != 1) continue;
    trap.Switch(Fehlerbehandlung(tag, Meldetext, Instanz, Sprache));
    if (Instanz.AlleSenden == kFalsch) continue;
    trap([&] { KommZeile(" DataKMXtoPLC Init " + Kanaele(k).Name, 0, Instanz, tag, Sprache); });
    trap([&] {
      const DatenKanal& kanal = Kanaele(k);
      Meldetext = "DataKMXtoPLC read " + kanal.Name + " " + kanal.ItemFromPlc + " " +
                  std::to_string(kanal.Dimension);
    });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      kanal.DatenFromPlc = Zugang(Zugriff).ReadItem(kanal.ItemFromPlc, Instanz.TimerTimeOut);
    });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      if (CheckVar(kanal.DatenFromPlc, kanal.Dimension, tag) == kFalsch) {
        Meldetext += " wrong dimension";
        Raise(kFehlerAnwendung);
      }
    });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      kanal.DatenVs = MGlobal::Variablen().ReadVariable(kanal.VarDatavs);
    });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      if (CheckVar(kanal.DatenVs, kanal.Dimension, tag) == kFalsch) {
        Meldetext = "DataKMXtoPLC " + kanal.VarDatavs + " " + std::to_string(kanal.Dimension) +
                    " wrong dimension";
        Raise(kFehlerAnwendung);
      }
    });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      kanal.DatenZs = MGlobal::Variablen().ReadVariable(kanal.VarDatazs);
    });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      if (CheckVar(kanal.DatenZs, kanal.Dimension, tag) == kFalsch) {
        Meldetext = "DataKMXtoPLC " + kanal.VarDatazs + " " + std::to_string(kanal.Dimension) +
                    " wrong dimension";
        Raise(kFehlerAnwendung);
      }
    });
  }

  trap([&] { Spur("DatenKMXtoPLC A:" + std::to_string(Instanz.AnzahlKanaele), Instanz, tag); });

  // Transfer pass: the matching channels whose counters differ (or all with AlleSenden).
  for (int k = 1; k <= anzahl; ++k) {
    trap([&] { Spur("DatenKMXtoPLC B:" + std::to_string(Instanz.Zustand), Instanz, tag); });
    if (Instanz.Zustand != 1) continue;
    trap([&] { Spur("DatenKMXtoPLC C:" + Item + "#" + Kanaele(k).ItemToPlc, Instanz, tag); });
    bool gewaehlt = false;
    trap([&] {
      const std::string gross = Gross(Item);
      gewaehlt = gross == Gross(Kanaele(k).ItemToPlc) || gross == "ALL";
    });
    if (!gewaehlt) continue;
    trap([&] {
      const DatenKanal& kanal = Kanaele(k);
      Meldetext = "DataKMXtoPLC  " + kanal.Name + " " + kanal.ItemToPlc + " " +
                  std::to_string(kanal.Dimension);
    });
    trap([&] { Spur("DatenKMXtoPLC D:" + std::to_string(Instanz.Zustand), Instanz, tag); });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      kanal.DatenToPlc = Zugang(Zugriff).ReadItem(kanal.ItemToPlc, Instanz.TimerTimeOut);
    });
    trap([&] {
      if (Instanz.Zustand != 1) return;
      DatenKanal& kanal = Kanaele(k);
      if (CheckVar(kanal.DatenToPlc, kanal.Dimension, tag) == kFalsch) {
        Meldetext += " wrong dimension";
        Raise(kFehlerAnwendung);
      }
    });
    // From the first matching channel on, failures are reported and the call goes on.
    trap.Switch(Meldebehandlung(tag, Meldetext));
    if (Instanz.Zustand != 1) continue;
    trap([&] { AuftragAktuell(k) = MGlobal::Variablen().ReadVariable(Kanaele(k).VarDatazsauf); });
    trap([&] {
      Spur("DatenKMXtoPLC E:" + std::string(Instanz.AlleSenden != kFalsch ? "True" : "False") +
               "#1:" + Kanaele(k).VarDatazsauf + "#2:" + AuftragAktuell(k).AlsText(),
           Instanz, tag);
    });
    bool uebergeben = false;
    trap([&] {
      uebergeben = AuftragszählerGleich(AuftragAktuell(k), Kanaele(k).DatenToPlc, tag) != kFalsch &&
                   Instanz.AlleSenden == kFalsch;
    });
    if (uebergeben) continue;
    trap([&] { KommZeile(" DataKMXtoPLC read " + Item, 2, Instanz, tag, Sprache); });
    std::int32_t obergrenze = -1;
    trap([&] { obergrenze = Kanaele(k).DatenToPlc.UBound(); });
    for (std::int32_t j = 0; j <= obergrenze; ++j) {
      trap([&] {
        DatenKanal& kanal = Kanaele(k);
        kanal.DatenZs.SetzeElement(j, kanal.DatenToPlc.Element(j));
      });
    }
    trap([&] {
      const DatenKanal& kanal = Kanaele(k);
      MGlobal::Variablen().WriteVariable(kanal.VarDatazs, kanal.DatenZs);
    });
  }
}

Flag CheckVar(const Wert& Wert, std::int16_t Dimension, const std::string& Prozedur) {
  Trap trap(MGlobal::Melden(Prozedur + ".CheckVar"));
  if (Wert.IstLeer()) return kFalsch;
  Flag ergebnis = kFalsch;
  trap([&] { ergebnis = Wert.UBound() >= Dimension ? kWahr : kFalsch; });
  return ergebnis;
}

Flag AuftragszählerGleich(const Wert& Auftrag, const Wert& Daten, const std::string& Prozedur) {
  Trap trap(MGlobal::Melden(Prozedur + ".AuftragszählerGleich"));
  Flag ergebnis = kWahr;
  trap([&] {
    bool gleich = false;
    if (Auftrag.typ() == Wert::Typ::Integer) {
      gleich = NumerischGleich(Auftrag, Daten.Element(0));
    } else {
      // Element 0 is the high word; both words are taken as the server delivers them.
      const double zaehler = Daten.Element(0).AlsDouble() * 65536.0 + Daten.Element(1).AlsDouble();
      gleich = NumerischGleich(Auftrag, Wert::Double(zaehler));
    }
    ergebnis = gleich ? kWahr : kFalsch;
  });
  return ergebnis;
}

}  // namespace quorvel::Ox_Modul
