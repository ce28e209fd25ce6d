// quorvel-station's station-list file (--stations FILE) on a fuzzed file: it is read or
// refused with a message naming the file and a line of it; every station read has a
// designation the component can live with, and there is one station per line that is not
// blank or a comment.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "fuzz_target.h"
#include "welt.h"

QUORVEL_FUZZ_TARGET(stations) {
  using namespace quorvel;
  const std::string datei = (fuzz::WeltOrdner() / "stations.txt").string();
  {
    std::ofstream out(datei, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string programm = "quorvel-station", option = "--stations", wert = datei;
  std::vector<char*> argv = {programm.data(), option.data(), wert.data(), nullptr};
  station::Options optionen;
  std::string fehler;
  const bool gelesen = station::Parse(3, argv.data(), optionen, fehler);

  // The lines (as getline splits them) and those that must give a station: not blank up to
  // the first #.
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::size_t zeilen = 0, belegt = 0;
  for (std::string zeile; std::getline(in, zeile);) {
    ++zeilen;
    belegt += zeile.substr(0, zeile.find('#')).find_first_not_of(" \t\r") != std::string::npos;
  }

  if (!gelesen) {
    const std::string kopf = "--stations " + datei + " line ";
    fuzz::Pruefe(fehler.rfind(kopf, 0) == 0, "a refusal that names no line: " + fehler);
    const std::size_t nummer = std::stoul(fehler.substr(kopf.size()));
    fuzz::Pruefe(nummer >= 1 && nummer <= zeilen, "a refusal names line " + std::to_string(nummer) +
                                                      " of " + std::to_string(zeilen));
    for (char c : fehler) {
      fuzz::Pruefe(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F,
                   "a refusal holds a control character");
    }
    return 0;
  }
  fuzz::Pruefe(optionen.stations.size() == belegt, std::to_string(optionen.stations.size()) +
                                                       " stations from " + std::to_string(belegt) +
                                                       " lines");
  for (const station::StationArg& s : optionen.stations) {
    fuzz::Pruefe(!s.mb.empty(), "a station without a designation");
    std::size_t zeichen = 0;
    for (char c : s.mb) {
      const auto b = static_cast<unsigned char>(c);
      fuzz::Pruefe(b >= 0x20 && b != 0x7F, "a designation with a control character");
      zeichen += (b & 0xC0) != 0x80;
    }
    for (std::size_t i = 0; i + 1 < s.mb.size(); ++i) {
      const auto b = static_cast<unsigned char>(s.mb[i + 1]);
      fuzz::Pruefe(s.mb[i] != '\xC2' || b < 0x80 || b > 0x9F, "a designation with a C1 control");
    }
    fuzz::Pruefe(zeichen <= station::kLongestDesignation, "a designation beyond its length");
    fuzz::Pruefe(s.mb.find(':') == std::string::npos, "a designation with a colon");
  }
  return 0;
}
