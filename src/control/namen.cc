#include "control/namen.h"

namespace quorvel {
namespace {

constexpr std::int16_t kKanalDimension = 39;

// The designation as it may stand in a file name.
std::string DateinamenTeil(std::string mb) {
  for (char& c : mb) {
    if (c == '/' || c == '\0') c = '_';
  }
  return mb;
}

}  // namespace

StationsNamen NamenDerStation(const std::string& MaschinenBezeichnung, std::int16_t Nummer) {
  const std::string& mb = MaschinenBezeichnung;
  const std::string nr = std::to_string(Nummer);
  // A controller variable of the designation: "Ch1." MB "_T_qvl<.m" MB ending.
  const std::string variable = "Ch1." + mb + "_T_qvl<.m" + mb;

  StationsNamen n;
  n.InstanzName = mb + "_Quorvel_" + nr;
  n.Kanal.Name = "Data";
  n.Kanal.ItemFromPlc = n.InstanzName + "\\" + n.Kanal.Name + "_FromPlc";
  n.Kanal.ItemToPlc = n.InstanzName + "\\" + n.Kanal.Name + "_ToPlc";
  n.Kanal.VarDatazs = variable + "_qvl_datazs>";
  n.Kanal.VarDatazsauf = variable + "_qvl_datazsauf>";
  n.Kanal.VarDatavs = variable + "_qvl_datavs>";
  n.Kanal.VarDatavsauf = variable + "_qvl_datavsauf>";
  n.VarZustand = variable + "_qvl_zustand>";
  n.LogDatei = "Quorvel-" + DateinamenTeil(mb) + "_" + nr + ".log";
  return n;
}

void Einrichten(DatenKanal& kanal, const KanalNamen& namen) {
  kanal.Name = namen.Name;
  kanal.Dimension = kKanalDimension;
  kanal.ItemFromPlc = namen.ItemFromPlc;
  kanal.ItemToPlc = namen.ItemToPlc;
  kanal.VarDatazs = namen.VarDatazs;
  kanal.VarDatazsauf = namen.VarDatazsauf;
  kanal.VarDatavs = namen.VarDatavs;
  kanal.VarDatavsauf = namen.VarDatavsauf;
  kanal.ItemToPlcGross();  // prepared here, not at the first transfer
}

}  // namespace quorvel
