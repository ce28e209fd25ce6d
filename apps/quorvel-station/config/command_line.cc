/*
 * One table of options drives the parser, the wording of its refusals and the help text, so an
 * option entered in the table reaches all three. ParseCommandLine hands the table to Qt's parser
 * and turns the arguments into a list of settings, each a long option name with its value as text,
 * in the order given. It judges only the form of the line: which options exist and which of them
 * take a value. Parse passes the finished list on to ApplySettings, which fills the Options or
 * refuses. HelpText walks the table in its own order and needs no parsing before it.
 */
#include "config/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <map>
#include <sstream>

namespace quorvel::station {

namespace {

using G = OptionGroup;

// The help texts say what an option does in every combination it is allowed in.
const std::vector<OptionSpec> kTable = {
    {"station", nullptr, "N:M:MB", G::Stations,
     "one station: its number N, the machine's number M and the machine's designation MB; "
     "one panel per option, in their order (default: 1:1:M7 and 2:1:M7)"},
    {"stations", nullptr, "FILE", G::Stations,
     "the stations of FILE, one N:M:MB a line, where the option stands among the --station "
     "options; blank lines and everything from # on are ignored"},
    {"dir", nullptr, "DIR", G::Stations,
     "component folder: OX_Quorvel.ini and the default log folder, created at start "
     "(default: $XDG_STATE_HOME/quorvel, else ~/.local/state/quorvel; the executable's "
     "folder when it runs from its build tree)"},

    {"server", nullptr, "URL", G::Server,
     "the communication server: sim (default, the embedded simulation) or an MQTT broker, "
     "mqtt://[USER@]HOST[:PORT] (default port 1883) or mqtts://[USER@]HOST[:PORT] (TLS, "
     "default port 8883)"},
    {"mqtt-ca", nullptr, "FILE", G::Server,
     "mqtts: the CA certificate that signed the broker's (default: the system's CAs)"},
    {"mqtt-prefix", nullptr, "P", G::Server, "the first topic level (default quorvel)"},
    {"mqtt-password-file", nullptr, "FILE", G::Server,
     "the password on the file's first line; without it the password comes from the "
     "credential mqtt-password of a systemd service ($CREDENTIALS_DIRECTORY/mqtt-password), "
     "else from QUORVEL_MQTT_PASSWORD. It never goes on the command line and is never shown."},
    {"host-id", nullptr, "ID", G::Server,
     "this host's name on the broker: its presence, and the claim of each of its stations "
     "(default: the host name); one topic level"},

    {"plc", nullptr, "URL", G::Controller,
     "the controller of all stations: sim (default, the embedded simulation) or a PLC over "
     "Modbus TCP, modbus://HOST[:PORT] (default port 502), which needs --symbols"},
    {"symbols", nullptr, "FILE", G::Controller,
     "with --plc: the symbol file that places the controller variables in the PLC's "
     "registers (--print-symbols writes one)"},
    {"plc-timeout", nullptr, "MS", G::Controller,
     "with --plc: the response time-out, 1 to 60000 milliseconds (default 1000)"},
    {"plc-scan", nullptr, "MS", G::Controller,
     "with --plc: the scan period of each PLC, 10 to 60000 milliseconds (default 100)"},
    {"print-symbols", nullptr, nullptr, G::Controller,
     "print a symbol file of the default register layout for the stations and exit"},
    {"symbols-base", nullptr, "ADDRESS", G::Controller,
     "with --print-symbols: the layout's first register, 0 to 65535 (default 0)"},
    {"symbols-plc", nullptr, "DESIGNATION=URL", G::Controller,
     "with --print-symbols: the blocks of the machine designation on the PLC modbus://HOST[:PORT] "
     "(a plc line in each of its sections; each PLC's blocks from the first register on), "
     "once per designation"},

    {"http", nullptr, "ADDRESS:PORT", G::Service,
     "serve /status, /metrics, /healthz and the dashboard (/) read-only on the numeric "
     "address (127.0.0.1, [::1]; 0.0.0.0 for every interface), port 0 for any free one "
     "(default: none)"},
    {"http-token-file", nullptr, "FILE", G::Service,
     "with --http: every resource but /healthz and the dashboard's own files needs "
     "\"Authorization: Bearer TOKEN\", TOKEN the file's first line"},
    {"config", nullptr, "FILE", G::Service,
     "read options from FILE, one `key = value` a line, the keys being the long options "
     "(station on many lines, a switch yes or no); the command line's options replace the "
     "file's of the same name"},
    {"log-format", nullptr, "FORMAT", G::Service,
     "text, or journal: each line of standard output and error begins with its syslog "
     "priority, <3> errors, <4> warnings, <5> notices, <6> the rest (default: journal when "
     "standard error is systemd's journal, JOURNAL_STREAM, else text)"},
    {"status-lines", nullptr, "WHEN", G::Service,
     "every-second, changes (a station's line when its lamp or error line changes) or off "
     "(default: changes for the journal, else every-second)"},

    {"languages", nullptr, "DIR", G::Panel,
     "language tables CODE.ini (default: " QUORVEL_LANGUAGES_FROM_BIN
     " from the executable's folder; languages/ beside the executable in its build tree)"},
    {"language", nullptr, "CODE", G::Panel,
     "start language, e.g. en or de (default: the user's locale when there is a table for "
     "it, else en)"},
    {"viewer", nullptr, "COMMAND", G::Panel,
     "log viewer, split into words as a shell does (quote a program path with blanks); the "
     "log's name is appended (default: xdg-open)"},
    {"headless", nullptr, nullptr, G::Panel,
     "no window: print the status lines once a second, even with a display (without "
     "DISPLAY and WAYLAND_DISPLAY, or with QT_QPA_PLATFORM offscreen or minimal, this is "
     "the default)"},

    {"fault", nullptr, "S:KIND[:FROM[-UNTIL]]", G::Tests,
     "inject a fault into the simulation for the S-th station from FROM seconds after the "
     "start (default 0) until UNTIL seconds after the start (default: to the end); KIND is "
     "outage, status52 or serverwrite (the result item), which need the simulated server, "
     "or write (the controller's record variable), which needs the simulated controller; "
     "faults of one station and kind must not overlap; KIND stall (FROM-UNTIL) holds the "
     "user-interface thread, for tests of the endpoint"},
    {"screenshot", nullptr, "FILE", G::Tests,
     "save a PNG of the window to FILE after --after seconds and exit (the window is then "
     "made, on Qt's offscreen platform without a display)"},
    {"after", nullptr, "SECONDS", G::Tests,
     "with --screenshot: when to take it (default 5); alone: exit after that many seconds"},

    {"help", "h", nullptr, G::Program, "show this help and exit"},
    {"version", nullptr, nullptr, G::Program, "show the version and exit"},
};

const char* GroupTitle(OptionGroup g) {
  switch (g) {
    case G::Stations:
      return "Stations:";
    case G::Server:
      return "Communication server:";
    case G::Controller:
      return "Controller:";
    case G::Service:
      return "Service:";
    case G::Panel:
      return "Panel:";
    case G::Tests:
      return "Simulation and tests:";
    case G::Program:
      return "Program:";
  }
  // Reached only by a value that is none of the enumerators above. The switch has no default case,
  // so a compiler can warn when a new group lacks its title.
  return "";
}

// The option's name as a message shows it: -h, --dir.
std::string Dashed(const QString& name) {
  // A name of one character is a short option, every other a long one. Qt reads a word behind a
  // single dash as a row of short options, so -dir is reported as -d. toLatin1 undoes the
  // fromLatin1 of ParseCommandLine and gives back the bytes as typed.
  return (name.size() == 1 ? "-" : "--") + name.toLatin1().toStdString();
}

// Why Qt's parser refused `args`, in the words of our other messages.
std::string Refusal(const QCommandLineParser& parser, const QStringList& args) {
  // The causes are tried from the most to the least specific, and the first that fits is the one
  // reported: an unknown name, a missing value, a value given to a switch, and at last Qt's own
  // text.
  if (!parser.unknownOptionNames().isEmpty()) {
    return "unknown argument " + Dashed(parser.unknownOptionNames().first());
  }
  // Qt takes the argument after an option as its value, whatever it is: only the last
  // argument can lack one.
  const QString last = args.last();
  // A line ending in --dir gives "--dir needs a value". Only long names are compared, which is
  // enough as long as no option with a value has a short name.
  for (const OptionSpec& o : kTable) {
    if (o.value_name != nullptr && last == QLatin1String("--") + QLatin1String(o.name)) {
      return Dashed(QLatin1String(o.name)) + " needs a value";
    }
  }
  // mid(1) passes over the program's name. The '=' is part of the comparison, so only a switch
  // written with a value matches: --headless=yes gives "--headless takes no value".
  for (const QString& arg : args.mid(1)) {
    for (const OptionSpec& o : kTable) {
      if (o.value_name == nullptr &&
          arg.startsWith(QLatin1String("--") + QLatin1String(o.name) + QLatin1Char('='))) {
        return Dashed(QLatin1String(o.name)) + " takes no value";
      }
    }
  }
  return parser.errorText().toStdString();
}

// `text` in lines of at most `width` columns, each after `indent` blanks; the first line's
// indent is the caller's. Words longer than a line stand alone on theirs.
std::string Wrap(const std::string& text, std::size_t indent, std::size_t width) {
  // Reading by words drops the spacing of `text`: line breaks and runs of blanks in it come out as
  // one blank or one line break.
  std::istringstream words(text);
  std::string out, word;
  std::size_t column = indent;
  bool first = true;
  while (words >> word) {
    // The 1 is the blank before the word. With a width of 79 and 70 columns used, a word of 8
    // still fits (70 + 1 + 8 = 79), while one of 9 goes to the next line. Sizes are counted in
    // bytes, which equal columns only for ASCII text.
    if (!first && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      // `first` means first on its line, not first of the text. It keeps a blank from following
      // the indent and lets a word wider than the line be placed there instead of breaking again.
      first = true;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out;
}

constexpr std::size_t kWidth = 79;       // within 80 columns
constexpr std::size_t kHelpColumn = 24;  // where the options' texts begin

}  // namespace

// The table is filled while static objects are initialised, so the initialiser of a static object
// in another source file must not rely on it.
const std::vector<OptionSpec>& OptionTable() { return kTable; }

// Appends to `settings` and leaves what is already there. On failure it returns false with `error`
// set and `settings` untouched, since both refusals come before the first setting is added.
bool ParseCommandLine(int argc, char** argv, std::vector<Setting>& settings, std::string& error) {
  // Each byte becomes the character of its value and back (Latin-1), so that a value that
  // is not UTF-8 reaches the checks as it was given and is refused by them, not replaced.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLatin1(argv[i]);
  // With argc 0 the list would be empty, but Qt expects the program's name as first argument and
  // Refusal takes the last one of the list.
  if (args.isEmpty()) args << QStringLiteral("quorvel-station");

  QCommandLineParser parser;
  // Every name of an option leads to its long name, the one a setting carries.
  std::map<QString, std::string> long_name;
  for (const OptionSpec& o : kTable) {
    // For help the names are h and help, and both map to "help", so the settings do not show which
    // spelling was used.
    QStringList names{QLatin1String(o.name)};
    if (o.short_name != nullptr) names.prepend(QLatin1String(o.short_name));
    for (const QString& n : names) long_name[n] = o.name;
    if (o.value_name == nullptr) {
      parser.addOption(QCommandLineOption(names));
    } else {
      // A value name is what makes Qt expect a value. The description stays empty because HelpText
      // prints the help, not Qt.
      parser.addOption(QCommandLineOption(names, QString(), QLatin1String(o.value_name)));
    }
  }
  // parse() only reports a failure, where process() would print a message and end the program
  // itself; here the caller decides.
  if (!parser.parse(args)) {
    error = Refusal(parser, args);
    return false;
  }
  // Qt collects here the words that are neither options nor their values, and everything after a
  // bare "--". The program takes none, so the first one is named and refused.
  if (!parser.positionalArguments().isEmpty()) {
    error = "unknown argument " + parser.positionalArguments().first().toLatin1().toStdString();
    return false;
  }
  // The options in the order given; a repeated option's values in the same order.
  std::map<QString, qsizetype> read;
  // optionNames() repeats a name for each time it was given, while values() returns all values of
  // the option at once; the counter `read` pairs the k-th mention with the k-th value. So
  // --station 1:1:A --dir /x --station 2:1:A becomes station=1:1:A, dir=/x, station=2:1:A. The
  // counter runs per spelling but values() covers all spellings, so an option with a value must
  // keep a single name.
  for (const QString& name : parser.optionNames()) {
    const QStringList values = parser.values(name);
    const qsizetype k = read[name]++;
    // A switch has no values, so its setting carries an empty string.
    const std::string value =
        k < values.size() ? values[k].toLatin1().toStdString() : std::string();
    settings.push_back({long_name[name], value});
  }
  return true;
}

// Settings are applied only after the whole line has been read; `error` comes from whichever step
// refused.
bool Parse(int argc, char** argv, Options& options, std::string& error) {
  std::vector<Setting> settings;
  return ParseCommandLine(argc, argv, settings, error) && ApplySettings(options, settings, error);
}

std::string HelpText() {
  std::string text =
      "Usage: quorvel-station [OPTION]...\n"
      "  or:  quorvel-station --print-symbols [--symbols-base ADDRESS]\n"
      "                       [--symbols-plc DESIGNATION=URL]... [OPTION]...\n" +
      Wrap(
          "The Qt operator panel of Quorvel: one panel per station, each linked to a "
          "communication server and to the machine's controller. Both are the embedded "
          "simulation unless --server names an MQTT broker or --plc a PLC over Modbus TCP. "
          "Without a display it runs without a window or widgets and prints one status "
          "line per station each second; notices and warnings go to standard error.",
          0, kWidth) +
      "\n\n"
      "Options take their value as --name value or --name=value.\n";
  OptionGroup group = G::Program;
  // `first` gets the first group its title even if that group equals the start value of `group`. A
  // title is printed at each change of group, so the options of one group must stand together in
  // the table or its title appears twice.
  bool first = true;
  for (const OptionSpec& o : kTable) {
    if (first || o.group != group) {
      text += std::string("\n") + GroupTitle(o.group) + "\n";
      group = o.group;
      first = false;
    }
    std::string left = "  ";
    if (o.short_name != nullptr) left += std::string("-") + o.short_name + ", ";
    left += std::string("--") + o.name;
    if (o.value_name != nullptr) left += std::string(" ") + o.value_name;
    text += left;
    // At least two blanks must separate the option from its text. "  --station N:M:MB" has 18
    // characters and is filled up with 6 blanks; "  --mqtt-password-file FILE" has 27, so its text
    // starts on the next line. Either way the output stands at kHelpColumn, as Wrap assumes for
    // its first line.
    if (left.size() + 2 > kHelpColumn) {
      text += "\n" + std::string(kHelpColumn, ' ');
    } else {
      text += std::string(kHelpColumn - left.size(), ' ');
    }
    text += Wrap(o.help, kHelpColumn, kWidth) + "\n";
  }
  text += "\n";
  // The limits are printed from the constants, the cast keeping decimals out of the number. The
  // words "a week" are fixed text and must be changed by hand along with kLongestWait.
  text += Wrap("Seconds are whole or fractional (5, 2.5), from 0 up to " +
                   std::to_string(static_cast<long>(kLongestWait)) +
                   " (a week). The designation MB has 1 to " + std::to_string(kLongestDesignation) +
                   " characters, no control characters and no colon.",
               0, kWidth) +
          "\n\n";
  // The connection limits and exit statuses in this paragraph are written out, not taken from
  // constants, so a change to that behaviour has to be carried over here by hand.
  text += Wrap(
              "SIGINT, SIGTERM and SIGHUP end the run at any time, also during start-up and "
              "under any load: no station ticks after the signal, every station made so far "
              "is terminated, none is started after it, exit status 0. At start the soft limit "
              "of open files is raised to the hard one (ulimit -Hn); the status endpoint takes "
              "at most a quarter of it (8 to 512 connections, half of them from one address). "
              "Out of memory at start ends the run with a message, the stations made so far "
              "terminated, exit status 1. A bad command line or configuration file ends with a "
              "message on "
              "standard error and exit status 2 (systemd does not restart the service); a "
              "failure at start with exit status 1: the status endpoint's address in use, a "
              "component folder that cannot be created, a broker CA or password file that "
              "cannot be read. quorvel-station itself has no window: a run that wants one goes "
              "on in quorvel-panel, which takes the same options.",
              0, kWidth) +
          "\n";
  return text;
}

}  // namespace quorvel::station
