// Settings file access by the rules of the platform's private-profile functions (the first
// section of a name and the first key in it, missing entries, 16-bit integers, 254
// characters, quotes). One scan of the file's lines finds an entry for reading and writing
// alike; a write changes that one line and replaces the file in one step.
#include "settings/m_service.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/datei.h"
#include "base/fehler.h"
#include "base/objekt.h"
#include "base/text.h"
#include "base/trap.h"
#include "settings/m_global.h"

namespace quorvel::MService {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHoechstZeichen = 254;
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Getrimmt(std::string_view s) {
  const std::size_t anfang = s.find_first_not_of(kBlanks);
  if (anfang == std::string_view::npos) return {};
  const std::size_t ende = s.find_last_not_of(kBlanks);
  return s.substr(anfang, ende - anfang + 1);
}

// A value enclosed in matching single or double quotes loses them.
std::string OhneAnfuehrung(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = s.substr(1, s.size() - 2);
  }
  return std::string(s);
}

// The first `anzahl` characters of a UTF-8 text; a sequence is never split.
std::string HoechstensZeichen(const std::string& s, std::size_t anzahl) {
  return s.substr(0, ZeichenAnfang(s, anzahl));
}

// ---- The file's lines ----

struct Zeile {
  std::string text;
  std::string ende;  // "\r\n", "\n", "\r" or empty for a last line without line end
};

// A line ends with CR LF, LF or a CR alone.
std::vector<Zeile> InZeilen(const std::string& inhalt) {
  std::vector<Zeile> zeilen;
  std::size_t pos = 0;
  while (pos < inhalt.size()) {
    const std::size_t ende = inhalt.find_first_of("\r\n", pos);
    if (ende == std::string::npos) {
      zeilen.push_back({inhalt.substr(pos), ""});
      break;
    }
    const std::size_t laenge = inhalt.compare(ende, 2, "\r\n") == 0 ? 2 : 1;
    zeilen.push_back({inhalt.substr(pos, ende - pos), inhalt.substr(ende, laenge)});
    pos = ende + laenge;
  }
  return zeilen;
}

// The line as the scan sees it: without a byte order mark in front, trimmed.
std::string_view Inhalt(const Zeile& z, bool erste) {
  std::string_view s = z.text;
  if (erste && s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
  return Getrimmt(s);
}

// The name of a section header "[name]", or nothing for another line.
std::optional<std::string_view> Abschnitt(std::string_view s) {
  if (s.empty() || s.front() != '[') return std::nullopt;
  const std::size_t zu = s.find(']');
  if (zu == std::string_view::npos) return std::nullopt;
  return Getrimmt(s.substr(1, zu - 1));
}

// The key of an entry line "key=value", or nothing for a comment, a broken section header or
// another line.
std::optional<std::string_view> Schluessel(std::string_view s) {
  if (s.empty() || s.front() == ';' || s.front() == '#' || s.front() == '[') return std::nullopt;
  const std::size_t gleich = s.find('=');
  if (gleich == std::string_view::npos) return std::nullopt;
  std::string_view key = Getrimmt(s.substr(0, gleich));
  if (key.empty()) return std::nullopt;
  return key;
}

// Where `Entry` of `Section` stands, as the private-profile functions find it: only the first
// section of that name counts (a later one of the same name is never looked at), and in it
// the first line of that key.
struct Fundstelle {
  std::optional<std::size_t> abschnitt;  // the section's header
  std::optional<std::size_t> eintrag;    // the key's first line in the section
  std::size_t letzte = 0;                // the section's last entry, or its header
};

Fundstelle Suche(const std::vector<Zeile>& zeilen, std::string_view Section,
                 std::string_view Entry) {
  Fundstelle f;
  for (std::size_t i = 0; i < zeilen.size(); ++i) {
    const std::string_view s = Inhalt(zeilen[i], i == 0);
    if (std::optional<std::string_view> name = Abschnitt(s)) {
      if (f.abschnitt) break;  // the first section of the name ends here
      if (GleichOhneFall(*name, Section)) f.abschnitt = f.letzte = i;
      continue;
    }
    if (!f.abschnitt) continue;
    if (std::optional<std::string_view> key = Schluessel(s)) {
      f.letzte = i;
      if (!f.eintrag && GleichOhneFall(*key, Entry)) f.eintrag = i;
    }
  }
  return f;
}

// The whole file; empty for a missing file. False when the file exists but cannot be read:
// then it must not be replaced.
bool LiesDatei(const fs::path& datei, std::string& inhalt) {
  std::error_code ec;
  const fs::file_status status = fs::status(datei, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec || !fs::is_regular_file(status)) return false;
  std::ifstream in(datei, std::ios::binary);
  if (!in) return false;
  std::ostringstream puffer;
  puffer << in.rdbuf();
  if (in.bad()) return false;
  inhalt = std::move(puffer).str();
  return true;
}

// An entry's text as the platform reads it: trimmed, matching quotes removed. Nothing when
// the file, the section or the entry is missing; a file that cannot be read, or a name that
// is no file at all (a folder), counts as missing.
std::optional<std::string> LiesEintrag(const std::string& Section, const std::string& Entry,
                                       const std::string& File) {
  std::string inhalt;
  if (!LiesDatei(File, inhalt)) return std::nullopt;
  const std::vector<Zeile> zeilen = InZeilen(inhalt);
  const Fundstelle f = Suche(zeilen, Section, Entry);
  if (!f.eintrag) return std::nullopt;
  const std::string_view s = Inhalt(zeilen[*f.eintrag], *f.eintrag == 0);
  return OhneAnfuehrung(Getrimmt(s.substr(s.find('=') + 1)));
}

// The platform's integer reading: leading blanks skipped, an optional sign, then the leading
// decimal digits (none reads as 0), taken modulo 65536 into 16 bits.
std::int16_t AlsGanzzahl(std::string_view text) {
  std::size_t i = text.find_first_not_of(kBlanks);
  if (i == std::string_view::npos) return 0;
  bool negativ = false;
  if (text[i] == '+' || text[i] == '-') negativ = text[i++] == '-';
  std::uint16_t wert = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    wert = static_cast<std::uint16_t>(wert * 10u + static_cast<unsigned>(text[i] - '0'));
  }
  if (negativ) wert = static_cast<std::uint16_t>(0u - wert);
  return static_cast<std::int16_t>(wert);
}

std::string NichtGefunden(const std::string& File, const std::string& Section,
                          const std::string& Entry) {
  return "File '" + File + "' or Section [" + Section + "] or Entry '" + Entry + "' not found";
}

void ZeigeMeldung(MessageBox* box, const std::string& text) { Objekt(box).Show(text, kTitel); }

// The text SaveIni writes for a value; nothing for a type the file cannot hold.
std::optional<std::string> EintragsText(const Wert& Value) {
  switch (Value.typ()) {
    case Wert::Typ::Integer:
    case Wert::Typ::Long:
    case Wert::Typ::Double:
    case Wert::Typ::Text:
      return Value.AlsText();
    case Wert::Typ::Flag:
      return Value.AlsFlag() ? "true" : "false";
    case Wert::Typ::Leer:
    case Wert::Typ::Feld:
      break;
  }
  return std::nullopt;
}

// ---- Writing: one line of the file changes, every other stays as it was. ----

// The file's text with `Entry` of `Section` set to `text`: the entry that a read finds is
// the one replaced; a new key goes after the last entry of the first section of the name, a
// new section at the end of the file.
std::string MitEintrag(const std::string& inhalt, const std::string& Section,
                       const std::string& Entry, const std::string& text) {
  std::vector<Zeile> zeilen = InZeilen(inhalt);
  const std::string eol =
      zeilen.empty() || zeilen.front().ende.empty() ? std::string("\r\n") : zeilen.front().ende;
  const Fundstelle f = Suche(zeilen, Section, Entry);
  if (f.eintrag) {
    std::string& z = zeilen[*f.eintrag].text;
    const std::size_t wert = z.find_first_not_of(kBlanks, z.find('=') + 1);
    z = z.substr(0, wert == std::string::npos ? z.size() : wert) + text;
  } else {
    // Insert after the section's last entry (or its header), or append a new section.
    const std::size_t nach = f.abschnitt ? f.letzte + 1 : zeilen.size();
    if (nach > 0 && zeilen[nach - 1].ende.empty()) zeilen[nach - 1].ende = eol;
    std::vector<Zeile> neu;
    if (!f.abschnitt) neu.push_back({"[" + Section + "]", eol});
    neu.push_back({Entry + "=" + text, eol});
    zeilen.insert(zeilen.begin() + static_cast<std::ptrdiff_t>(nach), neu.begin(), neu.end());
  }
  std::string aus;
  for (const Zeile& z : zeilen) aus += z.text + z.ende;
  return aus;
}

// Writes the new text under the file's temporary name and renames it over `datei`, so the
// file is either the old one or the new one, never torn. False when that did not succeed;
// the temporary file is then gone again.
bool ErsetzeDatei(const fs::path& datei, const std::string& inhalt) {
  Ersatzdatei neu(datei);
  return neu.Schreibe(inhalt) && neu.Ersetze();
}

// The platform's write: re-reads the file, so that entries written meanwhile by another
// instance stay, and changes the one entry.
bool SchreibeEintrag(const std::string& Section, const std::string& Entry, const std::string& text,
                     const std::string& File) {
  std::string inhalt;
  if (!LiesDatei(File, inhalt)) return false;
  return ErsetzeDatei(File, MitEintrag(inhalt, Section, Entry, text));
}

}  // namespace

std::int16_t LoadIniInteger(std::string Section, std::string Entry, std::string File,
                            bool ShowError, MessageBox* box) {
  Trap trap(MGlobal::Melden("LoadIniInteger"));
  std::int16_t ergebnis = 0;
  // An entry with an empty value reads as missing, as the platform's reading gives it.
  trap([&] {
    const std::optional<std::string> text = LiesEintrag(Section, Entry, File);
    ergebnis = text && !text->empty() ? AlsGanzzahl(*text) : std::int16_t{-1};
  });
  trap([&] {
    if (ergebnis == -1 && ShowError) ZeigeMeldung(box, NichtGefunden(File, Section, Entry));
  });
  return ergebnis;
}

std::string LoadIniString(std::string Section, std::string Entry, std::string File, bool ShowError,
                          MessageBox* box) {
  Trap trap(MGlobal::Melden("LoadIniString"));
  std::string ergebnis;
  trap([&] {
    const std::optional<std::string> text = LiesEintrag(Section, Entry, File);
    if (text) ergebnis = HoechstensZeichen(*text, kHoechstZeichen);
  });
  trap([&] {
    if (ergebnis.empty() && ShowError) ZeigeMeldung(box, NichtGefunden(File, Section, Entry));
  });
  return ergebnis;
}

Wert SaveIni(Wert Value, std::string Section, std::string Entry, std::string File,
             MessageBox* box) {
  Trap trap(MGlobal::Melden("SaveIni"));
  std::int16_t ergebnis = 0;
  std::optional<std::string> text;
  bool typ_geprueft = false;
  trap([&] {
    text = EintragsText(Value);
    typ_geprueft = true;
  });
  // A type the file cannot hold: the message, and nothing is written.
  trap([&] {
    if (typ_geprueft && !text) ZeigeMeldung(box, "Ini Save:  wrong data type");
  });
  trap([&] {
    if (text) text = std::string(Getrimmt(*text));
  });
  trap([&] {
    if (text) ergebnis = SchreibeEintrag(Section, Entry, *text, File) ? 1 : 0;
  });
  return Wert::Integer(ergebnis);
}

}  // namespace quorvel::MService
