/*
 * Holds the process-wide report state and delivers failures through it. A trap handler from Melden
 * calls MeldeFehler, which composes the text from the current header, obtains the service if
 * needed and passes the report on; whatever fails in that delivery ends on standard error. No lock
 * guards the shared state.
 */
#include "settings/m_global.h"

#include <iostream>
#include <utility>

#include "base/fehler.h"
#include "base/kennzahlen.h"

namespace quorvel::MGlobal {
namespace {

struct Prozess {
  Werte werte;
  ErrorServiceFactory fehler_fabrik;
};

// Built at first use, so it is ready even for callers that run during static initialisation.
Prozess& Zustand() {
  static Prozess prozess;
  return prozess;
}

}  // namespace

Werte& Global() { return Zustand().werte; }

void SetErrorServiceFactory(ErrorServiceFactory factory) {
  Zustand().fehler_fabrik = std::move(factory);
}

std::string Meldungstext(const std::string& Prozedur) {
  const Werte& w = Global();
  // Just -1 gives "true"; a 1 would read "false".
  return "###U:" + w.MeldungU + "### ###B:" + (w.MeldungB == -1 ? "true" : "false") +
         "### ###F:" + std::to_string(w.MeldungF) + "###" + Prozedur;
}

void MeldeFehler(double Nummer, const std::string& Beschreibung, const std::string& Quelle,
                 const std::string& Prozedur) {
  Zaehle(&Kennzahlen::Fehlermeldungen);
  Prozess& p = Zustand();
  std::string text = Meldungstext(Prozedur);
  try {
    bool neu = false;
    if (p.werte.FehlerAnzahl == 0 || !p.werte.FehlerDienst) {
      // No factory and a factory returning nothing both end in the catch below.
      if (!p.fehler_fabrik) Raise(kFehlerObjektErzeugen);
      p.werte.FehlerDienst = p.fehler_fabrik();
      if (!p.werte.FehlerDienst) Raise(kFehlerObjektErzeugen);
      neu = true;
    }
    double nummer = Nummer;
    std::string beschreibung = Beschreibung;
    std::string quelle = Quelle;
    p.werte.FehlerDienst->ErrMessage(nummer, beschreibung, quelle, text, neu);
    // Reached after a delivered report only; while the count is 0, the next report creates the
    // service again.
    ++p.werte.FehlerAnzahl;
  } catch (...) {
    // The reporting path has no one left to report to: keep the report on standard error.
    Fehler f = AktuellerFehler();
    try {
      std::cerr << "quorvel: report not delivered (" << f.Beschreibung() << "): " << Nummer << " "
                << Beschreibung << " [" << Quelle << "] " << text << std::endl;
    } catch (...) {
    }
  }
}

Trap::Handler Melden(std::string prozedur) {
  return [prozedur = std::move(prozedur)](const Fehler& f) {
    MeldeFehler(f.Nummer(), f.Beschreibung(), f.Quelle(), prozedur);
  };
}

void ResetForTesting() { Zustand() = Prozess{}; }

}  // namespace quorvel::MGlobal
