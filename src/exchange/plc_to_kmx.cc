#include "exchange/transfer.h"

namespace quorvel::Ox_Modul {

// Placeholder until the module is written.
void DatenPLCtoKMX(DataAccess*, InstanzDaten&, KanalTabelle&, LanguageSelect*, const std::string&) {}

}  // namespace quorvel::Ox_Modul
