// The communication line and the error line: storing, key lookup with its cache, logging.
#include "display/status_lines.h"

#include <string>

#include "base/objekt.h"
#include "base/trap.h"
#include "display/log.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {
namespace {

constexpr const char* kMarke = "$$$";
constexpr std::size_t kMarkenLaenge = 3;

// The fields one line keeps in the instance record.
struct Zeile {
  std::string& Text;
  std::string& Index;
  std::string& IndexAlt;
  std::string& IndexText;
  std::string& Anzeige;
  double& Zeit;
};

Zeile KommZeile(InstanzDaten& i) {
  return {i.KommZeileText,      i.KommZeileIndex,   i.KommZeileIndexAlt,
          i.KommZeileIndexText, i.KommZeileAnzeige, i.KommZeileZeit};
}

Zeile FehlerZeile(InstanzDaten& i) {
  return {i.FehlerZeileText,      i.FehlerZeileIndex,   i.FehlerZeileIndexAlt,
          i.FehlerZeileIndexText, i.FehlerZeileAnzeige, i.FehlerZeileZeit};
}

// The steps both lines share: store the line, resolve its key (looked up again only when the
// key changes or the caller forces it) and compose the text, `vorsatz` in front. The markers
// are ASCII, so their positions are found on bytes without splitting a character.
void SetzeZeile(Zeile z, const std::string& Text, double Zeit, Flag Erzwingen,
                const std::string& vorsatz, const std::string& Prozedur, const char* name,
                LanguageSelect* Sprache, Trap& trap) {
  // The line may be one of the stored texts itself (a language change hands it back): then
  // it is copied first.
  const bool eigen = &Text == &z.Text || &Text == &z.Index || &Text == &z.IndexAlt ||
                     &Text == &z.IndexText || &Text == &z.Anzeige;
  std::string kopie;
  if (eigen) kopie = Text;
  const std::string& text = eigen ? kopie : Text;
  trap([&] { z.Zeit = Zeit; });
  trap([&] { z.Text = text; });

  std::size_t p1 = std::string::npos;
  std::size_t p2 = std::string::npos;
  trap([&] {
    p1 = text.find(kMarke);
    if (p1 != std::string::npos) p2 = text.find(kMarke, p1 + kMarkenLaenge);
  });

  if (p1 != std::string::npos && p2 != std::string::npos) {
    trap([&] { z.Index = text.substr(p1 + kMarkenLaenge, p2 - p1 - kMarkenLaenge); });
    trap([&] {
      if (z.Index != z.IndexAlt || Erzwingen != kFalsch) {
        z.IndexText = HoleIndexText(z.Index, Prozedur + name, Sprache);
        z.IndexAlt = z.Index;
      }
    });
    trap([&] {
      z.Anzeige = vorsatz + text.substr(0, p1) + z.IndexText + text.substr(p2 + kMarkenLaenge);
    });
  } else {
    trap([&] { z.Anzeige.assign(vorsatz).append(text); });
  }
}

// A line is logged when the caller's threshold is not negative and the log level reaches it.
bool Protokollieren(std::int16_t Level, const InstanzDaten& Instanz) {
  return Level >= 0 && Instanz.LogfileLevel >= Level;
}

}  // namespace

void SetzeKommZeile(const std::string& Text, double Zeit, std::int16_t Level, Flag Erzwingen,
                    InstanzDaten& Instanz, const std::string& Prozedur, LanguageSelect* Sprache) {
  // The tag is put together only where it is used: a report, a lookup, a log line.
  constexpr const char* kName = ".SetzeKommZeile";
  Trap trap(MGlobal::Melden(Prozedur, kName));
  SetzeZeile(KommZeile(Instanz), Text, Zeit, Erzwingen, "", Prozedur, kName, Sprache, trap);
  // The line goes to the log as a line of level 1: below it the writer is not even asked
  // (a "K" line marks nothing).
  trap([&] {
    if (Protokollieren(Level, Instanz) && Instanz.LogfileLevel >= 1) {
      SchreibeLogZeile(Instanz.KommZeileAnzeige, "K", 1, Instanz, Prozedur + kName);
    }
  });
}

void SetzeFehlerZeile(const std::string& Text, double Zeit, std::int16_t Nr, std::int16_t Level,
                      Flag Erzwingen, InstanzDaten& Instanz, const std::string& Prozedur,
                      LanguageSelect* Sprache) {
  constexpr const char* kName = ".SetzeFehlerZeile";
  Trap trap(MGlobal::Melden(Prozedur, kName));
  trap([&] { Instanz.FehlerZeileNummer = Nr; });
  std::string vorsatz;
  // Built by appending: GCC 12 at -O3 takes the insertion in front of a temporary for an
  // overlapping copy and warns (-Wrestrict).
  trap([&] { vorsatz.append("#").append(std::to_string(Nr)).append(": "); });
  SetzeZeile(FehlerZeile(Instanz), Text, Zeit, Erzwingen, vorsatz, Prozedur, kName, Sprache, trap);
  trap([&] {
    if (Protokollieren(Level, Instanz)) {
      SchreibeLogZeile(Instanz.FehlerZeileAnzeige, "E", 0, Instanz, Prozedur + kName);
    }
  });
}

std::string HoleIndexText(const std::string& Index, const std::string& Prozedur,
                          LanguageSelect* Sprache) {
  Trap trap(MGlobal::Melden(Prozedur + ".HoleIndexText"));
  // A failed lookup leaves the result empty.
  std::string ergebnis;
  trap([&] {
    if (Index.find('@') != std::string::npos) {
      ergebnis = Objekt(Sprache).GetText(Index);
    } else {
      ergebnis = Index;
    }
  });
  return ergebnis;
}

}  // namespace quorvel::Ox_Modul
