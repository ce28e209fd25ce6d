// The instance's log file: the line writer, the cut at the size limit, countdown texts.
#include "display/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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

void Schreiben(Ersatzdatei& datei, std::string_view text) {
  if (!datei.Schreibe(text)) Raise(kFehlerDateiZugriff);
}

// The log opened for appending: every write lands at the file's end, whoever else writes.
// Only a regular file is opened, never waited on (a FIFO under the log's name would hold the
// open for good), and a link only where nobody else can have planted it. `vorher` holds the
// file's state at the open, before the line.
int ZumAnhaengen(const std::string& name, struct stat& vorher) {
  const int fd = OeffneDatei(name, O_WRONLY | O_APPEND | O_CREAT, vorher);
  if (fd < 0) Raise(kFehlerDateiZugriff);
  return fd;
}

// Appends the line with one write, so that it stands whole after the last line, and returns
// the file's size after it, from the size at the open. A write that falls short (a full
// disk, a size limit) is taken back: the file is cut to its size before, and the next line
// starts on a line of its own.
std::int64_t HaengeAn(int fd, const struct stat& vorher, const std::string& zeile) {
  if (fd < 0) Raise(kFehlerDateiZugriff);
  ssize_t n = 0;
  do {
    n = ::write(fd, zeile.data(), zeile.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(zeile.size())) {
    return static_cast<std::int64_t>(vorher.st_size) + static_cast<std::int64_t>(n);
  }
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

// The cut's reads and writes go in blocks of this size.
constexpr std::size_t kBlock = 64 * 1024;
// At most this many further cuts after a line that added more than one cut takes.
constexpr int kWeitereSchnitte = 64;

// The log, read block by block from a position on; closed with the object.
class Quelle {
 public:
  explicit Quelle(const std::string& name) : fd_(OeffneDatei(name, O_RDONLY, status_)) {
    if (fd_ < 0) Raise(kFehlerDateiZugriff);
  }
  Quelle(const Quelle&) = delete;
  Quelle& operator=(const Quelle&) = delete;
  ~Quelle() { ::close(fd_); }

  // Reads from byte `n` on (the first byte is 1).
  void AbByte(std::int64_t n) {
    const off_t pos = n > 1 ? static_cast<off_t>(n - 1) : 0;
    if (::lseek(fd_, pos, SEEK_SET) != pos) Raise(kFehlerDateiZugriff);
  }

  // The next block; empty at the end of the file.
  std::string_view Block() {
    ssize_t n = 0;
    do {
      n = ::read(fd_, puffer_.get(), kBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) Raise(kFehlerDateiZugriff);
    return {puffer_.get(), static_cast<std::size_t>(n)};
  }

 private:
  struct stat status_ {};
  int fd_;
  std::unique_ptr<char[]> puffer_{new char[kBlock]};
};

// Copies the lines of the blocks it is given to the temporary file byte for byte, except that
// a line ending in LF alone, and a last line without any line end, get CR LF, as the writer
// ends its lines. A CR before the LF counts once: "a\r\r\n" stays as it is.
class Zeilenkopie {
 public:
  explicit Zeilenkopie(Ersatzdatei& aus) : aus_(aus) {}

  void Block(std::string_view block) {
    std::size_t anfang = 0;  // the first byte not yet handed to the file
    for (std::size_t lf = NacktesLf(block, 0); lf != std::string_view::npos;
         lf = NacktesLf(block, lf + 1)) {
      Schreiben(aus_, block.substr(anfang, lf - anfang));
      Schreiben(aus_, kZeilenende);
      anfang = lf + 1;
    }
    Schreiben(aus_, block.substr(anfang));
    if (!block.empty()) letztes_ = block.back();
  }

  // At the end of the file: a last line without line end gets one.
  void Ende() {
    if (letztes_ == '\n') return;
    Schreiben(aus_, letztes_ == '\r' ? "\n" : kZeilenende);
  }

 private:
  // The first LF at or after `von` without a CR before it; npos when there is none. Sixteen
  // bytes at a time are compared with LF and, one byte earlier, with CR: lines that already
  // end with CR LF, nearly all of a log, cost no more than the comparison.
  std::size_t NacktesLf(std::string_view b, std::size_t von) const {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    std::size_t i = von;
    if (i == 0 && !b.empty()) {
      if (b[0] == '\n' && letztes_ != '\r') return 0;
      i = 1;
    }
    for (; i + 16 <= b.size(); i += 16) {
      Bytes jetzt;
      Bytes davor;
      std::memcpy(&jetzt, b.data() + i, 16);
      std::memcpy(&davor, b.data() + i - 1, 16);
      const auto nackt = (jetzt == '\n') & (davor != '\r');
      std::uint64_t teile[2];
      std::memcpy(teile, &nackt, 16);
      if ((teile[0] | teile[1]) != 0) break;
    }
    for (; i < b.size(); ++i) {
      if (b[i] == '\n' && b[i - 1] != '\r') return i;
    }
    return std::string_view::npos;
  }

  Ersatzdatei& aus_;
  char letztes_ = '\n';  // the last byte copied; the copy starts after a line end
};

// Two digits at least, as the format "00" gives them.
std::string Zweistellig(int wert) {
  std::string ziffern = std::to_string(wert < 0 ? -wert : wert);
  if (ziffern.size() < 2) ziffern.insert(ziffern.begin(), '0');
  if (wert < 0) ziffern.insert(ziffern.begin(), '-');
  return ziffern;
}

// After a line has been appended: the cut, when the log is now over its limit. `laenge` is
// the log's size after the append (none when the append failed: it is then asked by name),
// `geschrieben` the line's size.
void NachDemAnhaengen(InstanzDaten& Instanz, std::optional<std::int64_t> laenge,
                      std::int64_t geschrieben) {
  if (!laenge) laenge = static_cast<std::int64_t>(fs::file_size(Instanz.LogfileName));
  const std::int64_t grenze = std::int64_t{Instanz.LogfileSize} * 1024;
  if (*laenge <= grenze) return;
  KuerzeLogDatei(Instanz, Instanz.LogfileName);
  // One cut takes a tenth of the limit, which is more than a line adds. A line longer than
  // that, or one with line breaks of its own (each copied with a CR LF), can add more: then
  // the cut runs again until the file is no longer than before the line or than its limit
  // and the line, so that it never grows without bound. A file over a lowered limit still
  // shrinks a tenth of the limit per line.
  const std::int64_t vorher = *laenge - geschrieben;
  std::int64_t zuletzt = *laenge;
  for (int i = 0; i < kWeitereSchnitte; ++i) {
    const auto jetzt = static_cast<std::int64_t>(fs::file_size(Instanz.LogfileName));
    // A cut that changed nothing (a failed one) is not tried again for this line.
    if (jetzt <= grenze + geschrieben || jetzt <= vorher || jetzt == zuletzt) return;
    zuletzt = jetzt;
    KuerzeLogDatei(Instanz, Instanz.LogfileName);
  }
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
  // One open, append and close per line, so a viewer can read the file meanwhile. The size
  // for the limit comes from the open file; only when the append failed is it asked by name.
  int datei = -1;
  struct stat vorher {};
  std::optional<std::int64_t> laenge;
  std::int64_t geschrieben = 0;
  trap([&] { datei = ZumAnhaengen(Instanz.LogfileName, vorher); });
  trap([&] {
    const double jetzt = JetztDatum(Instanz);
    std::string zeile;
    zeile.reserve(Art.size() + text.size() + 32);
    zeile.append(Art).append("; ").append(LogDatumText(jetzt)).append("; ");
    zeile.append(ZeitText(jetzt)).append("; ").append(text).append(kZeilenende);
    laenge = HaengeAn(datei, vorher, zeile);
    if (laenge) geschrieben = static_cast<std::int64_t>(zeile.size());
  });
  trap([&] { Schliessen(datei); });
  trap([&] { NachDemAnhaengen(Instanz, laenge, geschrieben); });
}

void SchreibeLogZeilen(const std::vector<std::string>& Texte, const std::string& Art,
                       std::int16_t Level, InstanzDaten& Instanz, const std::string& /*Prozedur*/) {
  // As SchreibeLogZeile for each text in turn, with one open, append and close for the lines
  // up to the first that takes the log over its limit: after that one the cut runs, as it
  // runs after that line alone, and the lines after it go on in an append of their own. The
  // log then holds what the lines written one by one leave, byte for byte.
  Trap trap(Ignorieren());
  trap([&] {
    if (GleichOhneFall(Art, "E")) Objekt(Instanz.CommandLogFile).SetBackColor(kRot);
  });
  if (Instanz.LogfileLevel < Level || Texte.empty()) return;

  std::vector<std::string> zeilen;
  zeilen.reserve(Texte.size());
  for (const std::string& Text : Texte) {
    std::string text = Text;
    trap([&] { text = OhneFuehrendeZeit(Text); });
    std::string& zeile = zeilen.emplace_back();
    trap([&] {
      const double jetzt = JetztDatum(Instanz);
      zeile.reserve(Art.size() + text.size() + 32);
      zeile.append(Art).append("; ").append(LogDatumText(jetzt)).append("; ");
      zeile.append(ZeitText(jetzt)).append("; ").append(text).append(kZeilenende);
    });
  }
  for (std::size_t von = 0; von < zeilen.size();) {
    int datei = -1;
    std::optional<std::int64_t> laenge;
    std::int64_t geschrieben = 0;
    std::size_t bis = zeilen.size();  // a log that cannot be opened loses every line
    struct stat vorher {};
    trap([&] { datei = ZumAnhaengen(Instanz.LogfileName, vorher); });
    trap([&] {
      if (datei < 0) Raise(kFehlerDateiZugriff);
      const std::int64_t grenze = std::int64_t{Instanz.LogfileSize} * 1024;
      std::int64_t groesse = vorher.st_size;
      std::string block;
      bis = von;
      do {
        block += zeilen[bis];
        groesse += static_cast<std::int64_t>(zeilen[bis].size());
        ++bis;
      } while (bis < zeilen.size() && groesse <= grenze);
      laenge = HaengeAn(datei, vorher, block);
      if (laenge) geschrieben = static_cast<std::int64_t>(zeilen[bis - 1].size());
    });
    trap([&] { Schliessen(datei); });
    trap([&] { NachDemAnhaengen(Instanz, laenge, geschrieben); });
    von = bis;
  }
}

void KuerzeLogDatei(InstanzDaten& Instanz, const std::string& Datei) {
  // The shortened copy goes to the log's temporary file, which replaces the log in one step,
  // and only when it is complete; any failed step leaves the log as it was. The rest of the
  // log moves in blocks, never line by line.
  bool fehlgeschlagen = false;
  Trap trap(Vermerken(fehlgeschlagen));
  auto schritt = [&](auto&& statement) {
    if (!fehlgeschlagen) trap(statement);
  };

  std::optional<Quelle> ein;
  std::optional<Ersatzdatei> aus;  // an unfinished temporary file goes with it
  schritt([&] { ein.emplace(Datei); });
  schritt([&] {
    aus.emplace(Datei);
    if (!aus->Offen()) Raise(kFehlerDateiZugriff);
  });
  std::int64_t n = 0;
  schritt([&] { n = std::llround(Instanz.LogfileSize * 1024.0 * 0.1); });
  schritt([&] { ein->AbByte(n); });
  // The line that holds byte n goes, through its line end; with no line end after byte n
  // nothing of the log stays.
  std::string_view rest;
  bool gefunden = false;
  schritt([&] {
    for (std::string_view block = ein->Block(); !block.empty(); block = ein->Block()) {
      const std::size_t lf = block.find('\n');
      if (lf != std::string_view::npos) {
        rest = block.substr(lf + 1);
        gefunden = true;
        return;
      }
    }
  });
  schritt([&] {
    const double jetzt = JetztDatum(Instanz);
    Schreiben(*aus, "T; " + KurzDatumText(jetzt) + "; " + LangZeitText(jetzt) +
                        "; File size reduced" + kZeilenende);
  });
  schritt([&] {
    if (!gefunden) return;
    Zeilenkopie kopie(*aus);
    kopie.Block(rest);  // the rest of the block that held the line end
    for (std::string_view block = ein->Block(); !block.empty(); block = ein->Block()) {
      kopie.Block(block);
    }
    kopie.Ende();
  });
  trap([&] { ein.reset(); });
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
