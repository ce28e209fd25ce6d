// The names a station is known by: its instance, its channel's server items and controller
// variables, its status variable and its log file, all derived from designation and number.
#pragma once

#include <cstdint>
#include <string>

#include "model/records.h"

namespace quorvel {

// The names of a data channel on the server and in the controller.
struct KanalNamen {
  std::string Name;         // "Data"
  std::string ItemFromPlc;  // instance "\Data_FromPlc"
  std::string ItemToPlc;    // instance "\Data_ToPlc"
  std::string VarDatazs;    // "Ch1." MB "_T_qvl<.m" MB "_qvl_datazs>", and so on
  std::string VarDatazsauf;
  std::string VarDatavs;
  std::string VarDatavsauf;
};

struct StationsNamen {
  std::string InstanzName;  // MB "_Quorvel_" number
  KanalNamen Kanal;         // the station's one data channel
  std::string VarZustand;   // the controller's status variable
  std::string LogDatei;     // the log file, no folder: "Quorvel-" MB "_" number ".log", with
                            // "/" and NUL in MB as "_" and MB cut to fit a file name
};

// The names of station `Nummer` of designation `MaschinenBezeichnung`. The number keeps its
// sign (-3 gives "-3"). The designation stands in every name as it is, except in the log's
// file name, where a "/" or a NUL (which would leave the log folder or cut the name) is "_".
StationsNamen NamenDerStation(const std::string& MaschinenBezeichnung, std::int16_t Nummer);

// Sets up a channel record as the station uses it: its names and its dimension (upper bound
// 39 of the arrays). Its data stay as they are.
void Einrichten(DatenKanal& kanal, const KanalNamen& namen);

}  // namespace quorvel
