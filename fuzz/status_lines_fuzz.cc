// The "$$$" line composer on a fuzzed text, with the simulated language kit: the first byte
// chooses the line, the level and the forcing, the rest is the text. The composer stores the
// text as given, never raises, and the key lookup answers a key without "@" with the key.
#include <algorithm>
#include <filesystem>
#include <string>

#include "control/namen.h"
#include "display/status_lines.h"
#include "fuzz_target.h"
#include "welt.h"

QUORVEL_FUZZ_TARGET(status_lines) {
  using namespace quorvel;
  if (size < 1) return 0;
  sim::SimWorld& welt = fuzz::Welt();
  static Platform platform = welt.MakePlatform();
  static sim::SimPanel panel;
  static bool tabellen = [&] {
    welt.kit->AddText("English", "@Vantrel.System.11", "Start");
    welt.kit->AddText("English", "@k1", "Eins $$$@k2$$$");
    welt.kit->AddText("English", "@k2", "");
    return true;
  }();
  (void)tabellen;

  const std::uint8_t wahl = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  InstanzDaten instanz;
  instanz.Welt = &platform;
  const StationsNamen namen = NamenDerStation("M7", 3);
  instanz.InstanzName = namen.InstanzName;
  instanz.LogfilePath = fuzz::WeltOrdner().string();
  instanz.LogfileName = (fuzz::WeltOrdner() / namen.LogDatei).string();
  instanz.LogfileSize = 2;
  instanz.LogfileLevel = static_cast<std::int16_t>(wahl >> 6);
  instanz.KommText = panel.KommText;
  instanz.FehlerText = panel.FehlerText;
  instanz.ShapeKomm = panel.ShapeKomm;
  instanz.CommandLogFile = panel.CommandLogFile;
  const std::int16_t level = static_cast<std::int16_t>((wahl >> 2) % 4) - 1;
  const Flag erzwingen = (wahl & 2) ? kWahr : kFalsch;
  LanguageSelect* kit = (wahl & 0x20) ? nullptr : welt.kit.get();
  const char* prozedur = "Quorvel.Timer_Timer";

  if (wahl & 1) {
    Ox_Modul::SetzeFehlerZeile(text, 1.5, static_cast<std::int16_t>(wahl), level, erzwingen,
                               instanz, prozedur, kit);
    fuzz::Pruefe(instanz.FehlerZeileText == text, "the error line does not hold its text");
  } else {
    Ox_Modul::SetzeKommZeile(text, 1.5, level, erzwingen, instanz, prozedur, kit);
    fuzz::Pruefe(instanz.KommZeileText == text, "the communication line does not hold its text");
    // Twice the same text: the cached key gives the same line.
    const std::string anzeige = instanz.KommZeileAnzeige;
    Ox_Modul::SetzeKommZeile(text, 1.5, level, erzwingen, instanz, prozedur, kit);
    fuzz::Pruefe(instanz.KommZeileAnzeige == anzeige, "the same text composed differently");
  }
  // The log stays within its limit and the longest line written, whatever the texts hold
  // (their line breaks each become a CR LF when the log is cut; a composed line adds its
  // fields and the kit's texts).
  static std::uintmax_t hoechstens = 0;
  hoechstens = std::max<std::uintmax_t>(hoechstens, 2048 + 256 + 2 * text.size());
  std::error_code ec;
  const auto laenge = std::filesystem::file_size(instanz.LogfileName, ec);
  fuzz::Pruefe(ec || laenge <= hoechstens, "the log grew past its limit and its longest line");
  const std::string index = Ox_Modul::HoleIndexText(text, prozedur, kit);
  if (text.find('@') == std::string::npos) {
    fuzz::Pruefe(index == text, "a key without @ is not its own text");
  }
  return 0;
}
