// The one failure type of the component and the table of run-time failure numbers.
#pragma once

#include <exception>
#include <string>

namespace quorvel {

// Run-time failure numbers that the component raises or reports.
enum FehlerNummer : int {
  kFehlerAnwendung = 1,  // the transfers' own failure after a failed check
  kFehlerUngueltigerAufruf = 5,
  kFehlerUeberlauf = 6,
  kFehlerSpeicher = 7,
  kFehlerIndex = 9,
  kFehlerTyp = 13,
  kFehlerIntern = 51,
  kFehlerDateiZugriff = 75,
  kFehlerObjektFehlt = 91,
  kFehlerObjektErzeugen = 429,
  kFehlerMethodeFehlt = 438,
};

// Description of a failure number, as the run-time gives it; unknown numbers get the
// run-time's text for an undefined number.
const char* FehlerBeschreibung(int nummer);

// The source the run-time names for failures raised by the component itself.
inline constexpr const char* kQuelleKomponente = "OX_Quorvel";

// A failure: number, description and source. Ports, the value type and the procedures
// raise it; the traps take it.
class Fehler : public std::exception {
 public:
  Fehler(double nummer, std::string beschreibung, std::string quelle);
  // A failure with the table's description and the component as source.
  explicit Fehler(int nummer);

  double Nummer() const { return nummer_; }
  const std::string& Beschreibung() const { return beschreibung_; }
  const std::string& Quelle() const { return quelle_; }
  const char* what() const noexcept override { return beschreibung_.c_str(); }

 private:
  double nummer_;
  std::string beschreibung_;
  std::string quelle_;
};

// Raises failure `nummer` with the table's description.
[[noreturn]] void Raise(int nummer);

// Turns whatever is being thrown (call inside a catch block) into a failure: a Fehler as it
// is, std::bad_alloc as 7, any other std::exception as 51 with its text, anything else as 51.
Fehler AktuellerFehler() noexcept;

}  // namespace quorvel
