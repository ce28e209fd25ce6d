// The settings reader on a fuzzed file: the first two bytes choose the section, the entry
// and the value written, the rest is the file. Reading never raises; a successful write
// reads back as written and leaves another entry's value as it was.
#include <fstream>
#include <string>

#include "fuzz_target.h"
#include "settings/m_service.h"
#include "welt.h"

namespace {

const char* const kSektionen[] = {"Quorvel", "quorvel", "Log", "Station 3", "", "M7.St3"};
const char* const kEintraege[] = {"Level", "level", "LogfileSize", "A b", "", "\xc3\x84nd"};

}  // namespace

QUORVEL_FUZZ_TARGET(settings) {
  using namespace quorvel;
  if (size < 2) return 0;
  sim::SimWorld& welt = fuzz::Welt();
  MessageBox* box = welt.message_box.get();
  const std::string datei = (fuzz::WeltOrdner() / "OX_Quorvel.ini").string();
  {
    std::ofstream out(datei, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }
  const std::size_t ns = std::size(kSektionen), ne = std::size(kEintraege);
  const std::string sektion = kSektionen[data[0] % ns];
  const std::string eintrag = kEintraege[(data[0] / ns) % ne];
  // Another pair, which the write must not change.
  const std::string andere_sektion = kSektionen[(data[1] >> 4) % ns];
  const std::string anderer_eintrag = kEintraege[(data[1] & 15) % ne];

  const std::int16_t zahl = MService::LoadIniInteger(sektion, eintrag, datei, true, box);
  const std::string text = MService::LoadIniString(sektion, eintrag, datei, data[1] & 1, box);
  fuzz::Pruefe(text.size() <= 254 * 4, "LoadIniString gave more than 254 characters");
  (void)zahl;

  const std::string vorher =
      MService::LoadIniString(andere_sektion, anderer_eintrag, datei, false, box);
  const std::string neu = "v" + std::to_string(data[1]);
  const Wert geschrieben = MService::SaveIni(Wert::Text(neu), sektion, eintrag, datei, box);
  const bool gleich_benannt = [&] {
    const auto klein = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    return klein(sektion) == klein(andere_sektion) && klein(eintrag) == klein(anderer_eintrag);
  }();
  if (geschrieben.AlsInteger() != 0 && !sektion.empty() && !eintrag.empty()) {
    fuzz::Pruefe(MService::LoadIniString(sektion, eintrag, datei, false, box) == neu,
                 "the entry written does not read back as written");
    if (!gleich_benannt) {
      fuzz::Pruefe(
          MService::LoadIniString(andere_sektion, anderer_eintrag, datei, false, box) == vorher,
          "writing one entry changed another");
    }
  }
  return 0;
}
