#include "options.h"

#include <arpa/inet.h>

#include <QCommandLineParser>
#include <QProcess>
#include <QStringList>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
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
  } else if (t[1] == "stall") {
    f.art = Stoerung::Stillstand;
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
  return "Usage: quorvel-station [OPTION]...\n"
         "The Qt operator panel of Quorvel: one panel per station on the embedded simulated\n"
         "server and controller. Without a display it runs without a window or widgets and\n"
         "prints one status line per station each second; notices and warnings go to\n"
         "standard error.\n"
         "\n"
         "Options take their value as --name value or --name=value.\n"
         "  --dir DIR          component folder: OX_Quorvel.ini and the default log folder,\n"
         "                     created at start (default: $XDG_STATE_HOME/quorvel, else\n"
         "                     ~/.local/state/quorvel; the executable's folder when it\n"
         "                     runs from its build tree)\n"
         "  --station N:M:MB   one panel per option (default 1:1:M7 and 2:1:M7)\n"
         "  --languages DIR    language tables CODE.ini (default: " QUORVEL_LANGUAGES_FROM_BIN
         "\n"
         "                     from the executable's folder; languages/ beside the\n"
         "                     executable in its build tree)\n"
         "  --language CODE    start language, e.g. en or de (default: the user's locale\n"
         "                     when there is a table for it, else en)\n"
         "  --viewer COMMAND   log viewer, split into words as a shell does (quote a\n"
         "                     program path with blanks); the log's name is appended\n"
         "                     (default: xdg-open)\n"
         "  --fault S:KIND[:FROM[-UNTIL]]\n"
         "                     inject a fault into the simulation for the S-th station\n"
         "                     from FROM seconds after the start (default 0) until UNTIL\n"
         "                     seconds after the start (default: to the end); KIND is\n"
         "                     outage, status52, write (the controller's record variable)\n"
         "                     or serverwrite (the result item); faults of one station\n"
         "                     and kind must not overlap; KIND stall (FROM-UNTIL) holds\n"
         "                     the user-interface thread, for tests of the endpoint\n"
         "  --stations FILE    one N:M:MB a line, as --station; # begins a comment\n"
         "  --http ADDRESS:PORT  serve /status, /metrics and /healthz read-only on the\n"
         "                     numeric address (127.0.0.1, [::1]; 0.0.0.0 for every\n"
         "                     interface), port 0 for any free one (default: none)\n"
         "  --headless         no window: print the status lines once a second, even with a\n"
         "                     display (without DISPLAY and WAYLAND_DISPLAY, or with\n"
         "                     QT_QPA_PLATFORM offscreen or minimal, this is the default)\n"
         "  --screenshot FILE  save a PNG of the window to FILE after --after seconds and\n"
         "                     exit (the window is then made, on Qt's offscreen platform\n"
         "                     without a display)\n"
         "  --after SECONDS    with --screenshot: when to take it (default 5); alone: exit\n"
         "                     after that many seconds\n"
         "  -h, --help         show this help and exit\n"
         "  --version          show the version and exit\n"
         "\n"
         "Seconds are whole or fractional (5, 2.5), from 0 up to " +
         Sekundentext(kLaengsteWartezeit) +
         " (a week). The designation MB\n"
         "has 1 to " +
         std::to_string(kLaengsteBezeichnung) +
         " characters, no control characters and no colon.\n"
         "\n"
         "SIGINT and SIGTERM end the run at any time, also during start-up: every station\n"
         "made so far is terminated, none is started after the signal, exit status 0.\n"
         "A bad command line ends with a message on standard error and exit status 2.\n";
}

std::string VersionText() { return "quorvel-station " QUORVEL_VERSION; }

namespace {

// The options that take a value, and those that do not.
const char* const kMitWert[] = {"dir",   "station",    "languages", "language", "viewer",
                                "fault", "screenshot", "after",     "stations", "http"};
const char* const kOhneWert[] = {"headless", "version"};

// The option's name as the message shows it: -h, --dir.
std::string Strich(const QString& name) {
  return (name.size() == 1 ? "-" : "--") + name.toLatin1().toStdString();
}

// Why Qt's parser refused `args`, in the words of our other messages.
std::string Ablehnung(const QCommandLineParser& parser, const QStringList& args) {
  if (!parser.unknownOptionNames().isEmpty()) {
    return "unknown argument " + Strich(parser.unknownOptionNames().first());
  }
  // Qt takes the argument after an option as its value, whatever it is: only the last
  // argument can lack one.
  const QString letztes = args.last();
  for (const char* name : kMitWert) {
    if (letztes == QLatin1String("--") + QLatin1String(name)) {
      return Strich(QLatin1String(name)) + " needs a value";
    }
  }
  for (const QString& arg : args.mid(1)) {
    for (const char* name : kOhneWert) {
      if (arg.startsWith(QLatin1String("--") + QLatin1String(name) + QLatin1Char('='))) {
        return Strich(QLatin1String(name)) + " takes no value";
      }
    }
  }
  return parser.errorText().toStdString();
}

// One station N:M:MB; the message, without the option's name, in `fehler`.
bool NimmStation(const std::string& w, StationArg& s, std::string& fehler) {
  if (!LeseStation(w, s)) {
    fehler = "wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not " + Sichtbar(w);
    return false;
  }
  if (const std::string warum = BezeichnungFehler(s.mb); !warum.empty()) {
    fehler = Sichtbar(w) + ": " + warum;
    return false;
  }
  return true;
}

// The stations of a file: one N:M:MB a line; blanks around it, empty lines and everything
// from # on are ignored. A bad line names the file and its number.
bool NimmStationen(const std::string& datei, Optionen& o, std::string& fehler) {
  std::ifstream in(datei);
  if (!in) {
    fehler = "--stations " + Sichtbar(datei) + ": cannot read the file";
    return false;
  }
  std::string zeile;
  for (int nummer = 1; std::getline(in, zeile); ++nummer) {
    zeile = zeile.substr(0, zeile.find('#'));
    const std::size_t anfang = zeile.find_first_not_of(" \t\r");
    if (anfang == std::string::npos) continue;
    zeile = zeile.substr(anfang, zeile.find_last_not_of(" \t\r") - anfang + 1);
    StationArg s;
    if (!NimmStation(zeile, s, fehler)) {
      fehler = "--stations " + Sichtbar(datei) + " line " + std::to_string(nummer) + ": station " +
               fehler;
      return false;
    }
    o.stations.push_back(s);
  }
  if (in.bad()) {
    fehler = "--stations " + Sichtbar(datei) + ": cannot read the file";
    return false;
  }
  return true;
}

// One option with its value (empty for those without), in the order of the command line.
bool Nimm(const std::string& name, const std::string& w, Optionen& o, std::string& fehler) {
  if (name == "h" || name == "help") {
    o.help = true;
  } else if (name == "version") {
    o.version = true;
  } else if (name == "headless") {
    o.headless = true;
  } else if (name == "dir") {
    o.dir = w;
  } else if (name == "languages") {
    o.languages = w;
  } else if (name == "language") {
    o.language = w;
  } else if (name == "screenshot") {
    o.screenshot = w;
  } else if (name == "station") {
    StationArg s;
    if (!NimmStation(w, s, fehler)) {
      fehler = "--station " + fehler;
      return false;
    }
    o.stations.push_back(s);
  } else if (name == "stations") {
    return NimmStationen(w, o, fehler);
  } else if (name == "http") {
    std::string adresse;
    std::uint16_t port = 0;
    if (!HttpAdresse(w, adresse, port)) {
      fehler = "--http wants a numeric ADDRESS:PORT, e.g. 127.0.0.1:9464 or [::1]:9464, not " +
               Sichtbar(w);
      return false;
    }
    o.http = w;
  } else if (name == "viewer") {
    // Split as a shell splits words: quotes keep blanks, so a program path may hold them.
    o.viewer.clear();
    for (const QString& teil : QProcess::splitCommand(QString::fromLatin1(w))) {
      o.viewer.push_back(teil.toLatin1().toStdString());
    }
    if (o.viewer.empty() || o.viewer.front().empty()) {
      fehler = "--viewer needs a program";
      return false;
    }
  } else if (name == "after") {
    double s = 0;
    if (!Sekunden(w, s)) {
      fehler = "--after wants a number of seconds up to " + Sekundentext(kLaengsteWartezeit) +
               " (a week), such as 5 or 2.5, not " + Sichtbar(w);
      return false;
    }
    o.after = s;
  } else if (name == "fault") {
    FaultArg f;
    if (!LeseStoerung(w, f)) {
      fehler =
          "--fault wants STATION:KIND[:FROM[-UNTIL]] with KIND outage, status52, write or "
          "serverwrite and FROM, UNTIL seconds after the start up to " +
          Sekundentext(kLaengsteWartezeit) + ", not " + Sichtbar(w);
      return false;
    }
    if (f.art == Stoerung::Stillstand && !f.bis) {
      fehler = "--fault " + w + ": a stall needs its end, FROM-UNTIL";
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
  }
  return true;
}

}  // namespace

bool Parse(int argc, char** argv, Optionen& o, std::string& fehler) {
  // Each byte becomes the character of its value and back (Latin-1), so that a value that
  // is not UTF-8 reaches the checks as it was given and is refused by them, not replaced.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLatin1(argv[i]);
  if (args.isEmpty()) args << QStringLiteral("quorvel-station");

  QCommandLineParser parser;
  parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
  for (const char* name : kOhneWert) parser.addOption(QCommandLineOption(QLatin1String(name)));
  for (const char* name : kMitWert) {
    parser.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
  }
  if (!parser.parse(args)) {
    fehler = Ablehnung(parser, args);
    return false;
  }
  if (!parser.positionalArguments().isEmpty()) {
    fehler = "unknown argument " + parser.positionalArguments().first().toLatin1().toStdString();
    return false;
  }
  // The options in the order given; a repeated option's values in the same order.
  std::map<QString, qsizetype> gelesen;
  for (const QString& name : parser.optionNames()) {
    const QStringList werte = parser.values(name);
    const qsizetype k = gelesen[name]++;
    const std::string w = k < werte.size() ? werte[k].toLatin1().toStdString() : std::string();
    if (!Nimm(name.toLatin1().toStdString(), w, o, fehler)) return false;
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

bool HttpAdresse(const std::string& text, std::string& adresse, std::uint16_t& port) {
  const std::size_t doppelpunkt = text.rfind(':');
  if (doppelpunkt == std::string::npos) return false;
  adresse = text.substr(0, doppelpunkt);
  const std::string ziffern = text.substr(doppelpunkt + 1);
  const char* ende = ziffern.data() + ziffern.size();
  auto [p, ec] = std::from_chars(ziffern.data(), ende, port);
  if (ziffern.empty() || ec != std::errc() || p != ende || ziffern[0] == '+') return false;
  unsigned char binaer[16];
  if (adresse.size() > 2 && adresse.front() == '[' && adresse.back() == ']') {
    adresse = adresse.substr(1, adresse.size() - 2);
    return inet_pton(AF_INET6, adresse.c_str(), binaer) == 1;
  }
  return inet_pton(AF_INET, adresse.c_str(), binaer) == 1;
}

std::vector<StationArg> StationsOrDefault(const Optionen& o) {
  if (!o.stations.empty()) return o.stations;
  return {{1, 1, "M7"}, {2, 1, "M7"}};
}

}  // namespace quorvel::station
