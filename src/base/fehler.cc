/*
 * Pairs failure numbers with their texts, throws them as Fehler, and turns a caught exception back
 * into a Fehler.
 */
#include "base/fehler.h"

#include <new>
#include <utility>

namespace quorvel {
namespace {

struct Eintrag {
  int nummer;
  const char* beschreibung;
};

// The first row is also the fallback of FehlerBeschreibung and must stay first: 11 has no row and
// gets this text, while Fehler(11) still reports 11 as its number.
constexpr Eintrag kTabelle[] = {
    {kFehlerAnwendung, "Application-defined or object-defined error"},
    {kFehlerUngueltigerAufruf, "Invalid procedure call or argument"},
    {kFehlerUeberlauf, "Overflow"},
    {kFehlerSpeicher, "Out of memory"},
    {kFehlerIndex, "Subscript out of range"},
    {kFehlerTyp, "Type mismatch"},
    {kFehlerIntern, "Internal error"},
    {kFehlerDateiZugriff, "Path/File access error"},
    {kFehlerObjektFehlt, "Object variable or With block variable not set"},
    {kFehlerObjektErzeugen, "ActiveX component can't create object"},
    {kFehlerMethodeFehlt, "Object doesn't support this property or method"},
};

}  // namespace

const char* FehlerBeschreibung(int nummer) {
  for (const Eintrag& e : kTabelle) {
    if (e.nummer == nummer) return e.beschreibung;
  }
  return kTabelle[0].beschreibung;
}

Fehler::Fehler(double nummer, std::string beschreibung, std::string quelle)
    : nummer_(nummer), beschreibung_(std::move(beschreibung)), quelle_(std::move(quelle)) {}

Fehler::Fehler(int nummer) : Fehler(nummer, FehlerBeschreibung(nummer), kQuelleKomponente) {}

void Raise(int nummer) { throw Fehler(nummer); }

Fehler AktuellerFehler() noexcept {
  try {
    // Rethrows the exception being handled so that the clauses can sort it by type; with none
    // active this ends in std::terminate. Fehler derives from std::exception, so its clause has to
    // come before that one.
    throw;
  } catch (const Fehler& f) {
    return f;
  } catch (const std::bad_alloc&) {
    return Fehler(kFehlerSpeicher);
  } catch (const std::exception& e) {
    return Fehler(kFehlerIntern, e.what(), kQuelleKomponente);
  } catch (...) {
    return Fehler(kFehlerIntern);
  }
}

}  // namespace quorvel
