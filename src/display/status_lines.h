// The panel's two status lines, their language keys, and the panel refresh.
#pragma once

#include <cstdint>
#include <string>

#include "display/language.h"
#include "model/records.h"

namespace quorvel::Ox_Modul {

// Stores the communication line, resolves its key (cached per line) and logs it by
// threshold. `Sprache` may be nothing; the lookup then fails and is reported.
void SetzeKommZeile(const std::string& Text, double Zeit, std::int16_t Level, Flag Erzwingen,
                    InstanzDaten& Instanz, const std::string& Prozedur, LanguageSelect* Sprache);

// As SetzeKommZeile for the error line, shown as "#" Nr ": " and the composed text.
void SetzeFehlerZeile(const std::string& Text, double Zeit, std::int16_t Nr, std::int16_t Level,
                      Flag Erzwingen, InstanzDaten& Instanz, const std::string& Prozedur,
                      LanguageSelect* Sprache);

// The key's text in the current language, or the key itself when it holds no "@"; a failed
// lookup is reported and gives an empty text.
std::string HoleIndexText(const std::string& Index, const std::string& Prozedur,
                          LanguageSelect* Sprache);

// Lamp colour and both labels from the record (writes only on a difference), then one turn.
void Anzeigen(InstanzDaten& Instanz, const std::string& Prozedur);

}  // namespace quorvel::Ox_Modul
