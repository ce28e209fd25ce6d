// The server's status query and the status code for the controller.
#pragma once

#include <string>

#include "model/records.h"

namespace quorvel {
class LanguageSelect;
}

namespace quorvel::Ox_Modul {

// Asks the server for its error status; sets error line, Zustand; true when data may move.
Flag SchrittDaten(InstanzDaten& Instanz, LanguageSelect* Sprache);

// Derives Station.Status and writes it to the controller's status variable on a difference.
void StatusAuswerten(InstanzDaten& Instanz, StationsDaten& Station, StationsDaten& StationAlt,
                     const std::string& Prozedur);

}  // namespace quorvel::Ox_Modul
