#include "cycle/status.h"

namespace quorvel::Ox_Modul {

// Placeholder until the module is written.
Flag SchrittDaten(InstanzDaten&, LanguageSelect*) { return kFalsch; }
void StatusAuswerten(InstanzDaten&, StationsDaten&, StationsDaten&, const std::string&) {}

}  // namespace quorvel::Ox_Modul
