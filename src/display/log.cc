#include "display/log.h"

namespace quorvel::Ox_Modul {

// Placeholder until the module is written.
void SchreibeLogZeile(const std::string&, const std::string&, std::int16_t, InstanzDaten&,
                      const std::string&) {}
void KuerzeLogDatei(InstanzDaten&, const std::string&) {}
std::string ZeitString(double, const std::string&) { return ""; }

}  // namespace quorvel::Ox_Modul
