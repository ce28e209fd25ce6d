#include "control/panel_handlers.h"

#include "control/qvl.h"

namespace quorvel {

// Placeholder until the module is written.
void QVL::CommandLogFile_Click() {}
void QVL::CommandLevel_Click() {}
void QVL::VWLanguage_LanguageChange(std::int32_t) {}

namespace Ox_Modul {
void StarteUndWarte(const std::vector<std::string>&, const InstanzDaten&) {}
}  // namespace Ox_Modul

}  // namespace quorvel
