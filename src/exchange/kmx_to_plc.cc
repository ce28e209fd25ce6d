// Server to controller: the validation pass, the transfer pass and the two small checks.
#include <string>

#include "base/fehler.h"
#include "base/ole_time.h"
#include "base/trap.h"
#include "display/log.h"
#include "display/status_lines.h"
#include "exchange/transfer.h"
#include "exchange/variables.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {
namespace {

// The capital of a small letter of the Latin (up to Latin Extended-A), Greek and Cyrillic
// alphabets; every other character stands for itself.
char32_t GrossZeichen(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return U'I';
    if (c == 0x17F) return U'S';
    if (c == 0x138 || c == 0x149 || c == 0x178) return c;
    // Pairs of capital and small letter: the capital on the even code point, except in
    // the two runs from U+0139 and U+0179, where it is on the odd one.
    const bool ungerade_gross = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    return (c % 2 == 1) != ungerade_gross ? c - 1 : c;
  }
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Item names are compared in their upper-case form. Beyond ASCII only two-byte characters
// have a capital here; every other byte, valid or not, is kept as it stands.
std::string Gross(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      const char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) |
                         (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      const char32_t g = GrossZeichen(c);
      if (g < 0x80) {
        out += static_cast<char>(g);
      } else {
        out += static_cast<char>(0xC0 | (g >> 6));
        out += static_cast<char>(0x80 | (g & 0x3F));
      }
      ++i;
    } else {
      out += static_cast<char>(b < 0x80 ? GrossZeichen(b) : b);
    }
  }
  return out;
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
      kanal.DatenVs = Variablen().ReadVariable(kanal.VarDatavs);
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
      kanal.DatenZs = Variablen().ReadVariable(kanal.VarDatazs);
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
    trap([&] { AuftragAktuell(k) = Variablen().ReadVariable(Kanaele(k).VarDatazsauf); });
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
      Variablen().WriteVariable(kanal.VarDatazs, kanal.DatenZs);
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
