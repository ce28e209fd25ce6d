// Settings file access by the rules of the platform's private-profile functions (the first
// section of a name and the first key in it, missing entries, 16-bit integers, 254
// characters, quotes). One scan of the file's lines finds an entry for reading and writing
// alike; a write changes that one line and replaces the file in one step.
#include "settings/m_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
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
std::string_view Inhalt(std::string_view s, bool erste) {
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
    const std::string_view s = Inhalt(zeilen[i].text, i == 0);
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

// The whole file; empty for a missing file. False when the file exists but cannot be read
// (a folder, a FIFO or a device is no settings file, and a link in a folder others may
// write is not followed): then it must not be replaced either. `status` is the state of the
// file read, all zero for a missing one.
bool LiesDatei(const fs::path& datei, std::string& inhalt, struct stat& status) {
  status = {};
  if (LiesGanz(datei, inhalt, status)) return true;
  return errno == ENOENT;
}

// ---- Reading, once per version of the file ----

// What a read finds in one version of the file: the first section of each name (names with
// their ASCII letters as capitals, as sections and keys compare) and in it the first line
// of each key, with the entry's text as it reads. A file of 100 MB of comments keeps
// nothing of them.
struct Eintraege {
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> abschnitte;
};

Eintraege Verzeichnis(const std::string& inhalt) {
  Eintraege e;
  std::unordered_map<std::string, std::string>* abschnitt = nullptr;
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < inhalt.size(); ++i) {
    const std::size_t ende = inhalt.find_first_of("\r\n", pos);
    const std::size_t bis = ende == std::string::npos ? inhalt.size() : ende;
    const std::string_view s = Inhalt(std::string_view(inhalt).substr(pos, bis - pos), i == 0);
    pos = ende == std::string::npos ? inhalt.size()
                                    : ende + (inhalt.compare(ende, 2, "\r\n") == 0 ? 2 : 1);
    if (std::optional<std::string_view> name = Abschnitt(s)) {
      // A later section of a name already seen is never looked at.
      auto [it, neu] = e.abschnitte.try_emplace(GrossAscii(*name));
      abschnitt = neu ? &it->second : nullptr;
      continue;
    }
    if (abschnitt == nullptr) continue;
    if (std::optional<std::string_view> key = Schluessel(s)) {
      abschnitt->try_emplace(GrossAscii(*key), OhneAnfuehrung(Getrimmt(s.substr(s.find('=') + 1))));
    }
  }
  return e;
}

// One version of a file: the same file (device and inode), size, modification and change
// time. The change time is set by the kernel on every change and cannot be set back.
struct Fassung {
  dev_t geraet = 0;
  ino_t inode = 0;
  off_t groesse = 0;
  timespec geaendert{};
  timespec status_geaendert{};

  explicit Fassung(const struct stat& st)
      : geraet(st.st_dev),
        inode(st.st_ino),
        groesse(st.st_size),
        geaendert(st.st_mtim),
        status_geaendert(st.st_ctim) {}
  bool operator==(const Fassung& o) const {
    return geraet == o.geraet && inode == o.inode && groesse == o.groesse &&
           Gleich(geaendert, o.geaendert) && Gleich(status_geaendert, o.status_geaendert);
  }
  static bool Gleich(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

// A file's time stamps come in steps of a clock tick (on some filesystems two seconds): a
// change in the same step as the read, of the same size, would leave every key the same.
// So a version read within this time of its last change is read again next time.
constexpr std::int64_t kZeitstufeNs = 2'000'000'000;

std::int64_t Ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The entries of the files read so far, each with the version it was read from. A file is
// read again when its version on disk differs; every read still opens the file and looks at
// it, so a FIFO put there meanwhile is never read.
class Zwischenspeicher {
 public:
  // The entries of `datei`'s current version; nothing when the file is missing or cannot
  // be read.
  std::shared_ptr<const Eintraege> Lies(const std::string& datei) {
    timespec jetzt{};
    ::clock_gettime(CLOCK_REALTIME, &jetzt);
    std::string inhalt;
    struct stat status {};
    {
      const int fd = OeffneDatei(datei, O_RDONLY, status);
      if (fd < 0) return nullptr;
      ::close(fd);
    }
    {
      const std::lock_guard<std::mutex> sperre(mutex_);
      const auto it = dateien_.find(datei);
      if (it != dateien_.end() && it->second.fassung == Fassung(status))
        return it->second.eintraege;
    }
    if (!LiesDatei(datei, inhalt, status) || status.st_ino == 0) return nullptr;
    auto eintraege = std::make_shared<const Eintraege>(Verzeichnis(inhalt));
    const std::lock_guard<std::mutex> sperre(mutex_);
    if (Ns(jetzt) - Ns(status.st_ctim) < kZeitstufeNs) {
      dateien_.erase(datei);
    } else {
      if (dateien_.size() >= kHoechstDateien) dateien_.clear();
      dateien_.insert_or_assign(datei, Stand{Fassung(status), eintraege});
    }
    return eintraege;
  }

  // After a write of ours: the next read reads the file again.
  void Vergiss(const std::string& datei) {
    const std::lock_guard<std::mutex> sperre(mutex_);
    dateien_.erase(datei);
  }

 private:
  static constexpr std::size_t kHoechstDateien = 16;
  struct Stand {
    Fassung fassung;
    std::shared_ptr<const Eintraege> eintraege;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Stand> dateien_;
};

Zwischenspeicher& Gelesen() {
  static Zwischenspeicher speicher;
  return speicher;
}

// An entry's text as the platform reads it: trimmed, matching quotes removed. Nothing when
// the file, the section or the entry is missing; a file that cannot be read, or a name that
// is no regular file (a folder, a FIFO), counts as missing.
std::optional<std::string> LiesEintrag(const std::string& Section, const std::string& Entry,
                                       const std::string& File) {
  const std::shared_ptr<const Eintraege> e = Gelesen().Lies(File);
  if (!e) return std::nullopt;
  const auto abschnitt = e->abschnitte.find(GrossAscii(Section));
  if (abschnitt == e->abschnitte.end()) return std::nullopt;
  const auto eintrag = abschnitt->second.find(GrossAscii(Entry));
  if (eintrag == abschnitt->second.end()) return std::nullopt;
  return eintrag->second;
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
  struct stat status {};
  if (!LiesDatei(File, inhalt, status)) return false;
  Gelesen().Vergiss(File);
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
