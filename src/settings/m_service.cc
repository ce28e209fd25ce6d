#include "settings/m_service.h"

namespace quorvel::MService {

// Placeholder until the module is written.
std::int16_t LoadIniInteger(std::string, std::string, std::string, bool, MessageBox*) { return -1; }
std::string LoadIniString(std::string, std::string, std::string, bool, MessageBox*) { return ""; }
Wert SaveIni(Wert, std::string, std::string, std::string, MessageBox*) { return Wert::Integer(0); }

}  // namespace quorvel::MService
