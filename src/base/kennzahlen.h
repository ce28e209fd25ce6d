// Kennzahlen: what one control has moved and met, for a host's status views. Counted where it
// happens; nothing of the control ever reads them.
#pragma once

#include <cstdint>

namespace quorvel {

struct Kennzahlen {
  std::int64_t SaetzeZurSteuerung = 0;   // records written to the controller
  std::int64_t SaetzeZumServer = 0;      // records written to the server
  std::int64_t Fehlermeldungen = 0;      // failures reported while the control ran
  std::int64_t Verbindungsversuche = 0;  // connection attempts
  std::int64_t Takte = 0;                // ticks of the cycle timer
};

// The figures of the control whose member or event handler runs now, for the procedures that
// are handed only its records; none outside the control's calls. One user-interface thread.
Kennzahlen* LaufendeKennzahlen();

// Adds one to `feld` of the running control's figures, if a control runs.
void Zaehle(std::int64_t Kennzahlen::*feld);

// For the duration of one call of the control: its figures are the running ones, and those
// of the call it interrupts (a nested turn) again afterwards.
class KennzahlenBereich {
 public:
  explicit KennzahlenBereich(Kennzahlen& kennzahlen);
  ~KennzahlenBereich();
  KennzahlenBereich(const KennzahlenBereich&) = delete;
  KennzahlenBereich& operator=(const KennzahlenBereich&) = delete;

 private:
  Kennzahlen* vorher_;
};

}  // namespace quorvel
