#include "options.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace quorvel::station {

namespace {

bool Zahl16(const std::string& text, std::int16_t& wert) {
  const char* ende = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), ende, wert);
  return ec == std::errc() && p == ende && !text.empty();
}

// Seconds as digits with an optional decimal fraction ("5", "2.5", ".5", "3."), from 0 to a
// week. Signs, exponents, blanks and the hexadecimal and infinite forms are refused: none of
// them is needed, and an exponent makes it easy to name a wait that overflows a timer.
bool Sekunden(const std::string& text, double& wert) {
  std::size_t ziffern = 0, punkte = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++ziffern;
    } else if (c == '.') {
      ++punkte;
    } else {
      return false;
    }
  }
  if (ziffern == 0 || punkte > 1) return false;
  const char* ende = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), ende, wert, std::chars_format::fixed);
  return ec == std::errc() && p == ende && wert >= 0 && wert <= kLaengsteWartezeit;
}

// The next character of `text` from byte `i` on (which it passes); false for bytes that are
// not UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF).
bool NaechstesZeichen(const std::string& text, std::size_t& i, char32_t& zeichen) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t laenge = 0;
  char32_t kleinster = 0;
  if (b < 0x80) {
    zeichen = b;
    ++i;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    laenge = 2, zeichen = b & 0x1F, kleinster = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    laenge = 3, zeichen = b & 0x0F, kleinster = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    laenge = 4, zeichen = b & 0x07, kleinster = 0x10000;
  } else {
    return false;
  }
  if (i + laenge > text.size()) return false;
  for (std::size_t k = 1; k < laenge; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    zeichen = (zeichen << 6) | (byte(i + k) & 0x3F);
  }
  if (zeichen < kleinster || zeichen > 0x10FFFF || (zeichen >= 0xD800 && zeichen <= 0xDFFF)) {
    return false;
  }
  i += laenge;
  return true;
}

// C0 controls, DEL and the C1 controls.
bool IstSteuerzeichen(char32_t zeichen) {
  return zeichen < 0x20 || (zeichen >= 0x7F && zeichen <= 0x9F);
}

std::string Hex(unsigned wert, int stellen) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", stellen, wert);
  return text;
}

// The text as a message may show it: control characters and bytes that are not UTF-8 become
// escapes (\n, \t, \r, \xNN, \u0085), so a refusal cannot split or garble the line it is on.
std::string Sichtbar(const std::string& text) {
  std::string sichtbar;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t ab = i;
    char32_t z = 0;
    if (!NaechstesZeichen(text, i, z)) {
      sichtbar += "\\x" + Hex(static_cast<unsigned char>(text[i++]), 2);
    } else if (z == '\n') {
      sichtbar += "\\n";
    } else if (z == '\t') {
      sichtbar += "\\t";
    } else if (z == '\r') {
      sichtbar += "\\r";
    } else if (IstSteuerzeichen(z)) {
      sichtbar += (z < 0x80 ? "\\x" + Hex(z, 2) : "\\u" + Hex(z, 4));
    } else {
      sichtbar.append(text, ab, i - ab);
    }
  }
  return sichtbar;
}

// Why the component cannot live with the designation, or empty when it can: the designation
// goes into the log file's name and every status line, so it must be UTF-8 without control
// characters, and not empty or long. Letters of any script, blanks and punctuation are fine.
std::string BezeichnungFehler(const std::string& mb) {
  if (mb.empty()) return "the designation is empty";
  std::size_t zeichen = 0;
  for (std::size_t i = 0; i < mb.size(); ++zeichen) {
    char32_t z = 0;
    if (!NaechstesZeichen(mb, i, z)) return "the designation is not valid UTF-8";
    if (IstSteuerzeichen(z)) return "the designation holds the control character U+" + Hex(z, 4);
  }
  if (zeichen > kLaengsteBezeichnung) {
    return "the designation has " + std::to_string(zeichen) + " characters, at most " +
           std::to_string(kLaengsteBezeichnung) + " are allowed";
  }
  return "";
}

std::vector<std::string> Teile(const std::string& text, char trenner) {
  std::vector<std::string> teile;
  std::string teil;
  std::istringstream in(text);
  while (std::getline(in, teil, trenner)) teile.push_back(teil);
  if (!text.empty() && text.back() == trenner) teile.push_back("");
  return teile;
}

bool LeseStation(const std::string& text, StationArg& s) {
  const std::vector<std::string> t = Teile(text, ':');
  // The designation may itself hold no colon.
  return t.size() == 3 && Zahl16(t[0], s.nummer) && Zahl16(t[1], s.maschine) &&
         ((s.mb = t[2]), true);
}

// FROM or FROM-UNTIL: when the fault begins and, if it is given, ends.
bool LeseFenster(const std::string& text, FaultArg& f) {
  const std::size_t strich = text.find('-');
  if (strich == std::string::npos) return Sekunden(text, f.nach);
  double bis = 0;
  if (!Sekunden(text.substr(0, strich), f.nach) || !Sekunden(text.substr(strich + 1), bis)) {
    return false;
  }
  f.bis = bis;
  return true;
}

bool LeseStoerung(const std::string& text, FaultArg& f) {
  const std::vector<std::string> t = Teile(text, ':');
  if (t.size() < 2 || t.size() > 3) return false;
  std::int16_t n = 0;
  if (!Zahl16(t[0], n) || n < 1) return false;
  f.station = n;
  f.angabe = text;
  if (t[1] == "outage") {
    f.art = Stoerung::Ausfall;
  } else if (t[1] == "status52") {
    f.art = Stoerung::Status52;
  } else if (t[1] == "write") {
    f.art = Stoerung::Schreibfehler;
  } else if (t[1] == "serverwrite") {
    f.art = Stoerung::ServerSchreibfehler;
  } else {
    return false;
  }
  return t.size() == 2 || LeseFenster(t[2], f);
}

// Whether the two faults would be on at the same time for one station and kind: a fault
// without an end lasts to the end of the run.
bool Ueberlappen(const FaultArg& a, const FaultArg& b) {
  if (a.station != b.station || a.art != b.art) return false;
  const bool a_vor_b = a.bis && *a.bis <= b.nach;
  const bool b_vor_a = b.bis && *b.bis <= a.nach;
  return !a_vor_b && !b_vor_a;
}

std::string Sekundentext(double sekunden) {
  std::ostringstream text;
  text << sekunden;
  return text.str();
}

}  // namespace

std::string Usage() {
  return "usage: quorvel-station [--dir DIR] [--station NUMMER:MASCHINE:MB]...\n"
         "                       [--languages DIR] [--language CODE] [--viewer \"PROGRAM "
         "ARG...\"]\n"
         "                       [--fault STATION:KIND[:FROM[-UNTIL]]]... [--headless]\n"
         "                       [--screenshot FILE] [--after SECONDS]\n"
         "  --dir DIR        component folder: OX_Quorvel.ini and the default log folder\n"
         "                   (default: the folder of the executable)\n"
         "  --station N:M:MB one panel per option (default 1:1:M7 and 2:1:M7)\n"
         "  --languages DIR  language tables *.ini (default: languages/ beside the executable)\n"
         "  --language CODE  start language, e.g. en or de (default: en)\n"
         "  --viewer \"P A\"   log viewer, one argument split on blanks; the log's name is\n"
         "                   appended (default: xdg-open)\n"
         "  --fault S:KIND[:FROM[-UNTIL]]\n"
         "                   inject a fault into the simulation for the S-th station from\n"
         "                   FROM seconds after the start (default 0) until UNTIL seconds\n"
         "                   after the start (default: to the end); KIND is outage, status52,\n"
         "                   write (the controller's record variable) or serverwrite (the\n"
         "                   result item); faults of one station and kind must not overlap\n"
         "  --headless       print the status lines once a second even with a display\n"
         "                   (without DISPLAY and WAYLAND_DISPLAY this is the default)\n"
         "  --screenshot F   save a PNG of the window to F after --after seconds and exit\n"
         "  --after SECONDS  with --screenshot: when to take it (default 5); alone: exit\n"
         "                   after that many seconds\n"
         "  Seconds are whole or fractional (5, 2.5), from 0 up to " +
         Sekundentext(kLaengsteWartezeit) +
         " (a week).\n"
         "  The designation MB: 1 to " +
         std::to_string(kLaengsteBezeichnung) +
         " characters, no control characters.\n"
         "  SIGINT and SIGTERM end the run at any time, also during start-up: every station\n"
         "  made so far is terminated, none is started after the signal, exit status 0.\n";
}

bool Parse(int argc, char** argv, Optionen& o, std::string& fehler) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto wert = [&](std::string& ziel) {
      if (i + 1 >= argc) {
        fehler = arg + " needs a value";
        return false;
      }
      ziel = argv[++i];
      return true;
    };
    std::string w;
    if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--dir") {
      if (!wert(o.dir)) return false;
    } else if (arg == "--languages") {
      if (!wert(o.languages)) return false;
    } else if (arg == "--language") {
      if (!wert(o.language)) return false;
    } else if (arg == "--screenshot") {
      if (!wert(o.screenshot)) return false;
    } else if (arg == "--station") {
      if (!wert(w)) return false;
      StationArg s;
      if (!LeseStation(w, s)) {
        fehler = "--station wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not " + Sichtbar(w);
        return false;
      }
      if (const std::string warum = BezeichnungFehler(s.mb); !warum.empty()) {
        fehler = "--station " + Sichtbar(w) + ": " + warum;
        return false;
      }
      o.stations.push_back(s);
    } else if (arg == "--viewer") {
      if (!wert(w)) return false;
      o.viewer.clear();
      std::istringstream in(w);
      for (std::string teil; in >> teil;) o.viewer.push_back(teil);
      if (o.viewer.empty()) {
        fehler = "--viewer needs a program";
        return false;
      }
    } else if (arg == "--after") {
      if (!wert(w)) return false;
      double s = 0;
      if (!Sekunden(w, s)) {
        fehler = "--after wants a number of seconds up to " + Sekundentext(kLaengsteWartezeit) +
                 " (a week), such as 5 or 2.5, not " + Sichtbar(w);
        return false;
      }
      o.after = s;
    } else if (arg == "--fault") {
      if (!wert(w)) return false;
      FaultArg f;
      if (!LeseStoerung(w, f)) {
        fehler =
            "--fault wants STATION:KIND[:FROM[-UNTIL]] with KIND outage, status52, write or "
            "serverwrite and FROM, UNTIL seconds after the start up to " +
            Sekundentext(kLaengsteWartezeit) + ", not " + Sichtbar(w);
        return false;
      }
      if (f.bis && *f.bis <= f.nach) {
        fehler = "--fault " + w + ": the fault must end after it begins";
        return false;
      }
      for (const FaultArg& frueher : o.faults) {
        if (Ueberlappen(frueher, f)) {
          fehler = "--fault " + w + " overlaps " + frueher.angabe +
                   ": a fault of one kind is either on or off for a station";
          return false;
        }
      }
      o.faults.push_back(f);
    } else {
      fehler = "unknown argument " + arg;
      return false;
    }
  }
  for (const FaultArg& f : o.faults) {
    if (f.station > static_cast<int>(StationsOrDefault(o).size())) {
      fehler = "--fault names station " + std::to_string(f.station) + ", but there are only " +
               std::to_string(StationsOrDefault(o).size());
      return false;
    }
  }
  return true;
}

std::vector<StationArg> StationsOrDefault(const Optionen& o) {
  if (!o.stations.empty()) return o.stations;
  return {{1, 1, "M7"}, {2, 1, "M7"}};
}

}  // namespace quorvel::station
