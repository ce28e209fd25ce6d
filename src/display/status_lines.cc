#include "display/status_lines.h"

namespace quorvel::Ox_Modul {

// Placeholder until the module is written.
void SetzeKommZeile(const std::string&, double, std::int16_t, Flag, InstanzDaten&,
                    const std::string&, LanguageSelect*) {}
void SetzeFehlerZeile(const std::string&, double, std::int16_t, std::int16_t, Flag, InstanzDaten&,
                      const std::string&, LanguageSelect*) {}
std::string HoleIndexText(const std::string& Index, const std::string&, LanguageSelect*) {
  return Index;
}

}  // namespace quorvel::Ox_Modul
