// Server to controller: the validation pass, the transfer pass and the two small checks.
#include <cstring>
#include <optional>
#include <string>

#include "base/fehler.h"
#include "base/kennzahlen.h"
#include "base/objekt.h"
#include "base/ole_time.h"
#include "base/text.h"
#include "base/trap.h"
#include "display/log.h"
#include "display/status_lines.h"
#include "exchange/transfer.h"
#include "exchange/variables.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {
namespace {

// One call of DatenKMXtoPLC: its two passes over the channels and what they share.
class KMXtoPLC {
 public:
  KMXtoPLC(const std::string& Item, DataAccess* Zugriff, InstanzDaten& Instanz,
           KanalTabelle& Kanaele, LanguageSelect* Sprache, const std::string& Prozedur)
      : item_(Item),
        zugriff_(Zugriff),
        i_(Instanz),
        kanaele_(Kanaele),
        sprache_(Sprache),
        tag_(Prozedur, ".DatenKMXtoPLC"),
        trap_(Meldebehandlung(tag_, meldetext_)) {}

  void Lauf() {
    const int anzahl = i_.AnzahlKanaele;
    for (int k = 1; k <= anzahl; ++k) Pruefen(k);
    trap_([&] {
      if (Verfolgt()) Spur("DatenKMXtoPLC A:" + std::to_string(i_.AnzahlKanaele));
    });
    for (int k = 1; k <= anzahl; ++k) Uebertragen(k);
  }

 private:
  // Validation pass: the images of both directions are read and their sizes checked, under
  // fault handling.
  void Pruefen(int k) {
    if (!Gut()) return;
    trap_.Switch(Fehlerbehandlung(fehlerziel_));
    if (i_.AlleSenden == kFalsch) return;
    trap_([&] { KommZeile(" DataKMXtoPLC Init ", kanaele_(k).Name, 0); });
    trap_([&] {
      const DatenKanal& kanal = kanaele_(k);
      Meldetext("DataKMXtoPLC read ", kanal, kanal.ItemFromPlc);
    });
    LeseItem(k, &DatenKanal::ItemFromPlc, &DatenKanal::DatenFromPlc);
    LeseVariable(k, &DatenKanal::VarDatavs, &DatenKanal::DatenVs);
    LeseVariable(k, &DatenKanal::VarDatazs, &DatenKanal::DatenZs);
  }

  // Transfer pass: the matching channels whose counters differ (or all with AlleSenden).
  void Uebertragen(int k) {
    trap_([&] {
      if (Verfolgt()) Spur("DatenKMXtoPLC B:" + std::to_string(i_.Zustand));
    });
    if (!Gut() || !Gewaehlt(k)) return;
    trap_([&] {
      const DatenKanal& kanal = kanaele_(k);
      Meldetext("DataKMXtoPLC  ", kanal, kanal.ItemToPlc);
    });
    trap_([&] {
      if (Verfolgt()) Spur("DatenKMXtoPLC D:" + std::to_string(i_.Zustand));
    });
    LeseItem(k, &DatenKanal::ItemToPlc, &DatenKanal::DatenToPlc);
    // From the first matching channel on, failures are reported and the call goes on.
    trap_.Switch(Meldebehandlung(tag_, meldetext_));
    if (!Gut() || SchonUebergeben(k)) return;
    Schreiben(k);
  }

  // Whether the call is for channel k: its ItemToPlc in any case, or "All".
  bool Gewaehlt(int k) {
    trap_([&] {
      const DatenKanal& kanal = kanaele_(k);
      if (Verfolgt()) Spur("DatenKMXtoPLC C:" + item_ + "#" + kanal.ItemToPlc);
    });
    bool gewaehlt = false;
    trap_([&] {
      const std::string& gross = ItemGross();
      gewaehlt = gross == kanaele_(k).ItemToPlcGross() || gross == "ALL";
    });
    return gewaehlt;
  }

  // True when the controller already holds the record: its counter equals the record's and
  // not everything is to be sent.
  bool SchonUebergeben(int k) {
    trap_([&] { auftrag_(k) = Variablen().ReadVariable(kanaele_(k).VarDatazsauf); });
    trap_([&] {
      const DatenKanal& kanal = kanaele_(k);
      const std::string zaehler = auftrag_(k).AlsText();  // an array raises even untraced
      if (!Verfolgt()) return;
      Spur("DatenKMXtoPLC E:" + std::string(i_.AlleSenden != kFalsch ? "True" : "False") +
           "#1:" + kanal.VarDatazsauf + "#2:" + zaehler);
    });
    bool uebergeben = false;
    trap_([&] {
      uebergeben = AuftragszählerGleich(auftrag_(k), kanaele_(k).DatenToPlc, tag_()) != kFalsch &&
                   i_.AlleSenden == kFalsch;
    });
    return uebergeben;
  }

  // The record into the controller's image, element by element, and the image to the
  // controller.
  void Schreiben(int k) {
    trap_([&] { KommZeile(" DataKMXtoPLC read ", item_, 2); });
    std::int32_t obergrenze = -1;
    trap_([&] { obergrenze = kanaele_(k).DatenToPlc.UBound(); });
    // Whole numbers that fit go over in one pass; anything else element by element.
    bool in_einem = false;
    try {
      DatenKanal& kanal = kanaele_(k);
      in_einem = kanal.DatenZs.UebernimmElemente(kanal.DatenToPlc, obergrenze);
    } catch (...) {
    }
    for (std::int32_t j = 0; !in_einem && j <= obergrenze; ++j) {
      trap_([&] {
        DatenKanal& kanal = kanaele_(k);
        kanal.DatenZs.SetzeElement(j, kanal.DatenToPlc.Element(j));
      });
    }
    const bool geschrieben = trap_([&] {
      const DatenKanal& kanal = kanaele_(k);
      Variablen().WriteVariable(kanal.VarDatazs, kanal.DatenZs);
    });
    if (geschrieben) Zaehle(&Kennzahlen::SaetzeZurSteuerung);
  }

  // Reads a server item into the channel's image, then checks the image's size.
  void LeseItem(int k, std::string DatenKanal::*item, Wert DatenKanal::*bild) {
    AmKanal(k, [&](DatenKanal& kanal) {
      kanal.*bild = Objekt(zugriff_).ReadItem(kanal.*item, i_.TimerTimeOut);
    });
    AmKanal(k, [&](DatenKanal& kanal) {
      if (ZuKlein(kanal.*bild, kanal)) Fehlschlag(meldetext_ + " wrong dimension");
    });
  }

  // Reads a controller variable into the channel's image, then checks the image's size.
  void LeseVariable(int k, std::string DatenKanal::*variable, Wert DatenKanal::*bild) {
    AmKanal(k, [&](DatenKanal& kanal) { kanal.*bild = Variablen().ReadVariable(kanal.*variable); });
    AmKanal(k, [&](DatenKanal& kanal) {
      if (ZuKlein(kanal.*bild, kanal)) {
        Fehlschlag("DataKMXtoPLC " + kanal.*variable + " " + std::to_string(kanal.Dimension) +
                   " wrong dimension");
      }
    });
  }

  // A statement on channel k that does nothing once the link is no longer good: after the
  // first failure under fault handling the channel's remaining reads and checks are void.
  template <class Schritt>
  void AmKanal(int k, Schritt&& schritt) {
    trap_([&] {
      if (!Gut()) return;
      schritt(kanaele_(k));
    });
  }

  bool Gut() const { return i_.Zustand == kZustandVerbunden; }

  bool ZuKlein(const Wert& bild, const DatenKanal& kanal) const {
    return CheckVar(bild, kanal.Dimension, tag_()) == kFalsch;
  }

  // The transfers' own failure, with `text` as the detail the handler shows.
  [[noreturn]] void Fehlschlag(std::string text) {
    meldetext_ = std::move(text);
    Raise(kFehlerAnwendung);
  }

  // The traces are lines of level 3; below it they are not even put together.
  bool Verfolgt() const { return i_.LogfileLevel >= 3; }
  void Spur(const std::string& text) { SchreibeLogZeile(text, "T", 3, i_, tag_()); }

  // The call's item in capitals, found once per call.
  const std::string& ItemGross() {
    if (!item_gross_) item_gross_ = Gross(item_);
    return *item_gross_;
  }

  // "`kopf`name item dimension": the detail text of the channel's reports, put together in
  // the one string the call keeps for it.
  void Meldetext(const char* kopf, const DatenKanal& kanal, const std::string& item) {
    const std::string dimension = std::to_string(kanal.Dimension);
    meldetext_.clear();
    meldetext_.reserve(std::strlen(kopf) + kanal.Name.size() + item.size() + dimension.size() + 2);
    meldetext_.append(kopf).append(kanal.Name).append(" ").append(item).append(" ");
    meldetext_.append(dimension);
  }

  // A communication line: the time of day as text, then `kopf` and `text`.
  void KommZeile(const char* kopf, const std::string& text, std::int16_t level) {
    const double zeit = JetztZeit(i_);
    const std::string uhrzeit = ZeitText(zeit);
    zeile_.clear();
    zeile_.reserve(uhrzeit.size() + std::strlen(kopf) + text.size());
    zeile_.append(uhrzeit).append(kopf).append(text);
    SetzeKommZeile(zeile_, zeit, level, kFalsch, i_, tag_(), sprache_);
  }

  const std::string& item_;
  DataAccess* const zugriff_;
  InstanzDaten& i_;
  KanalTabelle& kanaele_;
  LanguageSelect* const sprache_;
  const TransferTag tag_;
  // The detail text of a report or an error line; the handlers read it when a failure
  // happens, so it is declared before the trap.
  std::string meldetext_;
  const Fehlerziel fehlerziel_{tag_, meldetext_, i_, sprache_};
  Tabelle5<Wert> auftrag_;  // the controller's counters, as read in this call
  std::optional<std::string> item_gross_;
  std::string zeile_;  // the communication line being put together
  Trap trap_;
};

}  // namespace

Trap::Handler Fehlerbehandlung(const Fehlerziel& ziel) {
  return [&ziel](const Fehler&) {
    const std::string& tag = ziel.tag();
    const std::string& Meldetext = ziel.Meldetext;
    InstanzDaten& Instanz = ziel.Instanz;
    LanguageSelect* const Sprache = ziel.Sprache;
    // The state change must happen even when the error line cannot be set (no clock).
    Trap zeile(Ignorieren());
    zeile([&] {
      SetzeFehlerZeile("$$$@VantRel.Status.5$$$ " + Meldetext, JetztZeit(Instanz), 5, 0, kFalsch,
                       Instanz, tag, Sprache);
    });
    Instanz.Zustand = kZustandDatenFehler;
    Instanz.Schritt = kSchrittTest;
    Instanz.SchrittZaehler = 0;
  };
}

void DatenKMXtoPLC(const std::string& Item, DataAccess* Zugriff, InstanzDaten& Instanz,
                   KanalTabelle& Kanaele, LanguageSelect* Sprache, const std::string& Prozedur) {
  KMXtoPLC(Item, Zugriff, Instanz, Kanaele, Sprache, Prozedur).Lauf();
}

Flag CheckVar(const Wert& Wert, std::int16_t Dimension, const std::string& Prozedur) {
  Trap trap(MGlobal::Melden(Prozedur, ".CheckVar"));
  if (Wert.IstLeer()) return kFalsch;
  Flag ergebnis = kFalsch;
  trap([&] { ergebnis = Wert.UBound() >= Dimension ? kWahr : kFalsch; });
  return ergebnis;
}

Flag AuftragszählerGleich(const Wert& Auftrag, const Wert& Daten, const std::string& Prozedur) {
  Trap trap(MGlobal::Melden(Prozedur, ".AuftragszählerGleich"));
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
