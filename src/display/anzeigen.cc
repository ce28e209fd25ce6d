#include "display/status_lines.h"

namespace quorvel::Ox_Modul {

// Placeholder until the module is written.
void Anzeigen(InstanzDaten&, const std::string&) {}

}  // namespace quorvel::Ox_Modul
