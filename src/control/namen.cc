#include "control/namen.h"

#include <string_view>

namespace quorvel {
namespace {

constexpr std::int16_t kKanalDimension = 39;

// A file name holds at most this many bytes (NAME_MAX of Linux file systems).
constexpr std::size_t kHoechstNamensBytes = 255;

// The designation as it may stand in the log's file name, before `rest` (the number, the
// extension and the temporary file's ".tmp"): "/" and NUL become "_", and a designation too
// long for a file name is cut, never inside a UTF-8 sequence, so that the log can be created
// at all. (64 letters of four bytes each would make 256 bytes.)
std::string DateinamenTeil(std::string mb, std::size_t rest) {
  for (char& c : mb) {
    if (c == '/' || c == '\0') c = '_';
  }
  const std::size_t platz = kHoechstNamensBytes > rest ? kHoechstNamensBytes - rest : 0;
  if (mb.size() > platz) {
    std::size_t ende = platz;
    while (ende > 0 && (static_cast<unsigned char>(mb[ende]) & 0xC0) == 0x80) --ende;
    mb.resize(ende);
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
  const std::string kopf = "Quorvel-";
  const std::string ende = "_" + nr + ".log";
  n.LogDatei =
      kopf + DateinamenTeil(mb, kopf.size() + ende.size() + std::string_view(".tmp").size()) + ende;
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
