#include "exchange/transfer.h"

namespace quorvel::Ox_Modul {

// Placeholder until the module is written.
void DatenKMXtoPLC(const std::string&, DataAccess*, InstanzDaten&, KanalTabelle&, LanguageSelect*,
                   const std::string&) {}
Flag CheckVar(const Wert&, std::int16_t, const std::string&) { return kFalsch; }
Flag AuftragszählerGleich(const Wert&, const Wert&, const std::string&) { return kWahr; }

}  // namespace quorvel::Ox_Modul
