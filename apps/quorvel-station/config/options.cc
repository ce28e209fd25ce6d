#include "config/options.h"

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

bool Number16(const std::string& text, std::int16_t& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && !text.empty();
}

// Seconds as digits with an optional decimal fraction ("5", "2.5", ".5", "3."), from 0 to a
// week. Signs, exponents, blanks and the hexadecimal and infinite forms are refused: none of
// them is needed, and an exponent makes it easy to name a wait that overflows a timer.
bool ParseSeconds(const std::string& text, double& value) {
  std::size_t digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  return ec == std::errc() && p == end && value >= 0 && value <= kLongestWait;
}

// The next character of `text` from byte `i` on (which it passes); false for bytes that are
// not UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF).
bool NextCharacter(const std::string& text, std::size_t& i, char32_t& character) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t length = 0;
  char32_t smallest = 0;
  if (b < 0x80) {
    character = b;
    ++i;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    length = 2, character = b & 0x1F, smallest = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, character = b & 0x0F, smallest = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, character = b & 0x07, smallest = 0x10000;
  } else {
    return false;
  }
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    character = (character << 6) | (byte(i + k) & 0x3F);
  }
  if (character < smallest || character > 0x10FFFF ||
      (character >= 0xD800 && character <= 0xDFFF)) {
    return false;
  }
  i += length;
  return true;
}

// C0 controls, DEL and the C1 controls.
bool IsControlCharacter(char32_t character) {
  return character < 0x20 || (character >= 0x7F && character <= 0x9F);
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The text as a message may show it: control characters and bytes that are not UTF-8 become
// escapes (\n, \t, \r, \xNN, \u0085), so a refusal cannot split or garble the line it is on.
std::string Printable(const std::string& text) {
  std::string visible;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    char32_t z = 0;
    if (!NextCharacter(text, i, z)) {
      visible += "\\x" + Hex(static_cast<unsigned char>(text[i++]), 2);
    } else if (z == '\n') {
      visible += "\\n";
    } else if (z == '\t') {
      visible += "\\t";
    } else if (z == '\r') {
      visible += "\\r";
    } else if (IsControlCharacter(z)) {
      visible += (z < 0x80 ? "\\x" + Hex(z, 2) : "\\u" + Hex(z, 4));
    } else {
      visible.append(text, from, i - from);
    }
  }
  return visible;
}

// Why the component cannot live with the designation, or empty when it can: the designation
// goes into the log file's name and every status line, so it must be UTF-8 without control
// characters, and not empty or long. Letters of any script, blanks and punctuation are fine.
std::string DesignationProblem(const std::string& mb) {
  if (mb.empty()) return "the designation is empty";
  std::size_t character = 0;
  for (std::size_t i = 0; i < mb.size(); ++character) {
    char32_t z = 0;
    if (!NextCharacter(mb, i, z)) return "the designation is not valid UTF-8";
    if (IsControlCharacter(z)) return "the designation holds the control character U+" + Hex(z, 4);
  }
  if (character > kLongestDesignation) {
    return "the designation has " + std::to_string(character) + " characters, at most " +
           std::to_string(kLongestDesignation) + " are allowed";
  }
  return "";
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

bool ReadStation(const std::string& text, StationArg& s) {
  const std::vector<std::string> t = SplitAt(text, ':');
  // The designation may itself hold no colon.
  return t.size() == 3 && Number16(t[0], s.number) && Number16(t[1], s.machine) &&
         ((s.mb = t[2]), true);
}

// FROM or FROM-UNTIL: when the fault begins and, if it is given, ends.
bool ReadWindow(const std::string& text, FaultArg& f) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) return ParseSeconds(text, f.from);
  double until = 0;
  if (!ParseSeconds(text.substr(0, dash), f.from) || !ParseSeconds(text.substr(dash + 1), until)) {
    return false;
  }
  f.until = until;
  return true;
}

bool ReadFault(const std::string& text, FaultArg& f) {
  const std::vector<std::string> t = SplitAt(text, ':');
  if (t.size() < 2 || t.size() > 3) return false;
  std::int16_t n = 0;
  if (!Number16(t[0], n) || n < 1) return false;
  f.station = n;
  f.given = text;
  if (t[1] == "outage") {
    f.kind = FaultKind::Outage;
  } else if (t[1] == "status52") {
    f.kind = FaultKind::Status52;
  } else if (t[1] == "write") {
    f.kind = FaultKind::ControllerWrite;
  } else if (t[1] == "serverwrite") {
    f.kind = FaultKind::ServerWrite;
  } else if (t[1] == "stall") {
    f.kind = FaultKind::Stall;
  } else {
    return false;
  }
  return t.size() == 2 || ReadWindow(t[2], f);
}

// Whether the two faults would be on at the same time for one station and kind: a fault
// without an end lasts to the end of the run.
bool Overlap(const FaultArg& a, const FaultArg& b) {
  if (a.station != b.station || a.kind != b.kind) return false;
  const bool a_before_b = a.until && *a.until <= b.from;
  const bool b_before_a = b.until && *b.until <= a.from;
  return !a_before_b && !b_before_a;
}

std::string SecondsText(double seconds) {
  std::ostringstream text;
  text << seconds;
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
         SecondsText(kLongestWait) +
         " (a week). The designation MB\n"
         "has 1 to " +
         std::to_string(kLongestDesignation) +
         " characters, no control characters and no colon.\n"
         "\n"
         "SIGINT and SIGTERM end the run at any time, also during start-up: every station\n"
         "made so far is terminated, none is started after the signal, exit status 0.\n"
         "A bad command line ends with a message on standard error and exit status 2.\n";
}

std::string VersionText() { return "quorvel-station " QUORVEL_VERSION; }

namespace {

// The options that take a value, and those that do not.
const char* const kWithValue[] = {"dir",   "station",    "languages", "language", "viewer",
                                  "fault", "screenshot", "after",     "stations", "http"};
const char* const kWithoutValue[] = {"headless", "version"};

// The option's name as the message shows it: -h, --dir.
std::string Dashed(const QString& name) {
  return (name.size() == 1 ? "-" : "--") + name.toLatin1().toStdString();
}

// Why Qt's parser refused `args`, in the words of our other messages.
std::string Refusal(const QCommandLineParser& parser, const QStringList& args) {
  if (!parser.unknownOptionNames().isEmpty()) {
    return "unknown argument " + Dashed(parser.unknownOptionNames().first());
  }
  // Qt takes the argument after an option as its value, whatever it is: only the last
  // argument can lack one.
  const QString last = args.last();
  for (const char* name : kWithValue) {
    if (last == QLatin1String("--") + QLatin1String(name)) {
      return Dashed(QLatin1String(name)) + " needs a value";
    }
  }
  for (const QString& arg : args.mid(1)) {
    for (const char* name : kWithoutValue) {
      if (arg.startsWith(QLatin1String("--") + QLatin1String(name) + QLatin1Char('='))) {
        return Dashed(QLatin1String(name)) + " takes no value";
      }
    }
  }
  return parser.errorText().toStdString();
}

// One station N:M:MB; the message, without the option's name, in `error`.
bool TakeStation(const std::string& w, StationArg& s, std::string& error) {
  if (!ReadStation(w, s)) {
    error = "wants NUMMER:MASCHINE:MB, e.g. 1:1:M7, not " + Printable(w);
    return false;
  }
  if (const std::string why = DesignationProblem(s.mb); !why.empty()) {
    error = Printable(w) + ": " + why;
    return false;
  }
  return true;
}

// The stations of a file: one N:M:MB a line; blanks around it, empty lines and everything
// from # on are ignored. A bad line names the file and its number.
bool TakeStations(const std::string& file, Options& o, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "--stations " + Printable(file) + ": cannot read the file";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    line = line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
    StationArg s;
    if (!TakeStation(line, s, error)) {
      error = "--stations " + Printable(file) + " line " + std::to_string(number) + ": station " +
              error;
      return false;
    }
    o.stations.push_back(s);
  }
  if (in.bad()) {
    error = "--stations " + Printable(file) + ": cannot read the file";
    return false;
  }
  return true;
}

// One option with its value (empty for those without), in the order of the command line.
bool ApplyOption(const std::string& name, const std::string& w, Options& o, std::string& error) {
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
    if (!TakeStation(w, s, error)) {
      error = "--station " + error;
      return false;
    }
    o.stations.push_back(s);
  } else if (name == "stations") {
    return TakeStations(w, o, error);
  } else if (name == "http") {
    std::string address;
    std::uint16_t port = 0;
    if (!HttpAddress(w, address, port)) {
      error = "--http wants a numeric ADDRESS:PORT, e.g. 127.0.0.1:9464 or [::1]:9464, not " +
              Printable(w);
      return false;
    }
    o.http = w;
  } else if (name == "viewer") {
    // Split as a shell splits words: quotes keep blanks, so a program path may hold them.
    o.viewer.clear();
    for (const QString& part : QProcess::splitCommand(QString::fromLatin1(w))) {
      o.viewer.push_back(part.toLatin1().toStdString());
    }
    if (o.viewer.empty() || o.viewer.front().empty()) {
      error = "--viewer needs a program";
      return false;
    }
  } else if (name == "after") {
    double s = 0;
    if (!ParseSeconds(w, s)) {
      error = "--after wants a number of seconds up to " + SecondsText(kLongestWait) +
              " (a week), such as 5 or 2.5, not " + Printable(w);
      return false;
    }
    o.after = s;
  } else if (name == "fault") {
    FaultArg f;
    if (!ReadFault(w, f)) {
      error =
          "--fault wants STATION:KIND[:FROM[-UNTIL]] with KIND outage, status52, write or "
          "serverwrite and FROM, UNTIL seconds after the start up to " +
          SecondsText(kLongestWait) + ", not " + Printable(w);
      return false;
    }
    if (f.kind == FaultKind::Stall && !f.until) {
      error = "--fault " + w + ": a stall needs its end, FROM-UNTIL";
      return false;
    }
    if (f.until && *f.until <= f.from) {
      error = "--fault " + w + ": the fault must end after it begins";
      return false;
    }
    for (const FaultArg& earlier : o.faults) {
      if (Overlap(earlier, f)) {
        error = "--fault " + w + " overlaps " + earlier.given +
                ": a fault of one kind is either on or off for a station";
        return false;
      }
    }
    o.faults.push_back(f);
  }
  return true;
}

}  // namespace

bool Parse(int argc, char** argv, Options& o, std::string& error) {
  // Each byte becomes the character of its value and back (Latin-1), so that a value that
  // is not UTF-8 reaches the checks as it was given and is refused by them, not replaced.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLatin1(argv[i]);
  if (args.isEmpty()) args << QStringLiteral("quorvel-station");

  QCommandLineParser parser;
  parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
  for (const char* name : kWithoutValue) parser.addOption(QCommandLineOption(QLatin1String(name)));
  for (const char* name : kWithValue) {
    parser.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
  }
  if (!parser.parse(args)) {
    error = Refusal(parser, args);
    return false;
  }
  if (!parser.positionalArguments().isEmpty()) {
    error = "unknown argument " + parser.positionalArguments().first().toLatin1().toStdString();
    return false;
  }
  // The options in the order given; a repeated option's values in the same order.
  std::map<QString, qsizetype> read_ok;
  for (const QString& name : parser.optionNames()) {
    const QStringList values = parser.values(name);
    const qsizetype k = read_ok[name]++;
    const std::string w = k < values.size() ? values[k].toLatin1().toStdString() : std::string();
    if (!ApplyOption(name.toLatin1().toStdString(), w, o, error)) return false;
  }
  for (const FaultArg& f : o.faults) {
    if (f.station > static_cast<int>(StationsOrDefault(o).size())) {
      error = "--fault names station " + std::to_string(f.station) + ", but there are only " +
              std::to_string(StationsOrDefault(o).size());
      return false;
    }
  }
  return true;
}

bool HttpAddress(const std::string& text, std::string& address, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  address = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  const char* end = digits.data() + digits.size();
  auto [p, ec] = std::from_chars(digits.data(), end, port);
  if (digits.empty() || ec != std::errc() || p != end || digits[0] == '+') return false;
  unsigned char binary[16];
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
    return inet_pton(AF_INET6, address.c_str(), binary) == 1;
  }
  return inet_pton(AF_INET, address.c_str(), binary) == 1;
}

std::vector<StationArg> StationsOrDefault(const Options& o) {
  if (!o.stations.empty()) return o.stations;
  return {{1, 1, "M7"}, {2, 1, "M7"}};
}

}  // namespace quorvel::station
