// The instance's log file: the line writer, the cut at the size limit, countdown texts.
#include "display/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/datei.h"
#include "base/fehler.h"
#include "base/objekt.h"
#include "base/ole_time.h"
#include "base/text.h"
#include "base/trap.h"
#include "settings/m_global.h"

namespace quorvel::Ox_Modul {
namespace {

namespace fs = std::filesystem;

constexpr const char* kZeilenende = "\r\n";

// A text whose third and sixth characters are ":" (a time of day "hh:mm:ss " in front) loses
// its first nine characters: the line's own time field replaces them. Characters, not bytes,
// are counted, so a letter beyond ASCII in the head neither hides nor fakes the markers.
std::string OhneFuehrendeZeit(const std::string& Text) {
  auto ist_doppelpunkt = [&](std::size_t n) {
    const std::size_t pos = ZeichenAnfang(Text, n);
    return pos < Text.size() && Text[pos] == ':';
  };
  if (!ist_doppelpunkt(2) || !ist_doppelpunkt(5)) return Text;
  return Text.substr(ZeichenAnfang(Text, 9));
}

void Schreiben(Ersatzdatei& datei, const std::string& text) {
  if (!datei.Schreibe(text)) Raise(kFehlerDateiZugriff);
}

// The log opened for appending: every write lands at the file's end, whoever else writes.
int ZumAnhaengen(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Raise(kFehlerDateiZugriff);
  return fd;
}

// Appends the line with one write, so that it stands whole after the last line. A write that
// falls short (a full disk, a size limit) is taken back: the file is cut to its size before,
// and the next line starts on a line of its own.
void HaengeAn(int fd, const std::string& zeile) {
  if (fd < 0) Raise(kFehlerDateiZugriff);
  struct stat vorher {};
  if (::fstat(fd, &vorher) != 0) Raise(kFehlerDateiZugriff);
  ssize_t n = 0;
  do {
    n = ::write(fd, zeile.data(), zeile.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(zeile.size())) return;
  // Should the truncation fail as well, the fragment stays: there is nothing more to try.
  [[maybe_unused]] const int rc = ::ftruncate(fd, vorher.st_size);
  Raise(kFehlerDateiZugriff);
}

void Schliessen(int& fd) {
  if (fd < 0) Raise(kFehlerDateiZugriff);
  const int rc = ::close(fd);
  fd = -1;
  if (rc != 0) Raise(kFehlerDateiZugriff);
}

// Sets the read position to byte `n` (the first byte is 1) and discards the rest of that line.
void AbByte(std::ifstream& datei, std::int64_t n) {
  if (!datei.is_open()) Raise(kFehlerDateiZugriff);
  datei.seekg(n > 1 ? n - 1 : 0);
  if (!datei) Raise(kFehlerDateiZugriff);
  std::string rest;
  std::getline(datei, rest);
  if (datei.bad()) Raise(kFehlerDateiZugriff);
}

// The next line without its line end; false at the end of the file.
bool NaechsteZeile(std::ifstream& datei, std::string& zeile) {
  if (!datei.is_open() || datei.bad()) Raise(kFehlerDateiZugriff);
  if (!std::getline(datei, zeile)) {
    if (datei.bad()) Raise(kFehlerDateiZugriff);
    return false;
  }
  if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
  return true;
}

// Two digits at least, as the format "00" gives them.
std::string Zweistellig(int wert) {
  std::string ziffern = std::to_string(wert < 0 ? -wert : wert);
  if (ziffern.size() < 2) ziffern.insert(ziffern.begin(), '0');
  if (wert < 0) ziffern.insert(ziffern.begin(), '-');
  return ziffern;
}

}  // namespace

void SchreibeLogZeile(const std::string& Text, const std::string& Art, std::int16_t Level,
                      InstanzDaten& Instanz, const std::string& /*Prozedur*/) {
  // Every step may fail on its own: the line is then lost, silently.
  Trap trap(Ignorieren());
  // The error mark comes before the level test: every error line marks the button.
  trap([&] {
    if (GleichOhneFall(Art, "E")) Objekt(Instanz.CommandLogFile).SetBackColor(kRot);
  });
  if (Instanz.LogfileLevel < Level) return;

  std::string text = Text;
  trap([&] { text = OhneFuehrendeZeit(Text); });
  // One open, append and close per line, so a viewer can read the file meanwhile.
  int datei = -1;
  trap([&] { datei = ZumAnhaengen(Instanz.LogfileName); });
  trap([&] {
    const double jetzt = JetztDatum(Instanz);
    HaengeAn(datei,
             Art + "; " + LogDatumText(jetzt) + "; " + ZeitText(jetzt) + "; " + text + kZeilenende);
  });
  trap([&] { Schliessen(datei); });
  trap([&] {
    const auto laenge = static_cast<std::int64_t>(fs::file_size(Instanz.LogfileName));
    if (laenge > std::int64_t{Instanz.LogfileSize} * 1024) {
      KuerzeLogDatei(Instanz, Instanz.LogfileName);
    }
  });
}

void KuerzeLogDatei(InstanzDaten& Instanz, const std::string& Datei) {
  // The shortened copy goes to the log's temporary file, which replaces the log in one step,
  // and only when it is complete; any failed step leaves the log as it was.
  bool fehlgeschlagen = false;
  Trap trap(Vermerken(fehlgeschlagen));
  auto schritt = [&](auto&& statement) {
    if (!fehlgeschlagen) trap(statement);
  };

  std::ifstream ein;
  std::optional<Ersatzdatei> aus;  // an unfinished temporary file goes with it
  schritt([&] {
    ein.open(Datei, std::ios::binary);
    if (!ein) Raise(kFehlerDateiZugriff);
  });
  schritt([&] {
    aus.emplace(Datei);
    if (!aus->Offen()) Raise(kFehlerDateiZugriff);
  });
  std::int64_t n = 0;
  schritt([&] { n = std::llround(Instanz.LogfileSize * 1024.0 * 0.1); });
  schritt([&] { AbByte(ein, n); });
  schritt([&] {
    const double jetzt = JetztDatum(Instanz);
    Schreiben(*aus, "T; " + KurzDatumText(jetzt) + "; " + LangZeitText(jetzt) +
                        "; File size reduced" + kZeilenende);
  });

  // The copy loop has a trap of its own: after the first failed read no line is written.
  bool lesefehler = false;
  Trap lesen(Vermerken(lesefehler));
  std::string zeile;
  bool weiter = !fehlgeschlagen;
  while (weiter && !fehlgeschlagen) {
    lesen([&] { weiter = NaechsteZeile(ein, zeile); });
    if (lesefehler) break;
    if (weiter) schritt([&] { Schreiben(*aus, zeile + kZeilenende); });
  }
  if (lesefehler) fehlgeschlagen = true;

  trap([&] { ein.close(); });
  schritt([&] {
    if (!aus->Ersetze()) Raise(kFehlerDateiZugriff);
  });
}

std::string ZeitString(double Sekunden, const std::string& Prozedur) {
  Trap trap(MGlobal::Melden(Prozedur + ".ZeitString"));
  std::int16_t minuten = 0;
  std::int16_t sekunden = 0;
  std::string ergebnis;
  trap([&] { minuten = Wert::Double(std::floor(Sekunden / 60)).AlsInteger(); });
  trap([&] { sekunden = Wert::Double(std::floor(Sekunden - minuten * 60.0)).AlsInteger(); });
  trap([&] { ergebnis = Zweistellig(minuten) + ":" + Zweistellig(sekunden); });
  return ergebnis;
}

}  // namespace quorvel::Ox_Modul
